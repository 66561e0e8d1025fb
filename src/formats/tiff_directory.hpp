#pragma once
// TIFF directories written by hand: little-endian classic TIFF, each directory followed by the
// values too long to sit in their entries. The caller lays out the file (where the pixels and
// each directory go) and writes it; this module owns the bytes of the header, the entries and the
// directories.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.hpp"

namespace radcal {

// The limits of classic TIFF: every offset and byte count is an unsigned 32-bit number, and a
// value of up to four bytes sits in its entry.
inline constexpr std::uint64_t kTiffMaxOffset = 0xFFFFFFFFu;
inline constexpr std::size_t kTiffInlineValueBytes = 4;
// Bytes of the header: byte order, 42, offset of the first directory.
inline constexpr std::uint32_t kTiffHeaderSize = 8;

// Field types of TIFF 6.0 (1 to 12) and the IFD type of its extensions (13).
enum TiffType : std::uint16_t {
  kTiffByte = 1,
  kTiffAscii = 2,
  kTiffShort = 3,
  kTiffLong = 4,
  kTiffRational = 5,
  kTiffSByte = 6,
  kTiffUndefined = 7,
  kTiffSShort = 8,
  kTiffSLong = 9,
  kTiffSRational = 10,
  kTiffFloat = 11,
  kTiffDouble = 12,
  kTiffIfd = 13,
};

// Bytes of one element of a field type; 0 for a code TIFF does not define.
std::size_t tiff_type_size(std::uint16_t type);

// Little-endian numbers appended to a byte buffer.
void put_le16(Bytes& out, std::uint32_t value);
void put_le32(Bytes& out, std::uint32_t value);

struct TiffEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = kTiffByte;
  std::uint32_t count = 0;  // elements; for ASCII the bytes, terminating NUL included
  Bytes value;              // the elements, little-endian, as stored
};

// Entries of the usual types. Text gets its terminating NUL; a rational is {numerator,
// denominator}.
TiffEntry tiff_ascii(std::uint16_t tag, std::string_view text);
TiffEntry tiff_shorts(std::uint16_t tag, std::initializer_list<std::uint32_t> values);
TiffEntry tiff_longs(std::uint16_t tag, const std::vector<std::uint32_t>& values);
TiffEntry tiff_rationals(std::uint16_t tag,
                         const std::vector<std::pair<std::uint32_t, std::uint32_t>>& values);
// `value` as `value.size()` elements of a one-byte type (BYTE, UNDEFINED).
TiffEntry tiff_bytes(std::uint16_t tag, std::uint16_t type, Bytes value);

// One image file directory, its entries in ascending tag order as TIFF requires.
class TiffDirectory {
 public:
  // Adds the entry, replacing one of the same tag.
  void set(TiffEntry entry);
  bool empty() const { return entries_.empty(); }
  const std::map<std::uint16_t, TiffEntry>& entries() const { return entries_; }

  // Bytes the directory takes with its out-of-line values, each padded to an even length (so
  // always even: what follows starts on a word boundary).
  std::size_t size() const;

  // Appends the directory to `out`, where it starts at file offset `at`: the entry count, the
  // entries, a next-directory offset of 0 (one image per file), then the values longer than four
  // bytes. The caller keeps `at + size()` within kTiffMaxOffset.
  void append_to(Bytes& out, std::size_t at) const;

 private:
  std::map<std::uint16_t, TiffEntry> entries_;
};

// The 8-byte header of a little-endian TIFF whose first directory is at `first_directory`.
Bytes tiff_header(std::uint32_t first_directory);

}  // namespace radcal
