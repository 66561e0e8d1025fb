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
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "fluorescence/sif.hpp"
#include "formats/tiff_directory.hpp"

namespace radcal {

namespace {

constexpr std::uint16_t kImageWidth = 0x0100, kImageLength = 0x0101, kBitsPerSample = 0x0102,
                        kCompression = 0x0103, kPhotometric = 0x0106, kStripOffsets = 0x0111,
                        kSamplesPerPixel = 0x0115, kRowsPerStrip = 0x0116,
                        kStripByteCounts = 0x0117, kPlanarConfiguration = 0x011C,
                        kSampleFormat = 0x0153, kExifPointer = 0x8769, kGpsPointer = 0x8825,
                        kInteropPointer = 0xA005, kGdalNoData = 42113;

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

// The stored form of a tag: TIFF types 1 to 12 only (a directory-typed tag is a pointer).
bool copy_entry(const Exiv2::Exifdatum& datum, TiffDirectory& into) {
  const auto type = static_cast<std::uint16_t>(datum.typeId());
  if (type < kTiffByte || type > kTiffDouble) return false;
  TiffEntry e{datum.tag(), type, static_cast<std::uint32_t>(datum.count()), {}};
  e.value.resize(static_cast<std::size_t>(datum.size()));
  if (!e.value.empty()) datum.copy(e.value.data(), Exiv2::littleEndian);
  // An ASCII value's count is its byte count, terminating NUL included.
  if (type == kTiffAscii) e.count = static_cast<std::uint32_t>(e.value.size());
  into.set(std::move(e));
  return true;
}

struct SourceTags {
  TiffDirectory ifd0, exif, gps;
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

void write_sif_image(const fs::path& path, const cv::Mat& sif, const fs::path& source,
                     const GroundControl& control) {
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
  constexpr std::uint32_t kPixelsAt = kTiffHeaderSize;

  TiffDirectory& ifd0 = tags.ifd0;
  ifd0.set(tiff_longs(kImageWidth, {cols}));
  ifd0.set(tiff_longs(kImageLength, {rows}));
  ifd0.set(tiff_shorts(kBitsPerSample, {32}));
  ifd0.set(tiff_shorts(kCompression, {1}));          // none
  ifd0.set(tiff_shorts(kPhotometric, {1}));          // black is zero
  ifd0.set(tiff_longs(kStripOffsets, {kPixelsAt}));  // one strip
  ifd0.set(tiff_shorts(kSamplesPerPixel, {1}));
  ifd0.set(tiff_longs(kRowsPerStrip, {rows}));
  ifd0.set(
      tiff_longs(kStripByteCounts, {static_cast<std::uint32_t>(pixel_bytes)}));  // checked below
  ifd0.set(tiff_shorts(kPlanarConfiguration, {1}));
  ifd0.set(tiff_shorts(kSampleFormat, {3}));  // IEEE float
  if (!control.empty()) {
    for (TiffEntry& e : geotiff_control_entries(control)) ifd0.set(std::move(e));
    ifd0.set(tiff_ascii(kGdalNoData, "nan"));
  }
  // Placeholders with their final size, so that the directory sizes are known before the offsets.
  if (!tags.exif.empty()) ifd0.set(tiff_longs(kExifPointer, {0}));
  if (!tags.gps.empty()) ifd0.set(tiff_longs(kGpsPointer, {0}));

  const std::size_t ifd0_at = kPixelsAt + pixel_bytes;  // 4-byte samples: on a word boundary
  const std::size_t exif_at = ifd0_at + ifd0.size();
  const std::size_t gps_at = exif_at + (tags.exif.empty() ? 0 : tags.exif.size());
  const std::size_t end = gps_at + (tags.gps.empty() ? 0 : tags.gps.size());
  if (end > kTiffMaxOffset) throw Error(Message(MessageId::sif_too_large, path));
  if (!tags.exif.empty()) {
    ifd0.set(tiff_longs(kExifPointer, {static_cast<std::uint32_t>(exif_at)}));
  }
  if (!tags.gps.empty()) {
    ifd0.set(tiff_longs(kGpsPointer, {static_cast<std::uint32_t>(gps_at)}));
  }

  Bytes head = tiff_header(static_cast<std::uint32_t>(ifd0_at));
  head.reserve(ifd0_at);
  for (int r = 0; r < sif.rows; ++r) {
    const float* row = sif.ptr<float>(r);
    for (int c = 0; c < sif.cols; ++c) {
      std::uint32_t bits;
      std::memcpy(&bits, &row[c], sizeof bits);
      put_le32(head, bits);
    }
  }
  head.resize(ifd0_at, 0);

  Bytes directories;
  for (const TiffDirectory* d : {&ifd0, &tags.exif, &tags.gps}) {
    if (!d->empty()) d->append_to(directories, ifd0_at + directories.size());
  }
  write_file(path, head, directories);
}

}  // namespace radcal
