#pragma once
// The viewer page's words, filled into its {{slots}} when the page is written, in the
// process's language. They sit here rather than in fetch/Texts.h because the reader, below
// fetch, writes the page; fetch/Texts.cpp lists them with the rest of the table.

#include "base/Language.h"

namespace bf::reader {

struct ViewerText {
  const char* slot;  // {{slot}} in ViewerPage.html
  // Plain words (no quote, "<", "&" or backslash), or, with "{}", the words around a page
  // number: the slot becomes a script expression of the page number p.
  Phrase phrase;
};

inline constexpr ViewerText kViewerTexts[] = {
    {"lang", {"zh-CN", "en"}},
    {"first", {"第一页", "First page"}},
    {"prev", {"上一页", "Previous page"}},
    {"pageNumber", {"页码", "Page number"}},
    {"pageNumberHint",
     {"输入页码或页面标签后按回车", "Type a page number or label, then press Enter"}},
    {"next", {"下一页", "Next page"}},
    {"last", {"最后一页", "Last page"}},
    {"fitPage", {"适合页面", "Fit page"}},
    {"fitWidth", {"适合宽度", "Fit width"}},
    {"zoomOut", {"缩小", "Zoom out"}},
    {"zoomIn", {"放大", "Zoom in"}},
    {"spreadToggle", {"单页或双页", "One page or two"}},
    {"thumbs", {"缩略图", "Thumbnails"}},
    {"fullScreen", {"全屏", "Full screen"}},
    {"pageMissing", {"第 {} 页未能下载", "Page {} could not be downloaded"}},
    {"pageAlt", {"第 {} 页", "Page {}"}},
    {"noPages", {"此书没有页面", "This book has no pages"}},
    // A page number or label typed that no page has.
    {"noSuchPage", {"没有这一页：{}", "No such page: {}"}},
    // The book's parts to jump to, and what its library says of it.
    {"contents", {"目录", "Contents"}},
    {"about", {"关于此书", "About this book"}},
    {"close", {"关闭", "Close"}},
    {"aboutAuthor", {"作者", "Author"}},
    {"aboutSummary", {"简介", "Summary"}},
    {"aboutLanguage", {"语言", "Language"}},
    {"aboutRights", {"版权与许可", "Rights"}},
    {"aboutSource", {"来源", "Source"}},
};

}  // namespace bf::reader
