/*
 * Tests the BIFF .xls workbook writer. Sheets are built with XlsWorkbook and XlsSheet, then either
 * saved and read back through the test reader, or taken as the raw record stream from biff_stream
 * and walked record by record. The tests cover Unicode sheet names and text, exact doubles, shared
 * string entries, cells written twice, string tables large enough to need CONTINUE records,
 * replacing an existing file and failing saves. They also cover the limits the format sets on
 * names, rows, columns and text length, and UTF-8 to UTF-16 conversion with replacement
 * characters.
 */
#include "formats/xls_workbook.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "common/error.hpp"
#include "support/temp_dir.hpp"
#include "support/xls_readback.hpp"

namespace radcal {
namespace {

using testing::ReadSheet;
using testing::TempDir;

TEST(XlsWorkbook, ChineseSheetNamesTextAndNumbersReadBack) {
  TempDir dir;
  XlsWorkbook book;
  XlsSheet& ground = book.add_sheet("地物");
  XlsSheet& panel = book.add_sheet("标定板");
  ground.write(0, 0, "name");
  ground.write(0, 1, "450nm");
  ground.write(1, 0, "KV730_0001");
  // A double with 17 significant digits, so any rounding on the way to the file shows in the exact
  // comparison below.
  ground.write(1, 1, 1.2345678901234567);
  ground.write(2, 0, "KV730_0002");
  ground.write(2, 1, -0.5);
  // Column 2 of row 2 is left empty, so the column count of 4 comes from the highest column
  // written, not from a dense fill.
  ground.write(2, 3, 1e-300);
  panel.write(0, 0, "name");  // shared with the other sheet: one string entry
  panel.write(1, 0, "定标板_α");
  panel.write(1, 1, 3.0);
  // The file name mixes ASCII and Chinese, so saving goes through a non-ASCII path as well.
  const auto path = dir / "DIS太阳入射辐照度.xls";
  book.save(path);

  std::vector<ReadSheet> sheets;
  // ASSERT_NO_FATAL_FAILURE stops the test if the reader failed fatally inside, since the indexing
  // below assumes sheets was filled.
  ASSERT_NO_FATAL_FAILURE(testing::read_workbook(path, sheets));
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[0].name, "地物");
  EXPECT_EQ(sheets[1].name, "标定板");
  // rows and columns are one past the highest index written: rows 0 to 2 and columns 0 to 3.
  EXPECT_EQ(sheets[0].rows, 3u);
  EXPECT_EQ(sheets[0].columns, 4);
  EXPECT_EQ(sheets[0].text(0, 0), "name");
  EXPECT_EQ(sheets[0].text(0, 1), "450nm");
  EXPECT_EQ(sheets[0].text(2, 0), "KV730_0002");
  EXPECT_EQ(sheets[0].number(1, 1), 1.2345678901234567);  // bit for bit
  EXPECT_EQ(sheets[0].number(2, 1), -0.5);
  EXPECT_EQ(sheets[0].number(2, 3), 1e-300);
  // Seven writes give seven cells; the gap at (2, 2) reads back as no cell.
  EXPECT_EQ(sheets[0].cells.size(), 7u);  // nothing but what was written
  EXPECT_EQ(sheets[1].text(0, 0), "name");
  EXPECT_EQ(sheets[1].text(1, 0), "定标板_α");
  EXPECT_EQ(sheets[1].number(1, 1), 3.0);
  EXPECT_EQ(sheets[1].cells.size(), 3u);
}

// The record layout a reader relies on: every record within 8224 bytes, the string table going on
// in CONTINUE records, and every BOUNDSHEET pointing at its worksheet's BOF.
TEST(XlsWorkbook, RecordLayout) {
  XlsWorkbook book;
  book.add_sheet("地物").write(0, 0, 1.0);
  XlsSheet& many = book.add_sheet("标定板");
  // 2000 distinct Chinese strings push the shared string table well past one record's 8224 bytes.
  for (int i = 0; i < 2000; ++i) many.write(i, 0, "标定板_" + std::to_string(i));
  // The stream is walked from offset 0 as records, each a 2-byte type, a 2-byte length, then the
  // body.
  const std::vector<std::uint8_t> s = book.biff_stream();
  // Little-endian reads, as BIFF stores its fields.
  auto u16 = [&](std::size_t at) { return static_cast<unsigned>(s[at] | (s[at + 1] << 8)); };
  auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };

  std::vector<unsigned> types;
  std::vector<std::size_t> sheet_offsets, bof_positions;
  std::size_t at = 0;
  int eofs = 0;
  // Three EOF records close the globals substream and the two worksheets. The walk stops there, so
  // trailing padding is never read as records.
  while (eofs < 3) {
    ASSERT_LE(at + 4, s.size());
    const unsigned type = u16(at), length = u16(at + 2);
    // 8224 bytes is the largest body a BIFF8 record may have.
    ASSERT_LE(length, 8224u) << "record " << std::hex << type;
    types.push_back(type);
    // 0x0085 is BOUNDSHEET, whose body starts with the absolute stream offset of its sheet's BOF.
    if (type == 0x0085) sheet_offsets.push_back(u32(at + 4));
    // 0x0809 is BOF; its record position is kept for comparison with the BOUNDSHEET offsets.
    if (type == 0x0809) bof_positions.push_back(at);
    // 0x000A is EOF.
    if (type == 0x000A) ++eofs;
    at += 4 + length;
  }
  // The style records do not grow with the data: there are 16 of them whatever cells were written.
  EXPECT_EQ(std::count(types.begin(), types.end(), 0x00E0), 16);  // XF
  EXPECT_GE(std::count(types.begin(), types.end(), 0x003C), 2);   // CONTINUE
  ASSERT_EQ(bof_positions.size(), 3u);
  // The first BOF belongs to the globals substream, so the two BOUNDSHEET offsets must match the
  // second and third BOF positions, in order.
  EXPECT_EQ(sheet_offsets, (std::vector<std::size_t>{bof_positions[1], bof_positions[2]}));
  // Reads the substream type field, 6 bytes past the record start: 4 header bytes plus the 2-byte
  // version.
  EXPECT_EQ(u16(bof_positions[1] + 6), 0x0010u);  // worksheet substream
  // Only padding follows the last EOF.
  EXPECT_TRUE(
      std::all_of(s.begin() + static_cast<long>(at), s.end(), [](auto b) { return b == 0; }));
}

TEST(XlsWorkbook, CellWrittenAgainKeepsLastValue) {
  TempDir dir;
  XlsWorkbook book;
  XlsSheet& sheet = book.add_sheet("s");
  // Each cell is written twice: number over text, text over number, and text over text. Only the
  // last write of each may reach the file.
  sheet.write(0, 0, "first");
  sheet.write(0, 0, 2.5);
  sheet.write(0, 1, 7.0);
  sheet.write(0, 1, "second");
  sheet.write(1, 0, "a");
  sheet.write(1, 0, "b");
  book.save(dir / "w.xls");
  std::vector<ReadSheet> sheets;
  ASSERT_NO_FATAL_FAILURE(testing::read_workbook(dir / "w.xls", sheets));
  EXPECT_EQ(sheets[0].number(0, 0), 2.5);
  EXPECT_EQ(sheets[0].text(0, 1), "second");
  EXPECT_EQ(sheets[0].text(1, 0), "b");
}

// Far more than 8224 bytes of strings, one of them 6000 bytes long, and characters outside the
// Basic Multilingual Plane: the string table goes on in CONTINUE records, strings split across
// them. (The reader cannot follow one string over three records, so none here is that long.)
TEST(XlsWorkbook, ManyStringsSpanContinueRecords) {
  TempDir dir;
  XlsWorkbook book;
  // An empty sheet comes first, so a sheet without cells must still read back as a sheet.
  book.add_sheet("empty");
  XlsSheet& sheet = book.add_sheet("many");
  std::vector<std::string> expected;
  for (int i = 0; i < 1500; ++i) {
    // Every seventh string ends in a character outside the BMP, which takes a surrogate pair in
    // UTF-16.
    expected.push_back("辐照度_" + std::to_string(i) + (i % 7 == 0 ? "_𝛼" : "_x"));
  }
  std::string long_text;
  // 3000 characters take 6000 bytes as UTF-16. That is under one record's 8224, so the string
  // spans at most two records.
  for (int i = 0; i < 3000; ++i) long_text += (i % 2 ? "标" : "b");
  expected[700] = long_text;
  // The column cycles through 0 to 2, so the read-back must find each string in the right column,
  // not only the right row.
  for (int i = 0; i < 1500; ++i) sheet.write(i, i % 3, expected[i]);
  book.save(dir / "many.xls");

  std::vector<ReadSheet> sheets;
  ASSERT_NO_FATAL_FAILURE(testing::read_workbook(dir / "many.xls", sheets));
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_TRUE(sheets[0].cells.empty());
  // One past the highest row written, 1499.
  ASSERT_EQ(sheets[1].rows, 1500u);
  for (int i = 0; i < 1500; ++i) {
    ASSERT_EQ(sheets[1].text(i, i % 3), expected[i]) << "row " << i;
  }
}

TEST(XlsWorkbook, SaveReplacesExistingFileAndLeavesNoTemporary) {
  TempDir dir;
  // The target already holds plain text, written just below, so save must replace an existing
  // file.
  const auto path = dir / "book.xls";
  { std::ofstream(path) << "old content"; }
  XlsWorkbook book;
  book.add_sheet("one").write(0, 0, 1.0);
  book.save(path);
  std::vector<ReadSheet> sheets;
  ASSERT_NO_FATAL_FAILURE(testing::read_workbook(path, sheets));
  EXPECT_EQ(sheets[0].number(0, 0), 1.0);
  // Exactly one entry is expected afterwards: the saved workbook, with no temporary from the save
  // left beside it.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(XlsWorkbook, UnwritableTargetIsAnErrorAndLeavesNothing) {
  TempDir dir;
  XlsWorkbook book;
  book.add_sheet("one").write(0, 0, 1.0);
  // The parent folder does not exist, so creating the file must fail.
  const auto missing_folder = dir / "no such folder" / "book.xls";
  try {
    book.save(missing_folder);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.file(), missing_folder);
  }
  // The temporary directory stays empty: a failed save leaves neither a partial target nor a
  // temporary.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(XlsWorkbook, RefusesWhatTheFormatCannotHold) {
  XlsWorkbook book;
  EXPECT_THROW(book.biff_stream(), Error);  // no sheet
  // An empty name, names with the characters ':', '/', '[', ']' and '?', and a name of 32
  // characters, one over the 31 allowed.
  for (const char* bad : {"", "a:b", "a/b", "a[1]", "x?", "0123456789012345678901234567890x"}) {
    EXPECT_THROW(book.add_sheet(bad), Error) << bad;
  }
  book.add_sheet("Sheet");
  // Sheet names compare without regard to case, so SHEET clashes with Sheet.
  EXPECT_THROW(book.add_sheet("SHEET"), Error);
  XlsSheet& sheet =
      book.add_sheet("标定板标定板标定板标定板标定板标定板标定板标定板标定板标定板标");  // 31
  // Rows run from 0 to 65535 and columns from 0 to 255, so 65536 and 256 are one past the limits.
  EXPECT_THROW(sheet.write(65536, 0, 1.0), Error);
  EXPECT_THROW(sheet.write(0, 256, 1.0), Error);
  EXPECT_THROW(sheet.write(-1, 0, "x"), Error);
  // 32768 characters is one more than a cell's text may hold.
  EXPECT_THROW(sheet.write(0, 0, std::string(32768, 'x')), Error);
  // All three limits at once are accepted: last row, last column and longest text.
  sheet.write(65535, 255, std::string(32767, 'x'));
}

TEST(XlsWorkbook, Utf8ToUtf16) {
  EXPECT_EQ(utf8_to_utf16("a地"), u"a地");
  EXPECT_EQ(utf8_to_utf16("𝛼"), u"𝛼");
  // An invalid byte becomes U+FFFD, and decoding goes on with the next byte.
  EXPECT_EQ(utf8_to_utf16("a\xff"
                          "b"),
            u"a\uFFFDb");
  // A three-byte sequence missing its last byte gives one U+FFFD for each byte present.
  EXPECT_EQ(utf8_to_utf16("\xe5\x9c"), u"\uFFFD\uFFFD");  // cut short
  // The overlong two-byte form of NUL is refused byte by byte, not decoded to U+0000.
  EXPECT_EQ(utf8_to_utf16("\xc0\x80"), u"\uFFFD\uFFFD");  // overlong
}

}  // namespace
}  // namespace radcal
