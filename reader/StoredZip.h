#pragma once
// A zip archive of stored (uncompressed) entries, written front to back in one pass over each
// file: pages are JPEG already, so deflate would gain nothing and cost the copy its speed.
// Zip64 records are written where sizes, offsets or the entry count outgrow the classic fields.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "base/CancelToken.h"
#include "base/Text.h"

namespace bf::reader {

// Where the format's 32-bit fields and 16-bit entry count end, and the largest file read whole
// into memory (larger ones are read twice: once for the checksum, once to copy). Tests lower
// them to reach the Zip64 records and the two-pass copy with small files.
struct ZipLimits {
  std::uint64_t field32 = 0xFFFFFFFFu;
  std::uint64_t count16 = 0xFFFFu;
  std::uint64_t wholeRead = std::uint64_t{16} << 20;
};

class StoredZip {
 public:
  explicit StoredZip(const std::filesystem::path& out, ZipLimits limits = {});
  // An archive not finished is removed.
  ~StoredZip();
  StoredZip(const StoredZip&) = delete;
  StoredZip& operator=(const StoredZip&) = delete;

  // Each returns false once anything has failed; Failure() then says what.
  bool AddBytes(const Text& name, std::string_view bytes,
                std::chrono::system_clock::time_point modified);
  // The file's bytes under `name`, dated by the file. A cancel stops it between pieces.
  bool AddFile(const Text& name, const std::filesystem::path& file,
               const CancelToken* cancel = nullptr);
  // Writes the central directory and closes the archive.
  bool Finish();

  const Text& Failure() const { return m_failure; }

 private:
  struct Entry {
    Text name;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint16_t time = 0;  // MS-DOS, in the system's time zone
    std::uint16_t date = 0;
    std::int64_t unixTime = 0;  // the same moment, for the extended timestamp
  };

  bool Fail(Text what);
  bool Put(std::string_view bytes);
  bool PutLocalHeader(const Entry& entry);
  // The fields the local and the central header share, from the version needed to the extra
  // field's length.
  static void PutSharedFields(Text& header, const Entry& entry, bool bigSize, bool zip64,
                              std::size_t extraLength);

  std::filesystem::path m_path;
  ZipLimits m_limits;
  std::ofstream m_out;
  std::uint64_t m_written = 0;
  std::vector<Entry> m_entries;
  std::vector<char> m_buffer;  // one for every file of the archive
  Text m_failure;
  bool m_finished = false;
};

}  // namespace bf::reader
