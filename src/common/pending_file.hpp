#pragma once
// A product is whole under its final name or absent. It is written (and tagged) under a
// temporary name in its own folder and takes its final name by one atomic rename when complete;
// a failure, an interrupt or any exception before that leaves only the temporary, which the
// destructor removes.

#include <filesystem>
#include <string>

namespace radcal {

namespace fs = std::filesystem;

class PendingFile {
 public:
  // Creates an empty temporary beside `final_path`. The temporary's name starts with "." and
  // never ends like a product's, so no listing of products picks it up. Throws Error naming
  // `final_path` when its folder does not take the file.
  explicit PendingFile(fs::path final_path);
  // Removes the temporary, and what ExifTool may have left beside it, unless committed.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Where the product is written until it is committed.
  const fs::path& path() const { return temporary_; }
  const fs::path& final_path() const { return final_; }

  // Flushes the temporary to disk and renames it to the final name, replacing a file there.
  // Throws Error naming the final path when either fails; the temporary is then removed.
  void commit();

 private:
  fs::path final_;
  fs::path temporary_;
  bool committed_ = false;
};

// Whether a file name is that of a temporary of a PendingFile (or ExifTool's copy of one).
bool is_pending_name(const std::string& file_name);

// Removes the temporaries in `folder` whose process has ended without committing them (a run
// killed outright or a lost machine); temporaries of processes still running are left alone.
// Never throws: a temporary that cannot be removed stays harmless, as no listing sees it.
void remove_abandoned_temporaries(const fs::path& folder);

}  // namespace radcal
