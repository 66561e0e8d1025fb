#pragma once
// A writer of Excel 97-2003 workbooks (.xls): BIFF8 records in the "Workbook" stream of an OLE2
// compound file. Named sheets of text and number cells, all text in Unicode; nothing else.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace radcal {

// The limits of the format.
inline constexpr int kXlsMaxRows = 65536;
inline constexpr int kXlsMaxColumns = 256;
inline constexpr std::size_t kXlsMaxSheetName = 31;    // UTF-16 code units
inline constexpr std::size_t kXlsMaxCellText = 32767;  // UTF-16 code units

class XlsSheet {
 public:
  using Cell = std::variant<std::string, double>;  // text in UTF-8, or a number

  explicit XlsSheet(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  // A cell written again keeps the last value. Throws Error outside 65536 rows x 256 columns or
  // for a text longer than 32767 UTF-16 code units.
  void write(int row, int column, const std::string& text);
  void write(int row, int column, const char* text) { write(row, column, std::string(text)); }
  void write(int row, int column, double value);

  // Row-major.
  const std::map<std::pair<int, int>, Cell>& cells() const { return cells_; }

 private:
  std::string name_;
  std::map<std::pair<int, int>, Cell> cells_;
};

class XlsWorkbook {
 public:
  // Sheets keep the order they were added in; the reference stays valid. Throws Error for an
  // empty name, one longer than 31 UTF-16 code units, one holding : \ / ? * [ ], or a name that
  // another sheet already has (letter case ignored, as the spreadsheet program does).
  XlsSheet& add_sheet(const std::string& name);
  const std::deque<XlsSheet>& sheets() const { return sheets_; }

  // The BIFF8 record stream of the whole workbook, as stored in the "Workbook" stream.
  std::vector<std::uint8_t> biff_stream() const;

  // Writes the whole workbook to a temporary name in the target folder and renames it onto
  // `path` only when complete, replacing an existing file. Throws Error naming `path` when it
  // cannot be written; nothing is left behind then.
  void save(const std::filesystem::path& path) const;

 private:
  std::deque<XlsSheet> sheets_;
};

// UTF-8 to UTF-16 code units, decoded by decode_utf8; each byte that starts no well-formed
// sequence becomes U+FFFD.
std::u16string utf8_to_utf16(const std::string& text);

}  // namespace radcal
