// SIF images on disk: one uncompressed little-endian TIFF holding the 32-bit float plane and the
// tags of the 761 nm source image. The tags are copied as stored (type, count and bytes), so a
// reader finds in the SIF image exactly what it finds in the source, the XMP packet and the
// resolution tags included; only the tags that describe the source's own pixels are replaced by
// those of the float plane.

#include <fcntl.h>
#include <unistd.h>
#include <exiv2/exiv2.hpp>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "fluorescence/sif.hpp"

namespace radcal {

namespace {

using Bytes = std::vector<std::uint8_t>;

enum : std::uint16_t { kShort = 3, kLong = 4 };

constexpr std::uint16_t kImageWidth = 0x0100, kImageLength = 0x0101, kBitsPerSample = 0x0102,
                        kCompression = 0x0103, kPhotometric = 0x0106, kStripOffsets = 0x0111,
                        kSamplesPerPixel = 0x0115, kRowsPerStrip = 0x0116,
                        kStripByteCounts = 0x0117, kPlanarConfiguration = 0x011C,
                        kSampleFormat = 0x0153, kExifPointer = 0x8769, kGpsPointer = 0x8825,
                        kInteropPointer = 0xA005;

// Tags of the source that describe how its own pixels are stored or encoded (layout, raw levels,
// colour filter) or point into its own file; the float plane has its own or none.
bool describes_source_pixels(std::uint16_t tag) {
  static const std::set<std::uint16_t> kTags = {
      0x00FE, 0x00FF,                                          // (New)SubfileType
      0x0100, 0x0101, 0x0102, 0x0103, 0x0106, 0x0107, 0x0108,  // size, bits, compression
      0x0109, 0x010A, 0x0111, 0x0115, 0x0116, 0x0117, 0x0118,  // ..., strips, min sample value
      0x0119, 0x011C, 0x0120, 0x0121, 0x0122, 0x0123, 0x0124,  // ..., free space, grey response
      0x0125, 0x012D, 0x013D, 0x0140, 0x0141, 0x0142, 0x0143,  // ..., predictor, colour map, tiles
      0x0144, 0x0145, 0x014A, 0x0152, 0x0153, 0x0154, 0x0155,  // ..., sub-IFDs, sample format
      0x015B, 0x0200, 0x0201, 0x0202, 0x0203, 0x0205, 0x0206,  // JPEG tables and old JPEG
      0x0207, 0x0208, 0x0209, 0x0211, 0x0212, 0x0213, 0x0214,  // ..., YCbCr, reference levels
      0x828D, 0x828E,                                          // CFA pattern
      0x8769, 0x8825,                                          // sub-directory pointers
      0xC612, 0xC613, 0xC616, 0xC617, 0xC618, 0xC619, 0xC61A,  // raw layout, BlackLevel
      0xC61B, 0xC61C, 0xC61D,                                  // ..., WhiteLevel
  };
  return kTags.count(tag) != 0;
}

struct Entry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  Bytes value;  // little-endian
};
using Directory = std::map<std::uint16_t, Entry>;  // ascending tag order, as TIFF wants

void put16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
void put32(Bytes& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

Entry number(std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
  Entry e{tag, type, 1, {}};
  type == kShort ? put16(e.value, value) : put32(e.value, value);
  return e;
}

// The stored form of a tag: TIFF types 1 to 12 only (a directory-typed tag is a pointer).
bool copy_entry(const Exiv2::Exifdatum& datum, Directory& into) {
  const auto type = static_cast<std::uint16_t>(datum.typeId());
  if (type < 1 || type > 12) return false;
  Entry e{datum.tag(), type, static_cast<std::uint32_t>(datum.count()), {}};
  e.value.resize(static_cast<std::size_t>(datum.size()));
  if (!e.value.empty()) datum.copy(e.value.data(), Exiv2::littleEndian);
  // An ASCII value's count is its byte count, terminating NUL included.
  if (type == 2) e.count = static_cast<std::uint32_t>(e.value.size());
  into[e.tag] = std::move(e);
  return true;
}

std::size_t padded(std::size_t n) {
  return n + (n & 1U);
}

std::size_t directory_size(const Directory& d) {
  std::size_t size = 2 + 12 * d.size() + 4;
  for (const auto& [tag, e] : d)
    if (e.value.size() > 4) size += padded(e.value.size());
  return size;
}

// `out` starts at file offset `base`; out-of-line values follow the directory.
void append_directory(Bytes& out, std::size_t base, const Directory& d) {
  std::size_t data = base + out.size() + 2 + 12 * d.size() + 4;
  put16(out, static_cast<std::uint32_t>(d.size()));
  for (const auto& [tag, e] : d) {
    put16(out, e.tag);
    put16(out, e.type);
    put32(out, e.count);
    if (e.value.size() <= 4) {
      Bytes inline_value = e.value;
      inline_value.resize(4, 0);
      out.insert(out.end(), inline_value.begin(), inline_value.end());
    } else {
      put32(out, static_cast<std::uint32_t>(data));
      data += padded(e.value.size());
    }
  }
  put32(out, 0);  // no next directory
  for (const auto& [tag, e] : d) {
    if (e.value.size() <= 4) continue;
    out.insert(out.end(), e.value.begin(), e.value.end());
    if (e.value.size() & 1U) out.push_back(0);
  }
}

struct SourceTags {
  Directory ifd0, exif, gps;
};

SourceTags read_source_tags(const fs::path& source) {
  SourceTags tags;
  try {
    auto image = Exiv2::ImageFactory::open(source.string());
    image->readMetadata();
    for (const auto& datum : image->exifData()) {
      const std::string group = datum.groupName();
      if (group == "Image") {
        if (!describes_source_pixels(datum.tag())) copy_entry(datum, tags.ifd0);
      } else if (group == "Photo") {
        if (datum.tag() != kInteropPointer) copy_entry(datum, tags.exif);
      } else if (group == "GPSInfo") {
        copy_entry(datum, tags.gps);
      }
    }
  } catch (const Exiv2::AnyError& e) {
    throw Error(Message(MessageId::sif_source_tags_unreadable, source, e.what()));
  }
  return tags;
}

void write_file(const fs::path& path, const Bytes& header_and_pixels, const Bytes& directories) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  auto fail = [&](int code) {
    if (fd >= 0) ::close(fd);
    throw Error(Message(MessageId::file_not_written, path,
                        std::error_code(code, std::generic_category()).message()));
  };
  if (fd < 0) fail(errno);
  for (const Bytes* part : {&header_and_pixels, &directories}) {
    const std::uint8_t* data = part->data();
    std::size_t left = part->size();
    while (left > 0) {
      const ssize_t n = ::write(fd, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail(n < 0 ? errno : ENOSPC);
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  if (::close(fd) != 0)
    throw Error(Message(MessageId::file_not_written, path, std::strerror(errno)));
}

}  // namespace

void write_sif_image(const fs::path& path, const cv::Mat& sif, const fs::path& source) {
  if (sif.type() != CV_32FC1 || sif.empty())
    throw Error(Message(MessageId::sif_not_one_plane, path));
  std::error_code ec;
  if (!fs::exists(source, ec)) {
    throw Error(Message(MessageId::sif_source_missing, source));
  }
  SourceTags tags = read_source_tags(source);

  const auto rows = static_cast<std::uint32_t>(sif.rows);
  const auto cols = static_cast<std::uint32_t>(sif.cols);
  const std::size_t pixel_bytes = std::size_t{rows} * cols * 4;
  constexpr std::uint32_t kPixelsAt = 8;

  Directory& ifd0 = tags.ifd0;
  ifd0[kImageWidth] = number(kImageWidth, kLong, cols);
  ifd0[kImageLength] = number(kImageLength, kLong, rows);
  ifd0[kBitsPerSample] = number(kBitsPerSample, kShort, 32);
  ifd0[kCompression] = number(kCompression, kShort, 1);           // none
  ifd0[kPhotometric] = number(kPhotometric, kShort, 1);           // black is zero
  ifd0[kStripOffsets] = number(kStripOffsets, kLong, kPixelsAt);  // one strip
  ifd0[kSamplesPerPixel] = number(kSamplesPerPixel, kShort, 1);
  ifd0[kRowsPerStrip] = number(kRowsPerStrip, kLong, rows);
  ifd0[kStripByteCounts] =
      number(kStripByteCounts, kLong, static_cast<std::uint32_t>(pixel_bytes));  // checked below
  ifd0[kPlanarConfiguration] = number(kPlanarConfiguration, kShort, 1);
  ifd0[kSampleFormat] = number(kSampleFormat, kShort, 3);  // IEEE float
  // Placeholders with their final size, so that the directory sizes are known before the offsets.
  if (!tags.exif.empty()) ifd0[kExifPointer] = number(kExifPointer, kLong, 0);
  if (!tags.gps.empty()) ifd0[kGpsPointer] = number(kGpsPointer, kLong, 0);

  const std::size_t ifd0_at = padded(kPixelsAt + pixel_bytes);
  const std::size_t exif_at = ifd0_at + directory_size(ifd0);
  const std::size_t gps_at = exif_at + (tags.exif.empty() ? 0 : directory_size(tags.exif));
  const std::size_t end = gps_at + (tags.gps.empty() ? 0 : directory_size(tags.gps));
  if (end > 0xFFFFFFFFu) throw Error(Message(MessageId::sif_too_large, path));
  if (!tags.exif.empty()) {
    ifd0[kExifPointer] = number(kExifPointer, kLong, static_cast<std::uint32_t>(exif_at));
  }
  if (!tags.gps.empty()) {
    ifd0[kGpsPointer] = number(kGpsPointer, kLong, static_cast<std::uint32_t>(gps_at));
  }

  Bytes head{'I', 'I'};
  put16(head, 42);
  put32(head, static_cast<std::uint32_t>(ifd0_at));
  head.reserve(ifd0_at);
  for (int r = 0; r < sif.rows; ++r) {
    const float* row = sif.ptr<float>(r);
    for (int c = 0; c < sif.cols; ++c) {
      std::uint32_t bits;
      std::memcpy(&bits, &row[c], sizeof bits);
      put32(head, bits);
    }
  }
  head.resize(ifd0_at, 0);

  Bytes directories;
  append_directory(directories, ifd0_at, ifd0);
  if (!tags.exif.empty()) append_directory(directories, ifd0_at, tags.exif);
  if (!tags.gps.empty()) append_directory(directories, ifd0_at, tags.gps);
  write_file(path, head, directories);
}

}  // namespace radcal
