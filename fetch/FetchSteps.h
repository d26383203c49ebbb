#pragma once
// The steps every fetch driver shares: the report's start, the book folder, the texts of
// stages and refusals, and the end (reader files, the last status and message).

#include "base/FileLock.h"
#include "book/BookLayout.h"
#include "fetch/EventLoop.h"
#include "fetch/FetchObserver.h"
#include "fetch/FetchReport.h"

namespace bf {

// The report's base URL and book folder from the layout's plan; for an address that cannot
// name a book, says so and returns false.
bool StartReport(FetchObserver& observer, const FetchSettings& settings,
                 const BookLayout& layout, FetchReport& report);
// Makes the book folder and the layout's subfolders and takes the run's lock on it (waiting a
// moment for another run to end). When it cannot, says why once and returns false: nothing
// is to be requested. A window's loop keeps turning while another run holds the book.
bool PrepareBookFolder(FetchObserver& observer, EventLoop* loop,
                       const FetchSettings& settings, const BookLayout& layout,
                       FetchReport& report, FileLock& lock);
// The status text of a stage, and the reason given for a file not asked for.
const char* StageStatusText(StageStatus status);
const char* RefusalText(FileRefusal refusal);
// What a note says of a file fetched all the same.
Text NoteText(const StageNote& note);
// Adds what reading the stage before found to the report's failures.
void RecordFindings(FetchReport& report, const Stage& stage);
// The reader files (a window's loop turning meanwhile), then the last status text and message.
void FinishBookFetch(FetchObserver& observer, EventLoop* loop,
                     const FetchSettings& settings, FetchReport& report);

}  // namespace bf
