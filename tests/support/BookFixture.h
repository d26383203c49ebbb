#pragma once
// A small book served by a RecordingServer, and the expectations that go with it.

#include <map>
#include <string>
#include <vector>

#include "tests/support/RecordingServer.h"

namespace bf {

// The six fixed files, in the order they are fetched, below the book's server folder.
inline const std::vector<std::string> kFixedNames = {
    "js/AC_RunActiveContent.js", "js/PopUpWin.js", "xml/Pages.xml",
    "swf/Magazine.swf",          "swf/Pages.swf",  "txt/Lang.txt"};

struct TestBook {
  std::string folder;  // server folder, e.g. "/shelf/vol7/1/"
  std::string startPage = "Default.html";
  // Relative name -> body of every file the server holds for this book.
  std::map<std::string, std::string> files;

  std::string Address(const RecordingServer& server) const {
    return server.Origin() + folder + startPage;
  }
};

// Serves a book whose page list is pageList and whose served page images are pages. Every
// body is distinct so a file saved under the wrong name shows.
inline TestBook ServeBook(RecordingServer& server, const std::string& folder,
                          const std::string& pageList, const std::vector<std::string>& pages) {
  TestBook book;
  book.folder = folder;
  book.files[book.startPage] = "<html>start page of " + folder + "</html>";
  for (const std::string& name : kFixedNames) book.files[name] = "fixed " + name + " of " + folder;
  book.files["xml/Pages.xml"] = pageList;
  for (const std::string& page : pages) {
    std::string body = "\xFF\xD8\xFF image " + page + " of " + folder;
    body.push_back('\0');  // images hold zero bytes
    body += std::string(3000 + page.size() * 97, static_cast<char>('a' + page.size() % 26));
    book.files[page] = body;
  }
  for (const auto& [name, body] : book.files) server.Serve(folder + name, body);
  return book;
}

}  // namespace bf
