#pragma once
// Capture groups of files that need not exist, for tests of code that takes groups but reads no
// tag: the files by sensor in the order given, the prefix from the first, no tags.

#include <filesystem>
#include <vector>

#include "capture/capture_group.hpp"

namespace radcal::testing {

inline CaptureGroup unread_group(const std::vector<std::filesystem::path>& files, Mode mode,
                                 GroupKind kind = GroupKind::panel) {
  CaptureGroup g;
  g.kind = kind;
  g.mode = mode;
  g.prefix = capture_prefix(files.front());
  for (std::size_t s = 0; s < files.size() && s < g.sensor_files.size(); ++s)
    g.sensor_files[s] = files[s];
  g.dls_readings.assign(static_cast<std::size_t>(band_count(mode)), 0.0);
  return g;
}

// Consecutive runs of the mode's sensor count of `files`, each an unread group.
inline std::vector<CaptureGroup> unread_groups(const std::vector<std::filesystem::path>& files,
                                               Mode mode, GroupKind kind = GroupKind::panel) {
  std::vector<CaptureGroup> groups;
  for (const auto& group : capture_groups(files, mode))
    groups.push_back(unread_group(group, mode, kind));
  return groups;
}

}  // namespace radcal::testing
