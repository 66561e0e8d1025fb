#include "formats/tiff_directory.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace radcal {
namespace {

// Five entries set out of order, one of them twice: an inline SHORT, an inline ASCII of exactly
// four bytes, and out-of-line ASCII, RATIONAL and an odd-length BYTE value that needs a pad byte.
TiffDirectory example_directory() {
  TiffDirectory d;
  d.set(tiff_bytes(0x02BC, kTiffByte, {1, 2, 3, 4, 5}));
  d.set(tiff_shorts(0x0102, {8}));
  d.set(tiff_ascii(0x010F, "Velmora"));
  d.set(tiff_rationals(0x011A, {{72, 1}}));
  d.set(tiff_ascii(0x0131, "KV7"));
  d.set(tiff_shorts(0x0102, {16}));  // replaces the first
  return d;
}

// The bytes of a whole file, worked out by hand: the directory at 8 takes 2 + 5 x 12 + 4 = 66
// bytes, so the out-of-line values start at 74 (0x4A), then 82 (0x52) and 90 (0x5A).
TEST(TiffDirectory, EntriesInTagOrderValuesInlineOrAfterTheDirectory) {
  const TiffDirectory d = example_directory();
  Bytes file = tiff_header(kTiffHeaderSize);
  d.append_to(file, file.size());
  const Bytes expected = {
      'I',  'I',  42,  0,   8,   0,   0,   0,                     // header
      5,    0,                                                    // five entries
      0x02, 0x01, 3,   0,   1,   0,   0,   0, 16,   0,   0,   0,  // BitsPerSample 16
      0x0F, 0x01, 2,   0,   8,   0,   0,   0, 0x4A, 0,   0,   0,  // Make at 74
      0x1A, 0x01, 5,   0,   1,   0,   0,   0, 0x52, 0,   0,   0,  // XResolution at 82
      0x31, 0x01, 2,   0,   4,   0,   0,   0, 'K',  'V', '7', 0,  // Software inline
      0xBC, 0x02, 1,   0,   5,   0,   0,   0, 0x5A, 0,   0,   0,  // XMP bytes at 90
      0,    0,    0,   0,                                         // no next directory
      'V',  'e',  'l', 'm', 'o', 'r', 'a', 0,                     // 74
      72,   0,    0,   0,   1,   0,   0,   0,                     // 82
      1,    2,    3,   4,   5,   0,                               // 90, padded
  };
  EXPECT_EQ(file, expected);
  EXPECT_EQ(d.size(), expected.size() - kTiffHeaderSize);
}

// A directory written after data kept elsewhere (the pixels of a SIF image): the value offsets
// count from its place in the file, not in the buffer.
TEST(TiffDirectory, ValueOffsetsCountFromThePlaceInTheFile) {
  Bytes out;
  example_directory().append_to(out, 0x10000);
  ASSERT_EQ(out.size(), 88u);
  const auto offset_of_entry = [&](std::size_t entry) {
    const std::size_t at = 2 + 12 * entry + 8;
    return out[at] | out[at + 1] << 8 | out[at + 2] << 16 | out[at + 3] << 24;
  };
  EXPECT_EQ(offset_of_entry(1), 0x10000 + 66);
  EXPECT_EQ(offset_of_entry(2), 0x10000 + 74);
  EXPECT_EQ(offset_of_entry(4), 0x10000 + 82);
}

}  // namespace
}  // namespace radcal
