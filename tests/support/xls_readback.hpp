/*
 * Reads a workbook through libfreexl into ReadSheet values for assertions: read_workbook checks
 * that the file is BIFF8, then selects each sheet in turn and stores its text and numeric cells in
 * a map keyed by (row, column). Tests read cells back with text() and number(), which give fixed
 * sentinel values for a cell that is absent or holds the other kind.
 */
#pragma once
// Reads a workbook back with libfreexl, an independent reader, into plain values for assertions.

#include <freexl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace radcal::testing {

struct ReadSheet {
  std::string name;
  unsigned rows = 0;
  unsigned short columns = 0;
  // Only cells that hold a value; text as UTF-8.
  std::map<std::pair<unsigned, unsigned>, std::variant<std::string, double>> cells;

  std::string text(unsigned row, unsigned column) const {
    auto it = cells.find({row, column});
    // A missing cell or a number gives "<no text>", which no expected string equals, so the
    // assertion fails and shows that value.
    if (it == cells.end() || !std::holds_alternative<std::string>(it->second)) return "<no text>";
    return std::get<std::string>(it->second);
  }
  double number(unsigned row, unsigned column) const {
    auto it = cells.find({row, column});
    if (it == cells.end() || !std::holds_alternative<double>(it->second)) return -1e300;
    return std::get<double>(it->second);
  }
};

// Fails the calling test (fatally) when the file does not open as a BIFF8 workbook.
inline void read_workbook(const std::filesystem::path& path, std::vector<ReadSheet>& sheets) {
  const void* handle = nullptr;
  // ASSERT_EQ returns from this function on failure, which leaves in sheets only the sheets
  // finished before it.
  ASSERT_EQ(freexl_open(path.c_str(), &handle), FREEXL_OK) << path;
  ASSERT_NE(handle, nullptr) << path;
  unsigned int value = 0;
  ASSERT_EQ(freexl_get_info(handle, FREEXL_BIFF_VERSION, &value), FREEXL_OK);
  EXPECT_EQ(value, static_cast<unsigned>(FREEXL_BIFF_VER_8));
  unsigned int count = 0;
  ASSERT_EQ(freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count), FREEXL_OK);
  for (unsigned short s = 0; s < count; ++s) {
    ReadSheet sheet;
    const char* name = nullptr;
    ASSERT_EQ(freexl_get_worksheet_name(handle, s, &name), FREEXL_OK);
    sheet.name = name;
    ASSERT_EQ(freexl_select_active_worksheet(handle, s), FREEXL_OK);
    ASSERT_EQ(freexl_worksheet_dimensions(handle, &sheet.rows, &sheet.columns), FREEXL_OK);
    for (unsigned r = 0; r < sheet.rows; ++r) {
      for (unsigned short c = 0; c < sheet.columns; ++c) {
        FreeXL_CellValue cell;
        ASSERT_EQ(freexl_get_cell_value(handle, r, c, &cell), FREEXL_OK);
        switch (cell.type) {
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT:
            sheet.cells[{r, c}] = std::string(cell.value.text_value);
            break;
          case FREEXL_CELL_DOUBLE:
            sheet.cells[{r, c}] = cell.value.double_value;
            break;
          case FREEXL_CELL_INT:
            // Integer cells become doubles, so number() serves both kinds.
            sheet.cells[{r, c}] = static_cast<double>(cell.value.int_value);
            break;
          // Other cell kinds, empty ones included, are left out of the map, so text() and number()
          // report them as absent.
          default:
            break;
        }
      }
    }
    sheets.push_back(std::move(sheet));
  }
  freexl_close(handle);
}

}  // namespace radcal::testing
