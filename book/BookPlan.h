#pragma once
// What a flipbook is: the server folder that holds it, the local folder it goes to, the files
// every book has, and the page images its page list names.

#include <array>
#include <vector>

#include "base/Text.h"
#include "book/WebAddress.h"

namespace bf {

// The base URL: through the slash that closes the last one-character folder of the path.
// Matching ignores letter case; the optional "s" takes secure addresses and leaves the base
// URL of a plain one as it always was.
inline constexpr const char* kBaseUrlPattern = "https?://.*/.*/./";

// One page image name per match. Each match ends at the "jpg" that ends a name: one followed
// by the end of the line or a character that cannot continue a name in a page list (white
// space, a quote, markup brackets, a list separator, the start of a query or fragment, a
// closing bracket). A "jpg" inside a folder or file name (pages/jpg1/2.jpg, pages/a.jpg.jpg)
// is followed by a name character and so does not end the match. A name may hold spaces
// (pages/page 9.jpg), but never a space that starts the next name.
inline constexpr const char* kPageListPattern =
    R"re(pages/(?:[^\s"'<>]|[ ](?!pages/))*?jpg(?![^\s"'<>,;|?#)\]}]))re";

// The start page's local name, and the page list's.
inline constexpr const char* kStartPageName = "Default.html";
inline constexpr const char* kPageListName = "xml/Pages.xml";

// A file every book has: its name below the base URL, which is also its name below the
// book folder.
struct BookFile {
  const char* name;
};

inline constexpr std::array<BookFile, 6> kFixedFiles = {{
    {"js/AC_RunActiveContent.js"},
    {"js/PopUpWin.js"},
    {"xml/Pages.xml"},
    {"swf/Magazine.swf"},
    {"swf/Pages.swf"},
    {"txt/Lang.txt"},
}};

// The subfolders made inside the book folder, in order.
inline constexpr std::array<const char*, 5> kBookSubfolders = {"js", "xml", "swf", "txt", "pages"};

struct BookPlan {
  Text baseUrl;     // where the files come from, ending in "/"
  Text folderName;  // the book folder's name: pieces 4 and 5 of the address
  AddressProblem problem = AddressProblem::kNone;

  bool Usable() const { return problem == AddressProblem::kNone; }
};

// The plan for a book from the address, read twice as the fetch reads it: once for the base
// URL, once for the folder name. Usable only for a clean web address, whose base URL then
// starts where the address starts.
BookPlan PlanBook(const Text& baseUrlRead, const Text& folderRead);

// A page list's bytes as text to search: UTF-8 (a byte-order mark dropped), UTF-16 with a
// byte-order mark or an XML declaration, and the GBK and Big5 families an XML declaration
// names, converted to UTF-8. A zero byte reads as a line break: it ends no list.
Text PageListText(const Bytes& raw);

// The page image names of a page list, in order, as the page-list pattern finds them.
std::vector<Text> PageNames(const Text& pageList);

}  // namespace bf
