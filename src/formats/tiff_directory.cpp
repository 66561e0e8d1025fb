/*
 * Builds the bytes of a little-endian classic TIFF: the header, typed entries and whole
 * directories. Entry builders pack elements with put_le16 and put_le32 and count elements, not
 * bytes. TiffDirectory keys its entries by tag in a map, so they come out in ascending tag order.
 * size and append_to follow one layout rule: values of up to four bytes sit inline, and longer
 * ones follow the table, each padded to an even length. A caller can therefore plan offsets from
 * size before writing.
 */
#include "formats/tiff_directory.hpp"

namespace radcal {

namespace {

// Every value starts on a word boundary, as TIFF asks.
std::size_t padded(std::size_t n) {
  return n + (n & 1U);
}

// Count, entries and next-directory offset.
std::size_t table_size(std::size_t entries) {
  // Two-byte count, twelve bytes per entry and a four-byte next offset: three entries take 2 + 36
  // + 4 = 42 bytes.
  return 2 + 12 * entries + 4;
}

}  // namespace

std::size_t tiff_type_size(std::uint16_t type) {
  switch (type) {
    case kTiffByte:
    case kTiffAscii:
    case kTiffSByte:
    case kTiffUndefined:
      return 1;
    case kTiffShort:
    case kTiffSShort:
      return 2;
    case kTiffLong:
    case kTiffSLong:
    case kTiffFloat:
    case kTiffIfd:
      return 4;
    case kTiffRational:
    case kTiffSRational:
    case kTiffDouble:
      return 8;
    default:
      return 0;
  }
}

// Only the low 16 bits of value are written.
void put_le16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void put_le32(Bytes& out, std::uint32_t value) {
  put_le16(out, value & 0xFFFF);
  put_le16(out, value >> 16);
}

TiffEntry tiff_ascii(std::uint16_t tag, std::string_view text) {
  Bytes value(text.begin(), text.end());
  value.push_back(0);
  const auto count = static_cast<std::uint32_t>(value.size());
  return {tag, kTiffAscii, count, std::move(value)};
}

TiffEntry tiff_shorts(std::uint16_t tag, std::initializer_list<std::uint32_t> values) {
  Bytes value;
  for (const std::uint32_t v : values) put_le16(value, v);
  return {tag, kTiffShort, static_cast<std::uint32_t>(values.size()), std::move(value)};
}

TiffEntry tiff_longs(std::uint16_t tag, const std::vector<std::uint32_t>& values) {
  Bytes value;
  for (const std::uint32_t v : values) put_le32(value, v);
  return {tag, kTiffLong, static_cast<std::uint32_t>(values.size()), std::move(value)};
}

TiffEntry tiff_rationals(std::uint16_t tag,
                         const std::vector<std::pair<std::uint32_t, std::uint32_t>>& values) {
  Bytes value;
  for (const auto& [numerator, denominator] : values) {
    put_le32(value, numerator);
    put_le32(value, denominator);
  }
  return {tag, kTiffRational, static_cast<std::uint32_t>(values.size()), std::move(value)};
}

TiffEntry tiff_bytes(std::uint16_t tag, std::uint16_t type, Bytes value) {
  const auto count = static_cast<std::uint32_t>(value.size());
  return {tag, type, count, std::move(value)};
}

void TiffDirectory::set(TiffEntry entry) {
  const std::uint16_t tag = entry.tag;
  // A second set with the same tag replaces the first, so a directory never holds two entries of
  // one tag.
  entries_.insert_or_assign(tag, std::move(entry));
}

std::size_t TiffDirectory::size() const {
  std::size_t size = table_size(entries_.size());
  for (const auto& [tag, e] : entries_)
    if (e.value.size() > kTiffInlineValueBytes) size += padded(e.value.size());
  return size;
}

void TiffDirectory::append_to(Bytes& out, std::size_t at) const {
  // Offsets for long values start right after the table; with the directory at 8 and three
  // entries, the first goes at 50.
  std::size_t data = at + table_size(entries_.size());
  put_le16(out, static_cast<std::uint32_t>(entries_.size()));
  for (const auto& [tag, e] : entries_) {
    put_le16(out, e.tag);
    put_le16(out, e.type);
    put_le32(out, e.count);
    if (e.value.size() <= kTiffInlineValueBytes) {
      // Left-justified in the four bytes.
      out.insert(out.end(), e.value.begin(), e.value.end());
      out.insert(out.end(), kTiffInlineValueBytes - e.value.size(), 0);
    } else {
      put_le32(out, static_cast<std::uint32_t>(data));
      // Advances by the padded length, matching the padding the second loop writes, so each stored
      // offset points at its value.
      data += padded(e.value.size());
    }
  }
  put_le32(out, 0);  // no next directory
  // Walks the map in the same order as the first loop, so the values land at the offsets recorded
  // there.
  for (const auto& [tag, e] : entries_) {
    if (e.value.size() <= kTiffInlineValueBytes) continue;
    out.insert(out.end(), e.value.begin(), e.value.end());
    if (e.value.size() & 1U) out.push_back(0);
  }
}

Bytes tiff_header(std::uint32_t first_directory) {
  Bytes header{'I', 'I'};
  put_le16(header, 42);
  put_le32(header, first_directory);
  return header;
}

}  // namespace radcal
