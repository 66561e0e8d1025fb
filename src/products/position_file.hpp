#pragma once

#include <filesystem>

#include "capture/listing.hpp"

namespace radcal {

// Writes "gps.txt" into `folder`: one line per capture group (the first file of every
// channel_num files of the listing) with its SIF image name, longitude, latitude and altitude.
// Every group is read before the file is opened, so a failure leaves an earlier gps.txt as it was.
void write_POS_txt(const Listing& listing, int channel_num, const std::filesystem::path& folder);

}  // namespace radcal
