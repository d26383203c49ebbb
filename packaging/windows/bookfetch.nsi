; The BookFetch installer. scripts/windows/build.sh passes:
;   /DVERSION=0.1 /DARCH=win32|win64 /DSTAGE=<folder with the installed files> /DOUTFILE=<.exe>
Unicode true
SetCompressor /SOLID lzma
!include "MUI2.nsh"
!include "x64.nsh"

!if "${ARCH}" == "win64"
  Target amd64-unicode
  InstallDir "$PROGRAMFILES64\BookFetch"
!else
  Target x86-unicode
  InstallDir "$PROGRAMFILES\BookFetch"
!endif

Name "BookFetch ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
InstallDirRegKey HKLM "Software\BookFetch" "InstallDir"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\BookFetch"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

Function .onInit
!if "${ARCH}" == "win64"
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "BookFetch (64-bit) needs 64-bit Windows."
    Abort
  ${EndIf}
  SetRegView 64
!endif
FunctionEnd

Function un.onInit
!if "${ARCH}" == "win64"
  SetRegView 64
!endif
FunctionEnd

Section "BookFetch"
  SetOutPath "$INSTDIR"
  File "${STAGE}\bookfetch-cli.exe"
  File /nonfatal "${STAGE}\bookfetch.exe"
  File "${STAGE}\README.txt"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  ; The window's books go to the user's Downloads folder: Program Files is not writable.
  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\BookFetch"
  IfFileExists "$INSTDIR\bookfetch.exe" 0 +2
    CreateShortcut "$SMPROGRAMS\BookFetch\BookFetch.lnk" "$INSTDIR\bookfetch.exe"
  CreateShortcut "$SMPROGRAMS\BookFetch\README.lnk" "$INSTDIR\README.txt"
  WriteRegStr HKLM "Software\BookFetch" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "BookFetch"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "BookFetch"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; Only what the installer put there: books the user fetched elsewhere stay.
  Delete "$INSTDIR\bookfetch.exe"
  Delete "$INSTDIR\bookfetch-cli.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  SetShellVarContext all
  Delete "$SMPROGRAMS\BookFetch\BookFetch.lnk"
  Delete "$SMPROGRAMS\BookFetch\README.lnk"
  RMDir "$SMPROGRAMS\BookFetch"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\BookFetch"
SectionEnd
