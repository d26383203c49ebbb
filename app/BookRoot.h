#pragma once
// Where the window program puts its book folders.

#include "base/Text.h"

namespace bf {

// Makes programDir the current directory, so relative book folders land beside the program
// file whatever directory the program was started from. A failure is passed over.
void MakeProgramFolderCurrent(const Text& programDir);

// True when a file can be created in dir (tried, not guessed from permission bits).
bool IsFolderWritable(const Text& dir);

// The folder that holds the book folders: empty (the current directory) when currentDir is
// writable; otherwise downloadDir, created when missing. An installed program's folder is
// usually not writable.
Text ChooseBookRoot(const Text& currentDir, const Text& downloadDir);

}  // namespace bf
