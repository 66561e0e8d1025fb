#include "formats/xls_workbook.hpp"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <system_error>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "common/pending_file.hpp"
#include "common/utf8_text.hpp"

namespace radcal {

namespace {

// Record types.
constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kCodepage = 0x0042;
constexpr std::uint16_t kWindow1 = 0x003D;
constexpr std::uint16_t kFont = 0x0031;
constexpr std::uint16_t kXf = 0x00E0;
constexpr std::uint16_t kStyle = 0x0293;
constexpr std::uint16_t kBoundsheet = 0x0085;
constexpr std::uint16_t kSst = 0x00FC;
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::uint16_t kExtSst = 0x00FF;
constexpr std::uint16_t kDimensions = 0x0200;
constexpr std::uint16_t kLabelSst = 0x00FD;
constexpr std::uint16_t kNumber = 0x0203;
constexpr std::uint16_t kWindow2 = 0x023E;

constexpr std::uint16_t kBiff8 = 0x0600;
constexpr std::uint16_t kGlobalsSubstream = 0x0005;
constexpr std::uint16_t kWorksheetSubstream = 0x0010;
constexpr std::uint16_t kCodepageUtf16 = 1200;
// Longest record payload; longer data goes on in CONTINUE records.
constexpr std::size_t kMaxRecordData = 8224;
// Excel expects the first 15 XFs to be style XFs and the 16th to be the default cell XF.
constexpr int kStyleXfCount = 15;
constexpr std::uint16_t kCellXf = 15;
constexpr std::uint8_t kUncompressedUtf16 = 0x01;
// Streams below 4096 bytes would go to the compound file's short-stream container, which the
// spreadsheet program refuses for the workbook stream.
constexpr std::size_t kMinWorkbookStream = 4096;

class ByteWriter {
 public:
  void u8(std::uint8_t v) { bytes.push_back(v); }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v & 0xFF));
    u8(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v & 0xFFFF));
    u16(static_cast<std::uint16_t>(v >> 16));
  }
  void f64(double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    u32(static_cast<std::uint32_t>(bits & 0xFFFFFFFFu));
    u32(static_cast<std::uint32_t>(bits >> 32));
  }
  void utf16(const std::u16string& s) {
    for (char16_t c : s) u16(static_cast<std::uint16_t>(c));
  }
  void append(const std::vector<std::uint8_t>& other) {
    bytes.insert(bytes.end(), other.begin(), other.end());
  }
  std::size_t size() const { return bytes.size(); }

  std::vector<std::uint8_t> bytes;
};

void record(ByteWriter& out, std::uint16_t type, const ByteWriter& payload) {
  out.u16(type);
  out.u16(static_cast<std::uint16_t>(payload.size()));
  out.append(payload.bytes);
}

void bof(ByteWriter& out, std::uint16_t substream) {
  ByteWriter p;
  p.u16(kBiff8);
  p.u16(substream);
  p.u16(0x0DBB);  // build
  p.u16(0x07CC);  // year
  p.u32(0);       // file history
  p.u32(0x0006);  // lowest version that can read it: BIFF8
  record(out, kBof, p);
}

void eof(ByteWriter& out) {
  record(out, kEof, ByteWriter{});
}

void window1(ByteWriter& out) {
  ByteWriter p;
  p.u16(0);       // left
  p.u16(0);       // top
  p.u16(0x3A98);  // width, twips
  p.u16(0x2328);  // height, twips
  p.u16(0x0038);  // horizontal and vertical scroll bars, sheet tabs
  p.u16(0);       // active sheet
  p.u16(0);       // first visible tab
  p.u16(1);       // selected tabs
  p.u16(0x0258);  // tab bar width ratio
  record(out, kWindow1, p);
}

void font(ByteWriter& out) {
  ByteWriter p;
  p.u16(200);     // height, 1/20 pt
  p.u16(0);       // attributes
  p.u16(0x7FFF);  // automatic colour
  p.u16(400);     // normal weight
  p.u16(0);       // no super/subscript
  p.u8(0);        // no underline
  p.u8(0);        // family
  p.u8(0);        // character set
  p.u8(0);
  const std::string name = "Arial";
  p.u8(static_cast<std::uint8_t>(name.size()));
  p.u8(0);  // 8-bit characters
  for (char c : name) p.u8(static_cast<std::uint8_t>(c));
  record(out, kFont, p);
}

void xf(ByteWriter& out, bool style, std::uint8_t used_attributes) {
  ByteWriter p;
  p.u16(0);                        // font
  p.u16(0);                        // number format: General
  p.u16(style ? 0xFFF5 : 0x0001);  // locked; style XF without parent, or cell XF of style 0
  p.u8(0x20);                      // bottom aligned
  p.u8(0);                         // rotation
  p.u8(0);                         // indent
  p.u8(used_attributes);
  p.u32(0);       // borders
  p.u32(0);       // border colours
  p.u16(0x20C0);  // pattern colours: system window colours
  record(out, kXf, p);
}

void style_normal(ByteWriter& out) {
  ByteWriter p;
  p.u16(0x8000);  // built-in style on XF 0
  p.u8(0);        // Normal
  p.u8(0xFF);
  record(out, kStyle, p);
}

// Shared strings split into records: SST then CONTINUE. A string's header never splits, and a
// string whose characters go on in the next record repeats its option flags there.
struct SharedStrings {
  std::vector<std::u16string> strings;
  std::map<std::string, std::uint32_t> index;
  std::uint32_t total = 0;

  std::uint32_t add(const std::string& utf8) {
    ++total;
    const auto [it, inserted] = index.emplace(utf8, static_cast<std::uint32_t>(strings.size()));
    if (inserted) strings.push_back(utf8_to_utf16(utf8));
    return it->second;
  }

  // Appends SST, CONTINUE and EXTSST records; `stream_offset` is where `out` starts in the stream.
  void write(ByteWriter& out, std::size_t stream_offset) const {
    std::vector<ByteWriter> records(1);
    records[0].u32(total);
    records[0].u32(static_cast<std::uint32_t>(strings.size()));
    struct Place {
      std::size_t record, offset;
    };
    std::vector<Place> places;
    for (const std::u16string& s : strings) {
      const std::size_t need = s.empty() ? 3 : 5;
      if (records.back().size() + need > kMaxRecordData) records.emplace_back();
      places.push_back({records.size() - 1, records.back().size()});
      records.back().u16(static_cast<std::uint16_t>(s.size()));
      records.back().u8(kUncompressedUtf16);
      for (char16_t c : s) {
        if (records.back().size() + 2 > kMaxRecordData) {
          records.emplace_back();
          records.back().u8(kUncompressedUtf16);
        }
        records.back().u16(static_cast<std::uint16_t>(c));
      }
    }
    std::vector<std::size_t> record_start;
    std::size_t position = stream_offset + out.size();
    for (std::size_t r = 0; r < records.size(); ++r) {
      record_start.push_back(position);
      record(out, r == 0 ? kSst : kContinue, records[r]);
      position += 4 + records[r].size();
    }

    // Index into the strings: the position of every dsst-th string.
    const std::size_t dsst = std::max<std::size_t>(8, (strings.size() + 127) / 128);
    ByteWriter ext;
    ext.u16(static_cast<std::uint16_t>(dsst));
    for (std::size_t i = 0; i < places.size(); i += dsst) {
      const Place& place = places[i];
      ext.u32(static_cast<std::uint32_t>(record_start[place.record] + 4 + place.offset));
      ext.u16(static_cast<std::uint16_t>(4 + place.offset));
      ext.u16(0);
    }
    record(out, kExtSst, ext);
  }
};

std::vector<std::uint8_t> worksheet_stream(const XlsSheet& sheet, SharedStrings& sst,
                                           bool selected) {
  ByteWriter out;
  bof(out, kWorksheetSubstream);

  int first_row = 0, last_row = -1, first_col = 0, last_col = -1;
  if (!sheet.cells().empty()) {
    first_row = sheet.cells().begin()->first.first;
    last_row = sheet.cells().rbegin()->first.first;
    first_col = kXlsMaxColumns;
    for (const auto& [at, cell] : sheet.cells()) {
      first_col = std::min(first_col, at.second);
      last_col = std::max(last_col, at.second);
    }
  }
  ByteWriter dim;
  dim.u32(static_cast<std::uint32_t>(first_row));
  dim.u32(static_cast<std::uint32_t>(last_row + 1));
  dim.u16(static_cast<std::uint16_t>(last_col < 0 ? 0 : first_col));
  dim.u16(static_cast<std::uint16_t>(last_col + 1));
  dim.u16(0);
  record(out, kDimensions, dim);

  for (const auto& [at, cell] : sheet.cells()) {
    ByteWriter p;
    p.u16(static_cast<std::uint16_t>(at.first));
    p.u16(static_cast<std::uint16_t>(at.second));
    p.u16(kCellXf);
    if (const auto* text = std::get_if<std::string>(&cell)) {
      p.u32(sst.add(*text));
      record(out, kLabelSst, p);
    } else {
      p.f64(std::get<double>(cell));
      record(out, kNumber, p);
    }
  }

  ByteWriter w2;
  // Grid lines, headers, zero values, default header colour, outline symbols; the first sheet
  // is selected and shown.
  w2.u16(selected ? 0x06B6 : 0x00B6);
  w2.u16(0);     // top row
  w2.u16(0);     // left column
  w2.u32(0x40);  // grid line colour: automatic
  w2.u16(0);     // page-break preview zoom: default
  w2.u16(0);     // normal zoom: default
  w2.u32(0);
  record(out, kWindow2, w2);
  eof(out);
  return out.bytes;
}

bool same_name_ignoring_case(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

void check_cell(const XlsSheet& sheet, int row, int column) {
  if (row < 0 || row >= kXlsMaxRows || column < 0 || column >= kXlsMaxColumns) {
    throw Error(Message(
        MessageId::xls_cell_outside, {},
        "\"" + sheet.name() + "\" (" + std::to_string(row) + ", " + std::to_string(column) + ")"));
  }
}

}  // namespace

std::u16string utf8_to_utf16(const std::string& text) {
  constexpr char32_t kReplacement = 0xFFFD;
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, length] = decode_utf8(text, i);
    if (length == 0) cp = kReplacement, length = 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += length;
  }
  return out;
}

void XlsSheet::write(int row, int column, const std::string& text) {
  check_cell(*this, row, column);
  if (utf8_to_utf16(text).size() > kXlsMaxCellText) {
    throw Error(
        Message(MessageId::xls_text_too_long, {},
                "\"" + name_ + "\" (" + std::to_string(row) + ", " + std::to_string(column) + ")"));
  }
  cells_[{row, column}] = text;
}

void XlsSheet::write(int row, int column, double value) {
  check_cell(*this, row, column);
  cells_[{row, column}] = value;
}

XlsSheet& XlsWorkbook::add_sheet(const std::string& name) {
  const std::u16string wide = utf8_to_utf16(name);
  if (wide.empty() || wide.size() > kXlsMaxSheetName) {
    throw Error(Message(MessageId::xls_sheet_name_length, {}, name));
  }
  if (name.find_first_of(":\\/?*[]") != std::string::npos) {
    throw Error(Message(MessageId::xls_sheet_name_chars, {}, name));
  }
  for (const XlsSheet& sheet : sheets_) {
    if (same_name_ignoring_case(sheet.name(), name)) {
      throw Error(Message(MessageId::xls_sheet_name_twice, {}, name));
    }
  }
  return sheets_.emplace_back(name);
}

std::vector<std::uint8_t> XlsWorkbook::biff_stream() const {
  if (sheets_.empty()) throw Error(Message(MessageId::xls_no_sheet));

  // The worksheets come first so that the shared strings are known, then the globals, whose
  // sheet offsets are patched once their own length is known.
  SharedStrings sst;
  std::vector<std::vector<std::uint8_t>> worksheets;
  for (std::size_t i = 0; i < sheets_.size(); ++i) {
    worksheets.push_back(worksheet_stream(sheets_[i], sst, i == 0));
  }

  ByteWriter globals;
  bof(globals, kGlobalsSubstream);
  ByteWriter codepage;
  codepage.u16(kCodepageUtf16);
  record(globals, kCodepage, codepage);
  window1(globals);
  // Font index 4 does not exist in the format; four fonts cover indices 0 to 3.
  for (int i = 0; i < 4; ++i) font(globals);
  xf(globals, true, 0x00);
  for (int i = 1; i < kStyleXfCount; ++i) xf(globals, true, 0xF4);
  xf(globals, false, 0x00);
  style_normal(globals);
  std::vector<std::size_t> offset_fields;
  for (const XlsSheet& sheet : sheets_) {
    const std::u16string name = utf8_to_utf16(sheet.name());
    ByteWriter p;
    offset_fields.push_back(globals.size() + 4);
    p.u32(0);  // patched below
    p.u16(0);  // visible worksheet
    p.u8(static_cast<std::uint8_t>(name.size()));
    p.u8(kUncompressedUtf16);
    p.utf16(name);
    record(globals, kBoundsheet, p);
  }
  sst.write(globals, 0);
  eof(globals);

  std::size_t offset = globals.size();
  for (std::size_t i = 0; i < worksheets.size(); ++i) {
    const auto value = static_cast<std::uint32_t>(offset);
    for (int k = 0; k < 4; ++k) {
      globals.bytes[offset_fields[i] + k] = static_cast<std::uint8_t>(value >> (8 * k));
    }
    offset += worksheets[i].size();
  }
  for (const auto& ws : worksheets) globals.append(ws);
  if (globals.size() < kMinWorkbookStream) globals.bytes.resize(kMinWorkbookStream, 0);
  return std::move(globals.bytes);
}

void XlsWorkbook::save(const std::filesystem::path& path) const {
  const std::vector<std::uint8_t> stream = biff_stream();
  static std::once_flag gsf_ready;
  std::call_once(gsf_ready, [] { gsf_init(); });

  PendingFile pending(path);
  const std::filesystem::path& temporary = pending.path();

  GError* error = nullptr;
  GsfOutput* sink = gsf_output_stdio_new(temporary.c_str(), &error);
  if (sink == nullptr) {
    const std::string message = error != nullptr ? error->message : "unknown reason";
    if (error != nullptr) g_error_free(error);
    throw Error(Message(MessageId::file_not_written, path, message));
  }
  GsfOutfile* ole = gsf_outfile_msole_new(sink);
  GsfOutput* workbook = gsf_outfile_new_child(ole, "Workbook", FALSE);
  bool ok = workbook != nullptr && gsf_output_write(workbook, stream.size(), stream.data());
  if (workbook != nullptr) {
    ok = gsf_output_close(workbook) && ok;
    g_object_unref(workbook);
  }
  ok = gsf_output_close(GSF_OUTPUT(ole)) && ok;
  g_object_unref(ole);
  if (!gsf_output_is_closed(sink)) ok = gsf_output_close(sink) && ok;
  g_object_unref(sink);
  if (!ok) throw Error(Message(MessageId::xls_write_failed, path));

  pending.commit();
}

}  // namespace radcal
