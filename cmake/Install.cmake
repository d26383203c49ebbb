# What `cmake --install` puts where, and the packages CPack makes from it: a .deb on Linux, a
# zip of one folder on Windows (the programs beside a read-me, nothing else needed).
include(GNUInstallDirs)

set(BF_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(BF_PROGRAMS bookfetch-cli)
if(TARGET bookfetch)
  list(APPEND BF_PROGRAMS bookfetch)
endif()

if(WIN32)
  # One folder the user unpacks anywhere; the window puts books beside itself when it can.
  install(TARGETS ${BF_PROGRAMS} RUNTIME DESTINATION .)
  install(FILES ${BF_PACKAGING}/windows/README.txt DESTINATION .)
else()
  install(TARGETS ${BF_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${BF_PACKAGING}/linux/bookfetch.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${BF_PACKAGING}/linux/bookfetch.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  # Man pages go in compressed, as Debian's policy wants (-n: no time stamp, so it repeats).
  configure_file(${BF_PACKAGING}/linux/bookfetch-cli.1 ${CMAKE_BINARY_DIR}/man/bookfetch-cli.1 @ONLY)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/man/bookfetch-cli.1.gz
    COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/man/bookfetch-cli.1 > ${CMAKE_BINARY_DIR}/man/bookfetch-cli.1.gz
    DEPENDS ${CMAKE_BINARY_DIR}/man/bookfetch-cli.1)
  add_custom_target(bf_man_pages ALL DEPENDS ${CMAKE_BINARY_DIR}/man/bookfetch-cli.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/bookfetch-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME bookfetch)
set(CPACK_PACKAGE_VENDOR BookFetch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copy online page-flipping e-books into local folders")
set(CPACK_PACKAGE_CONTACT "BookFetch <dev@bookfetch.invalid>")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME BookFetch-${PROJECT_VERSION}-${BF_WINDOWS_ARCH})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_PACKAGE_DESCRIPTION
      "BookFetch copies an online page-flipping e-book (its start page, support files, page\n"
      "list and page images) from a web server into a local folder over HTTP or HTTPS, with\n"
      "resumable partial files, and writes an offline viewer (index.html) and a PDF beside it.\n"
      "bookfetch is the window, bookfetch-cli the same fetch from a terminal.")
  string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
  # Libraries from what the programs link; Qt's platform plugins and a font that has the
  # window's Chinese texts are not linked, so they are named here.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, ca-certificates")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk")
endif()

include(CPack)
