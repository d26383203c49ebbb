#include "reader/CbzBook.h"

#include <zip.h>

#include <algorithm>
#include <string>

#include "base/Path.h"
#include "reader/Viewer.h"

namespace bf::reader {

namespace {

Text XmlEscape(const Text& text) {
  Text out;
  for (char ch : ValidUtf8(text)) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;  // not allowed in XML 1.0
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += ch;
    }
  }
  return out;
}

Text ZipError(zip_t* archive) { return zip_strerror(archive); }

int Cancelled(zip_t*, void* cancel) {
  return static_cast<const CancelToken*>(cancel)->Cancelled() ? 1 : 0;
}

}  // namespace

Text CbzEntryName(int number, int pageCount, const Text& pageName) {
  const int width = std::max<int>(4, static_cast<int>(std::to_string(pageCount).size()));
  Text name = std::to_string(number);
  name.insert(0, static_cast<std::size_t>(std::max<int>(0, width - static_cast<int>(name.size()))), '0');
  const std::size_t slash = pageName.rfind('/');
  const std::size_t dot = pageName.rfind('.');
  if (dot != Text::npos && (slash == Text::npos || dot > slash) && dot + 1 < pageName.size()) {
    name += pageName.substr(dot);
  }
  return name;
}

Text ComicInfoXml(const Text& title, int pageCount, bool rightToLeft) {
  // Elements in the order ComicInfo's schema gives them: Manga comes after PageCount.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ComicInfo>\n  <Title>" + XmlEscape(title) +
         "</Title>\n  <PageCount>" + std::to_string(pageCount) + "</PageCount>\n" +
         (rightToLeft ? "  <Manga>YesAndRightToLeft</Manga>\n" : "") + "</ComicInfo>\n";
}

Text WriteCbz(const std::filesystem::path& out, const Text& title,
              const std::vector<CbzEntry>& entries, const CancelToken* cancel,
              bool rightToLeft) {
  // libzip takes UTF-8 names on every system (on Windows it widens them itself).
  int error = 0;
  zip_t* archive = zip_open(TextFromPath(out).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    Text what = "cannot create " + TextFromPath(out) + ": " + zip_error_strerror(&e);
    zip_error_fini(&e);
    return what;
  }
  // Asked after each entry and between the pieces of one while zip_close copies the files.
  if (cancel != nullptr) {
    zip_register_cancel_callback_with_state(archive, Cancelled, nullptr,
                                            const_cast<CancelToken*>(cancel));
  }
  // Must live until zip_close, which is when libzip reads every source.
  const Text info = ComicInfoXml(title, static_cast<int>(entries.size()), rightToLeft);
  auto add = [&](zip_source_t* source, const Text& name) -> Text {
    if (source == nullptr) return ZipError(archive);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return ZipError(archive);
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) {
      return ZipError(archive);
    }
    return {};
  };
  Text failure = add(zip_source_buffer(archive, info.data(), info.size(), 0), "ComicInfo.xml");
  for (std::size_t i = 0; failure.empty() && i < entries.size(); ++i) {
    // The file is opened only when zip_close copies it.
    failure = add(zip_source_file(archive, TextFromPath(entries[i].file).c_str(), 0, -1),
                  entries[i].name);
  }
  if (failure.empty() && zip_close(archive) != 0) {
    failure = ZipError(archive);
    zip_discard(archive);  // a failed close leaves the archive open
  } else if (!failure.empty()) {
    zip_discard(archive);
  }
  return failure;
}

}  // namespace bf::reader
