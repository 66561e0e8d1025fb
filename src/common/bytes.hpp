#pragma once
// Raw bytes as files and tags hold them.

#include <cstdint>
#include <vector>

namespace radcal {

using Bytes = std::vector<std::uint8_t>;

}  // namespace radcal
