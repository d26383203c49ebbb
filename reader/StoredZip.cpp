/*
 * Writes a zip archive of stored entries in one forward pass. AddBytes and AddFile each write a
 * local header and then the raw bytes, and record the name, checksum, size and offset in
 * m_entries. Finish then writes the central directory from those records, using Zip64 records
 * wherever the values in m_limits are reached. m_written counts every byte put, so it gives each
 * entry's offset and the directory's start. The first failure is kept in m_failure and makes every
 * later call return false; the destructor removes the file unless Finish succeeded.
 */
#include "reader/StoredZip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <system_error>

#include "base/LocalTime.h"
#include "base/Path.h"

namespace bf::reader {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kEnd = 0x06054b50;
// Header IDs of the two extra fields written: Zip64 sizes and offset, and the extended timestamp.
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kTimeExtra = 0x5455;
// Version needed to extract: 20 for classic entries, 45 whenever a header carries a Zip64 field.
constexpr std::uint16_t kClassicVersion = 20;
constexpr std::uint16_t kZip64Version = 45;
// Made on Unix, so unzip gives the files rw-r--r-- rather than its own guess.
constexpr std::uint16_t kMadeBy = (3 << 8) | 63;
// Unix mode of a regular rw-r--r-- file, in the high 16 bits of the external attributes, where the
// Unix made-by value tells unzip to look.
constexpr std::uint32_t kFileAttributes = 0100644u << 16;
// General purpose flag bit 11 (the name is UTF-8), set only for names with a byte at 0x80 or
// above.
constexpr std::uint16_t kUtf8Name = 1 << 11;
// Piece size for the two-pass copy of large files, and the buffer's size on that path.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// Appends the low `bytes` bytes of value, least significant first: Le(out, 0x0102, 2) appends 0x02
// then 0x01. Higher bytes are dropped.
void Le(Text& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Continues a CRC-32 from crc; starting from 0 and feeding the pieces in order gives the checksum
// of the whole.
std::uint32_t Crc(std::uint32_t crc, const char* data, std::size_t size) {
  return static_cast<std::uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(size)));
}

// MS-DOS date and time (two-second steps, 1980 to 2107) in the system's time zone, as zip
// tools write and read them.
std::pair<std::uint16_t, std::uint16_t> DosStamp(std::int64_t unixSeconds) {
  LocalCalendar local;
  // An unconvertible time or one before 1980 gets the earliest stamp: time 0, and a date of year
  // offset 0, month 1, day 1, which is midnight on 1 January 1980.
  if (!ToLocalCalendar(unixSeconds, local) || local.year < 1980) return {0, (1 << 5) | 1};
  // Past 2107 the stamp is held at hour 23, minute 59, 29 two-second steps, on day 31 of month 12
  // at year offset 127.
  if (local.year > 2107) return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
  // Seconds are halved into five bits, so 14:30:45 becomes (14 << 11) | (30 << 5) | 22.
  const auto time =
      static_cast<std::uint16_t>((local.hour << 11) | (local.minute << 5) | (local.second / 2));
  // The year is stored as its offset from 1980 in seven bits: 2024-03-05 gives (44 << 9) | (3 <<
  // 5) | 5.
  const auto date =
      static_cast<std::uint16_t>(((local.year - 1980) << 9) | (local.month << 5) | local.day);
  return {time, date};
}

// Rounded down to whole seconds, so a moment just before the epoch gives -1, not 0.
std::int64_t UnixSeconds(std::chrono::system_clock::time_point when) {
  return std::chrono::floor<std::chrono::seconds>(when).time_since_epoch().count();
}

// The extended timestamp field (0x5455): the modification time in UTC seconds, so tools that
// read it need not trust the DOS stamp's time zone. The same in both headers.
Text TimeExtra(std::int64_t unixSeconds) {
  Text extra;
  Le(extra, kTimeExtra, 2);
  // Data size 5: one flag byte and one four-byte time.
  Le(extra, 5, 2);
  extra += '\x01';  // the modification time follows
  // The field is a signed 32-bit count, so times outside its range are pinned to its ends rather
  // than wrapped.
  const std::int64_t clamped = std::clamp<std::int64_t>(unixSeconds, INT32_MIN, INT32_MAX);
  Le(extra, static_cast<std::uint32_t>(static_cast<std::int32_t>(clamped)), 4);
  return extra;
}

bool AsciiOnly(const Text& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The Zip64 extra field holding `values`: the sizes and offset whose classic fields say
// 0xFFFFFFFF, in the format's order. None, none.
Text Zip64Extra(const std::vector<std::uint64_t>& values) {
  Text extra;
  if (values.empty()) return extra;
  Le(extra, kZip64Extra, 2);
  // Data size is eight bytes per value: 16 for both sizes, 24 with the offset too.
  Le(extra, 8 * values.size(), 2);
  for (const std::uint64_t value : values) Le(extra, value, 8);
  return extra;
}

}  // namespace

StoredZip::StoredZip(const fs::path& out, ZipLimits limits)
    : m_path(out), m_limits(limits), m_out(out, std::ios::binary | std::ios::trunc) {
  // Opening with trunc replaces any file at out; a failed open becomes the first failure, so every
  // later call returns false.
  if (!m_out) {
    std::error_code error(errno, std::generic_category());
    Fail("cannot create " + TextFromPath(out) + ": " + error.message());
  }
}

StoredZip::~StoredZip() {
  // A finished archive is kept; otherwise the stream is closed before the partial file is removed,
  // and a removal error is ignored.
  if (m_finished) return;
  m_out.close();
  std::error_code ignored;
  fs::remove(m_path, ignored);
}

bool StoredZip::Fail(Text what) {
  // Only the first failure is kept; the result is always false so callers can return it directly.
  if (m_failure.empty()) m_failure = std::move(what);
  return false;
}

bool StoredZip::Put(std::string_view bytes) {
  if (!m_failure.empty()) return false;
  m_out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!m_out) return Fail("cannot write " + TextFromPath(m_path));
  // m_written is the archive's length so far, which is the offset of the next local header.
  m_written += bytes.size();
  return true;
}

void StoredZip::PutSharedFields(Text& header, const Entry& entry, bool bigSize, bool zip64,
                                std::size_t extraLength) {
  Le(header, zip64 ? kZip64Version : kClassicVersion, 2);
  Le(header, AsciiOnly(entry.name) ? 0 : kUtf8Name, 2);
  Le(header, 0, 2);  // stored
  Le(header, entry.time, 2);
  Le(header, entry.date, 2);
  Le(header, entry.crc, 4);
  // Sizes at or above field32 go to the Zip64 extra and both classic fields hold 0xFFFFFFFF; a
  // size of exactly 0xFFFFFFFF moves too, since the marker could not be told apart from it.
  const std::uint64_t size32 = bigSize ? 0xFFFFFFFFu : entry.size;
  Le(header, size32, 4);  // compressed
  Le(header, size32, 4);
  Le(header, entry.name.size(), 2);
  Le(header, extraLength, 2);
}

bool StoredZip::PutLocalHeader(const Entry& entry) {
  // The local Zip64 extra holds only the two sizes; the offset is carried by the central header
  // alone.
  const bool bigSize = entry.size >= m_limits.field32;
  const Text extra =
      Zip64Extra(bigSize ? std::vector{entry.size, entry.size} : std::vector<std::uint64_t>{}) +
      TimeExtra(entry.unixTime);
  Text header;
  Le(header, kLocalHeader, 4);
  PutSharedFields(header, entry, bigSize, bigSize, extra.size());
  header += entry.name;
  header += extra;
  return Put(header);
}

bool StoredZip::AddBytes(const Text& name, std::string_view bytes,
                         std::chrono::system_clock::time_point modified) {
  if (!m_failure.empty()) return false;
  Entry entry{name,
              Crc(0, bytes.data(), bytes.size()),
              bytes.size(),
              m_written,
              0,
              0,
              UnixSeconds(modified)};
  std::tie(entry.time, entry.date) = DosStamp(entry.unixTime);
  // The entry is recorded only once its header and bytes are written, so Finish lists no
  // half-written entry.
  if (!PutLocalHeader(entry) || !Put(bytes)) return false;
  m_entries.push_back(std::move(entry));
  return true;
}

bool StoredZip::AddFile(const Text& name, const fs::path& file, const CancelToken* cancel) {
  if (!m_failure.empty()) return false;
  const Text shown = TextFromPath(file);
  std::error_code error;
  const std::uint64_t size = fs::file_size(file, error);
  // The time is read only if the size was; either error ends in the failure below.
  const auto modified = error ? fs::file_time_type{} : fs::last_write_time(file, error);
  std::ifstream in(file, std::ios::binary);
  if (error || !in) {
    // A failed open leaves error clear, so the message is taken from errno.
    if (!error) error = std::error_code(errno, std::generic_category());
    return Fail("cannot read " + shown + ": " + error.message());
  }
  Entry entry{
      name, 0, size, m_written, 0, 0, UnixSeconds(std::chrono::file_clock::to_sys(modified))};
  std::tie(entry.time, entry.date) = DosStamp(entry.unixTime);

  const auto stopped = [&] { return cancel != nullptr && cancel->Cancelled(); };
  const Text changed = shown + " changed while it was read";

  // Small files are read once into m_buffer, which grows to the largest such file and is reused
  // for later ones.
  if (size <= m_limits.wholeRead) {
    if (m_buffer.size() < size + 1) m_buffer.resize(size + 1);
    // One byte more than the size: a file that grew since would not be copied short.
    in.read(m_buffer.data(), static_cast<std::streamsize>(size + 1));
    // Any count but exactly size means the file shrank or grew after its size was read.
    if (static_cast<std::uint64_t>(in.gcount()) != size) return Fail(changed);
    entry.crc = Crc(0, m_buffer.data(), size);
    if (!PutLocalHeader(entry) || !Put(std::string_view(m_buffer.data(), size))) return false;
    m_entries.push_back(std::move(entry));
    return true;
  }

  // Too large to hold: the checksum first, as the header before the bytes carries it, then
  // the copy, whose checksum must come out the same. Each pass reads the file from its start
  // in pieces and gives their checksum, or nothing once it failed.
  if (m_buffer.size() < kPiece) m_buffer.resize(kPiece);
  const auto pass = [&](bool copy) -> std::optional<std::uint32_t> {
    // Clears the end-of-file state of the earlier pass so the seek back to the start takes effect.
    in.clear();
    in.seekg(0);
    std::uint32_t crc = 0;
    for (std::uint64_t left = size; left > 0;) {
      if (stopped()) {
        Fail("stopped");
        return std::nullopt;
      }
      // At most one piece; a 2.5 MiB file reads as 1, 1 and 0.5 MiB.
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
      in.read(m_buffer.data(), static_cast<std::streamsize>(want));
      if (static_cast<std::size_t>(in.gcount()) != want) {
        Fail(changed);
        return std::nullopt;
      }
      crc = Crc(crc, m_buffer.data(), want);
      if (copy && !Put(std::string_view(m_buffer.data(), want))) return std::nullopt;
      left -= want;
    }
    return crc;
  };
  // The first pass only checksums, so a failure here leaves nothing of this entry in the archive.
  const std::optional<std::uint32_t> crc = pass(false);
  if (!crc) return false;
  entry.crc = *crc;
  if (!PutLocalHeader(entry)) return false;
  const std::optional<std::uint32_t> copied = pass(true);
  if (!copied) return false;
  // A different checksum means the bytes changed between passes, and a byte past size means the
  // file grew; the failure then keeps the archive from being finished.
  if (*copied != *crc || in.peek() != std::ifstream::traits_type::eof()) return Fail(changed);
  m_entries.push_back(std::move(entry));
  return true;
}

bool StoredZip::Finish() {
  if (!m_failure.empty()) return false;
  const std::uint64_t directoryStart = m_written;
  for (const Entry& entry : m_entries) {
    const bool bigSize = entry.size >= m_limits.field32;
    // Only the central header holds the offset, so an entry can need Zip64 here without a big
    // size.
    const bool farOffset = entry.offset >= m_limits.field32;
    std::vector<std::uint64_t> values;
    // Field order: uncompressed size, compressed size, then offset, each present only when its
    // classic field holds the marker.
    if (bigSize) values = {entry.size, entry.size};
    if (farOffset) values.push_back(entry.offset);
    const Text extra = Zip64Extra(values) + TimeExtra(entry.unixTime);
    Text header;
    Le(header, kCentralHeader, 4);
    Le(header, kMadeBy, 2);
    PutSharedFields(header, entry, bigSize, !values.empty(), extra.size());
    Le(header, 0, 2);  // comment
    Le(header, 0, 2);  // disk
    Le(header, 0, 2);  // internal attributes
    Le(header, kFileAttributes, 4);
    Le(header, farOffset ? 0xFFFFFFFFu : entry.offset, 4);
    header += entry.name;
    header += extra;
    if (!Put(header)) return false;
  }
  const std::uint64_t directorySize = m_written - directoryStart;
  const std::uint64_t count = m_entries.size();
  // A count or position equal to a classic field's maximum also takes Zip64, since that maximum is
  // the marker telling readers to look there.
  const bool zip64 = count >= m_limits.count16 || directoryStart >= m_limits.field32 ||
                     directorySize >= m_limits.field32;
  Text end;
  if (zip64) {
    // The Zip64 end record begins right after the directory; the locator that follows points back
    // to it.
    const std::uint64_t zip64End = m_written;
    Le(end, kZip64End, 4);
    Le(end, 44, 8);  // the record's size after this field
    Le(end, kMadeBy, 2);
    Le(end, kZip64Version, 2);
    // This disk's number and the directory's disk, both 0 in a single-file archive.
    Le(end, 0, 4);
    Le(end, 0, 4);
    Le(end, count, 8);
    Le(end, count, 8);
    Le(end, directorySize, 8);
    Le(end, directoryStart, 8);
    Le(end, kZip64Locator, 4);
    // Locator fields: the disk with the Zip64 end record, its offset, and a total of one disk.
    Le(end, 0, 4);
    Le(end, zip64End, 8);
    Le(end, 1, 4);
  }
  Le(end, kEnd, 4);
  Le(end, 0, 2);
  Le(end, 0, 2);
  // With Zip64 the classic fields hold their markers, and readers take the values from the records
  // above.
  Le(end, zip64 ? 0xFFFFu : count, 2);
  Le(end, zip64 ? 0xFFFFu : count, 2);
  Le(end, zip64 ? 0xFFFFFFFFu : directorySize, 4);
  Le(end, zip64 ? 0xFFFFFFFFu : directoryStart, 4);
  Le(end, 0, 2);  // comment
  if (!Put(end)) return false;
  // Closing flushes the stream; only a successful close marks the archive finished, so the
  // destructor removes a file whose last bytes never reached disk.
  m_out.close();
  if (!m_out) return Fail("cannot write " + TextFromPath(m_path));
  m_finished = true;
  return true;
}

}  // namespace bf::reader
