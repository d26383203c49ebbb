#include "image/EntropyCopy.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "base/Path.h"

namespace bf::image {

namespace {

constexpr int kMaxComponents = 3;

// --- Huffman tables, both ways ---

struct HuffmanTable {
  bool present = false;
  // Codes of up to 9 bits found at once: (length << 8) | symbol; 0 for a longer code.
  std::array<std::uint16_t, 512> fast{};
  std::array<std::int32_t, 17> maxCode{};  // by length; -1 where none
  std::array<std::int32_t, 17> valueAt{};  // where a length's symbols start, less its first code
  std::array<std::uint8_t, 256> values{};
  std::array<std::uint16_t, 256> code{};   // by symbol
  std::array<std::uint8_t, 256> length{};  // by symbol; 0: the symbol has no code
};

// Builds a table from a DHT entry: 16 counts by length, then the symbols.
bool BuildTable(const std::uint8_t* counts, const std::uint8_t* symbols, HuffmanTable& table) {
  table = HuffmanTable();
  int total = 0;
  for (int l = 0; l < 16; ++l) total += counts[l];
  if (total > 256) return false;
  std::uint32_t code = 0;
  int k = 0;
  for (int l = 1; l <= 16; ++l) {
    table.maxCode[l] = -1;
    table.valueAt[l] = k - static_cast<std::int32_t>(code);
    for (int i = 0; i < counts[l - 1]; ++i, ++k, ++code) {
      if (code >= (1u << l)) return false;
      const std::uint8_t symbol = symbols[k];
      table.values[static_cast<std::size_t>(k)] = symbol;
      table.code[symbol] = static_cast<std::uint16_t>(code);
      table.length[symbol] = static_cast<std::uint8_t>(l);
      table.maxCode[l] = static_cast<std::int32_t>(code);
      if (l <= 9) {
        const std::uint32_t first = code << (9 - l);
        for (std::uint32_t fill = 0; fill < (1u << (9 - l)); ++fill) {
          table.fast[first | fill] = static_cast<std::uint16_t>(l << 8 | symbol);
        }
      }
    }
    code <<= 1;
  }
  table.present = true;
  return true;
}

// --- A tile's file ---

struct Tile3 {
  std::array<int, kMaxComponents> h{}, v{}, dc{}, ac{};
};

struct TileFile {
  Bytes data;
  std::size_t headerEnd = 0;  // where the entropy-coded data begins
  std::size_t sof = 0;        // the frame header's first byte after its marker and length
  int width = 0, height = 0, components = 0;
  Tile3 layout;
  std::string tables;                   // what every tile must share, as written
  std::array<HuffmanTable, 8> huffman;  // DC 0-3, AC 4-7
};

unsigned Get16(const Bytes& d, std::size_t at) { return d[at] << 8 | d[at + 1]; }

// The headers up to the scan: a baseline frame of 1 or 3 components, one scan of all of them,
// no restart interval. False for anything else.
bool ReadHeaders(TileFile& file) {
  const Bytes& d = file.data;
  if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  std::size_t at = 2;
  bool frame = false;
  for (;;) {
    if (at + 4 > d.size() || d[at] != 0xFF) return false;
    while (at + 4 < d.size() && d[at + 1] == 0xFF) ++at;
    const std::uint8_t marker = d[at + 1];
    const std::size_t start = at + 2;
    const unsigned length = Get16(d, start);
    if (length < 2 || start + length > d.size()) return false;
    const std::size_t body = start + 2, end = start + length;
    const auto segment = [&] {
      return std::string(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(end));
    };
    if (marker == 0xC0 || marker == 0xC1) {
      if (frame || length < 8 || d[body] != 8) return false;
      file.sof = body;
      file.height = static_cast<int>(Get16(d, body + 1));
      file.width = static_cast<int>(Get16(d, body + 3));
      file.components = d[body + 5];
      if ((file.components != 1 && file.components != 3) ||
          length != 8 + 3u * static_cast<unsigned>(file.components) || file.height == 0) {
        return false;
      }
      for (int c = 0; c < file.components; ++c) {
        const std::uint8_t sampling = d[body + 7 + 3 * c];
        file.layout.h[c] = sampling >> 4;
        file.layout.v[c] = sampling & 15;
      }
      if (file.components == 1 && (file.layout.h[0] != 1 || file.layout.v[0] != 1)) return false;
      file.tables += static_cast<char>(marker);
      file.tables.append(d.begin() + static_cast<long>(body + 5),
                         d.begin() + static_cast<long>(end));
      frame = true;
    } else if (marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
               marker != 0xCC) {
      return false;  // progressive, arithmetic, lossless, hierarchical
    } else if (marker == 0xC4) {
      file.tables += segment();
      for (std::size_t p = body; p < end;) {
        if (p + 17 > end) return false;
        const int kind = d[p] >> 4, id = d[p] & 15;
        int total = 0;
        for (int l = 0; l < 16; ++l) total += d[p + 1 + l];
        if (kind > 1 || id > 3 || p + 17 + static_cast<std::size_t>(total) > end ||
            !BuildTable(&d[p + 1], &d[p + 17], file.huffman[kind * 4 + id])) {
          return false;
        }
        p += 17 + static_cast<std::size_t>(total);
      }
    } else if (marker == 0xDB) {
      file.tables += segment();
    } else if (marker == 0xDD) {
      if (length != 4 || Get16(d, body) != 0) return false;
    } else if (marker == 0xDA) {
      const int count = d[body];
      if (!frame || count != file.components || length != 6 + 2u * static_cast<unsigned>(count)) {
        return false;
      }
      for (int c = 0; c < count; ++c) {
        if (d[body + 1 + 2 * c] != d[file.sof + 6 + 3 * c]) return false;  // the frame's order
        file.layout.dc[c] = d[body + 2 + 2 * c] >> 4;
        file.layout.ac[c] = d[body + 2 + 2 * c] & 15;
        if (file.layout.dc[c] > 3 || file.layout.ac[c] > 3) return false;
      }
      const std::size_t spectral = body + 1 + 2 * static_cast<std::size_t>(count);
      if (d[spectral] != 0 || d[spectral + 1] != 63 || d[spectral + 2] != 0) return false;
      file.tables += segment();
      file.headerEnd = end;
      return true;
    } else if (marker == 0xD9 || marker == 0xDC || (marker >= 0xD0 && marker <= 0xD8)) {
      return false;
    }
    at = end;
  }
}

// --- Bits ---

// The entropy-coded data with the stuffed zero bytes taken out; eight bytes of padding after.
struct Bits {
  std::vector<std::uint8_t> bytes;
  std::size_t count = 0;  // bits of data

  // The 64 bits from bit `at` on, the first in the highest place.
  std::uint64_t Peek(std::size_t at) const {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + (at >> 3), sizeof word);
    return __builtin_bswap64(word) << (at & 7);
  }
};

// False when the data ends at another marker than the end of the image.
bool Unstuff(const Bytes& data, std::size_t from, Bits& bits) {
  bits.bytes.resize(data.size() - from + 16);
  std::uint8_t* to = bits.bytes.data();
  const std::uint8_t* at = data.data() + from;
  const std::uint8_t* const end = data.data() + data.size();
  bool ended = false;
  while (at < end) {
    // Up to the next 0xFF at once: it is a stuffed byte or a marker.
    const void* mark = std::memchr(at, 0xFF, static_cast<std::size_t>(end - at));
    const std::uint8_t* stop = mark != nullptr ? static_cast<const std::uint8_t*>(mark) : end;
    std::memcpy(to, at, static_cast<std::size_t>(stop - at));
    to += stop - at;
    at = stop;
    if (at + 1 >= end) break;
    if (at[1] == 0x00) {
      *to++ = 0xFF;
      at += 2;
      continue;
    }
    ended = at[1] == 0xD9;
    break;
  }
  bits.count = static_cast<std::size_t>(to - bits.bytes.data()) * 8;
  std::memset(to, 0xFF, 16);
  bits.bytes.resize(bits.count / 8 + 16);
  return ended;
}

// Where a tile's row of coding units lies in its data, and the DC values the page needs.
struct RowMarks {
  std::size_t start = 0, end = 0;
  std::array<std::size_t, kMaxComponents> dcStart{}, dcEnd{};  // each component's first DC code
  std::array<int, kMaxComponents> firstDc{};                   // the DC value of that block
  std::array<int, kMaxComponents> lastDc{};  // each component's DC at the row's end
};

// Reads codes from the data: the next bits held in a word, refilled before a code and its
// value (at most 32 bits) could run past what it holds.
class Parser {
 public:
  explicit Parser(const Bits& bits) : m_bits(bits) { Refill(); }

  // A symbol and the bits that follow it: the value they code (JPEG's sign rule) for a DC
  // difference, or only their count for an AC coefficient. False for no code of the table.
  bool Difference(const HuffmanTable& table, int& size, int& value) {
    if (m_have < 32) Refill();
    int length = 0;
    if (!Decode(table, length, size) || size > 16) return false;
    const std::uint64_t rest = m_word << length;
    Consume(length + size);
    if (size == 0) {
      value = 0;
      return true;
    }
    const int raw = static_cast<int>(rest >> (64 - size));
    value = raw < (1 << (size - 1)) ? raw - (1 << size) + 1 : raw;
    return true;
  }
  bool RunAndSize(const HuffmanTable& table, int& symbol) {
    if (m_have < 32) Refill();
    int length = 0;
    if (!Decode(table, length, symbol)) return false;
    Consume(length + (symbol & 15));
    return true;
  }
  std::size_t At() const { return m_at; }
  bool Within() const { return m_at <= m_bits.count; }

 private:
  void Refill() {
    m_word = m_bits.Peek(m_at);
    m_have = 64 - static_cast<int>(m_at & 7);
  }
  void Consume(int count) {
    m_word <<= count;
    m_have -= count;
    m_at += static_cast<std::size_t>(count);
  }
  bool Decode(const HuffmanTable& table, int& length, int& symbol) const {
    const std::uint16_t entry = table.fast[m_word >> 55];
    if (entry != 0) {
      length = entry >> 8;
      symbol = entry & 0xFF;
      return true;
    }
    for (int l = 10; l <= 16; ++l) {
      const std::int32_t code = static_cast<std::int32_t>(m_word >> (64 - l));
      if (code <= table.maxCode[l]) {
        length = l;
        symbol = table.values[static_cast<std::size_t>(table.valueAt[l] + code)];
        return true;
      }
    }
    return false;
  }

  const Bits& m_bits;
  std::size_t m_at = 0;  // the bit m_word begins with
  std::uint64_t m_word = 0;
  int m_have = 0;  // bits of m_word that are data
};

// Reads a whole tile's data, noting its rows; false for data the fast way does not take
// (libjpeg then reads it, and says whether it is damaged).
bool MarkRows(const TileFile& file, const Bits& bits, int maxH, int maxV,
              std::vector<RowMarks>& rows) {
  const Tile3& layout = file.layout;
  const bool single = file.components == 1;
  const int unitWidth = single ? 8 : 8 * maxH, unitHeight = single ? 8 : 8 * maxV;
  const int across = (file.width + unitWidth - 1) / unitWidth;
  const int down = (file.height + unitHeight - 1) / unitHeight;
  rows.assign(static_cast<std::size_t>(down), RowMarks());
  std::array<int, kMaxComponents> dc{};
  Parser parser(bits);
  for (RowMarks& row : rows) {
    row.start = parser.At();
    for (int unit = 0; unit < across; ++unit) {
      for (int c = 0; c < file.components; ++c) {
        const HuffmanTable& dcTable = file.huffman[layout.dc[c]];
        const HuffmanTable& acTable = file.huffman[4 + layout.ac[c]];
        if (!dcTable.present || !acTable.present) return false;
        const int blocks = single ? 1 : layout.h[c] * layout.v[c];
        for (int b = 0; b < blocks; ++b) {
          const bool first = unit == 0 && b == 0;
          if (first) row.dcStart[c] = parser.At();
          int size = 0, difference = 0;
          if (!parser.Difference(dcTable, size, difference) || size > 11) return false;
          dc[c] += difference;
          if (first) {
            row.dcEnd[c] = parser.At();
            row.firstDc[c] = dc[c];
          }
          for (int k = 1; k < 64;) {
            int rs = 0;
            if (!parser.RunAndSize(acTable, rs)) return false;
            const int run = rs >> 4, bitsOf = rs & 15;
            if (bitsOf != 0) {
              k += run + 1;
              if (k > 64) return false;
            } else if (run == 15) {
              k += 16;
              if (k > 64) return false;
            } else {
              break;
            }
          }
        }
      }
      if (!parser.Within()) return false;
    }
    row.end = parser.At();
    row.lastDc = dc;
  }
  return true;
}

// --- The page's data ---

class BitWriter {
 public:
  explicit BitWriter(std::ostream& out) : m_out(out), m_buffer(kFlush + 16) {}

  void Put(std::uint32_t bits, int count) {
    m_word = (m_word << count) | bits;
    m_count += count;
    while (m_count >= 8) {
      m_count -= 8;
      const std::uint8_t byte = static_cast<std::uint8_t>(m_word >> m_count);
      m_buffer[m_size++] = byte;
      if (byte == 0xFF) m_buffer[m_size++] = 0x00;
    }
    m_word &= (std::uint64_t{1} << m_count) - 1;
    if (m_size >= kFlush) Flush();
  }
  void Copy(const Bits& bits, std::size_t from, std::size_t to) {
    for (; from + 32 <= to; from += 32) {
      const std::uint32_t word = static_cast<std::uint32_t>(bits.Peek(from) >> 32);
      // Four whole bytes with no 0xFF among them, the common case, go as they are.
      const std::uint64_t joined = (m_word << 32) | word;
      const std::uint32_t out = static_cast<std::uint32_t>(joined >> m_count);
      if ((~(out + 0x01010101u) & out & 0x80808080u) == 0) {
        std::uint8_t* at = m_buffer.data() + m_size;
        at[0] = static_cast<std::uint8_t>(out >> 24);
        at[1] = static_cast<std::uint8_t>(out >> 16);
        at[2] = static_cast<std::uint8_t>(out >> 8);
        at[3] = static_cast<std::uint8_t>(out);
        m_size += 4;
        m_word = joined & ((std::uint64_t{1} << m_count) - 1);
        if (m_size >= kFlush) Flush();
        continue;
      }
      Put(word, 32);
    }
    if (from < to) {
      const int rest = static_cast<int>(to - from);
      Put(static_cast<std::uint32_t>(bits.Peek(from) >> (64 - rest)), rest);
    }
  }
  // The last byte filled with ones, as JPEG pads.
  void End() {
    if (m_count > 0) Put((1u << (8 - m_count)) - 1, 8 - m_count);
    Flush();
  }
  void Raw(const void* data, std::size_t size) {
    Flush();
    m_out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  bool Good() const { return static_cast<bool>(m_out); }

 private:
  static constexpr std::size_t kFlush = 1 << 16;
  void Flush() {
    m_out.write(reinterpret_cast<const char*>(m_buffer.data()),
                static_cast<std::streamsize>(m_size));
    m_size = 0;
  }

  std::ostream& m_out;
  std::vector<std::uint8_t> m_buffer;  // room for a flush's worth and the bytes of one more put
  std::size_t m_size = 0;
  std::uint64_t m_word = 0;
  int m_count = 0;
};

// A DC difference in the tile's table; false when the table has no code for its size.
bool PutDifference(BitWriter& out, const HuffmanTable& table, int difference) {
  const int magnitude = difference < 0 ? -difference : difference;
  int size = 0;
  while ((magnitude >> size) != 0) ++size;
  if (size > 11 || table.length[static_cast<std::size_t>(size)] == 0) return false;
  out.Put(table.code[static_cast<std::size_t>(size)], table.length[static_cast<std::size_t>(size)]);
  if (size > 0) {
    const int bits = difference < 0 ? difference - 1 : difference;
    out.Put(static_cast<std::uint32_t>(bits) & ((1u << size) - 1), size);
  }
  return true;
}

bool ReadFile(const Text& path, Bytes& into) {
  std::ifstream in(PathFromText(path), std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = static_cast<std::streamoff>(in.tellg());
  if (size <= 0) return false;
  into.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(into.data()), size));
}

}  // namespace

CopyOutcome CopyEntropyCoded(const TiledPage& page, const std::vector<TileRow>& rows,
                             std::ostream& out, const CancelToken* cancel, JoinResult& result) {
  // The first tile: the page's headers, and the tables every tile must share.
  TileFile head;
  if (page.tiles.empty() || !ReadFile(page.tiles[0].path, head.data) || !ReadHeaders(head)) {
    return CopyOutcome::kNotApplicable;
  }
  int maxH = 1, maxV = 1;
  for (int c = 0; c < head.components; ++c) {
    maxH = std::max(maxH, head.layout.h[c]);
    maxV = std::max(maxV, head.layout.v[c]);
  }
  BitWriter writer(out);
  {
    // Its headers as they are, the frame's size now the page's.
    Bytes headers(head.data.begin(), head.data.begin() + static_cast<long>(head.headerEnd));
    headers[head.sof + 1] = static_cast<std::uint8_t>(page.height >> 8);
    headers[head.sof + 2] = static_cast<std::uint8_t>(page.height);
    headers[head.sof + 3] = static_cast<std::uint8_t>(page.width >> 8);
    headers[head.sof + 4] = static_cast<std::uint8_t>(page.width);
    writer.Raw(headers.data(), headers.size());
  }

  std::array<int, kMaxComponents> predictor{};
  std::vector<TileFile> files;
  std::vector<Bits> bits;
  std::vector<std::vector<RowMarks>> marks;
  for (const TileRow& row : rows) {
    if (cancel != nullptr && cancel->Cancelled()) return CopyOutcome::kCancelled;
    files.assign(row.count, TileFile());
    bits.resize(row.count);
    marks.resize(row.count);
    for (std::size_t i = 0; i < row.count; ++i) {
      const Tile& tile = page.tiles[row.first + i];
      TileFile& file = files[i];
      if (!ReadFile(tile.path, file.data) || !ReadHeaders(file) || file.tables != head.tables ||
          file.width != tile.width || file.height != tile.height ||
          !Unstuff(file.data, file.headerEnd, bits[i]) ||
          !MarkRows(file, bits[i], maxH, maxV, marks[i])) {
        return CopyOutcome::kNotApplicable;
      }
      file.data = Bytes();  // only its bits are needed now
    }
    const std::size_t unitRows = marks[0].size();
    for (std::size_t i = 1; i < row.count; ++i) {
      if (marks[i].size() != unitRows) return CopyOutcome::kNotApplicable;
    }
    for (std::size_t r = 0; r < unitRows; ++r) {
      for (std::size_t i = 0; i < row.count; ++i) {
        const RowMarks& m = marks[i][r];
        std::size_t at = m.start;
        for (int c = 0; c < head.components; ++c) {
          writer.Copy(bits[i], at, m.dcStart[c]);
          // Predicted now from the block before it in the page.
          if (!PutDifference(writer, head.huffman[head.layout.dc[c]],
                             m.firstDc[c] - predictor[c])) {
            return CopyOutcome::kNotApplicable;
          }
          at = m.dcEnd[c];
        }
        writer.Copy(bits[i], at, m.end);
        predictor = m.lastDc;
      }
    }
    if (!writer.Good()) break;
  }
  writer.End();
  static const std::uint8_t kEnd[] = {0xFF, 0xD9};
  writer.Raw(kEnd, sizeof kEnd);
  out.flush();
  if (!writer.Good()) {
    result.detail = "writing the page failed";
    return CopyOutcome::kFailed;
  }
  return CopyOutcome::kWritten;
}

}  // namespace bf::image
