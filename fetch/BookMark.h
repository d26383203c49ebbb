#pragma once
// A small file in each book folder saying which book it holds, so that another book whose
// name gives the same folder is put beside it instead of into it.

#include <optional>

#include "base/Text.h"
#include "book/BookLayout.h"

namespace bf {

inline constexpr const char* kBookMarkName = ".bookfetch-book";

enum class FolderHolds {
  kNothing,      // nothing of a book yet: it may be this one's
  kThisBook,     // this book, from an earlier run: it continues
  kAnotherBook,  // another book
};

// What the folder holds, as its mark says, or (for a folder an older version wrote, without
// a mark) as its files tell: a flipbook's page list, a manifest and its id.
FolderHolds WhatFolderHolds(const Text& folder, const BookIdentity& book);

// Which book the folder's mark names, when it has one.
std::optional<BookIdentity> ReadBookMark(const Text& folder);

// Marks the folder as the book's.
bool MarkBookFolder(const Text& folder, const BookIdentity& book);

}  // namespace bf
