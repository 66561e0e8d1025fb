#pragma once
// A product is whole under its final name or absent. It is written (and tagged) under a
// temporary name in its own folder and takes its final name by one atomic rename when complete;
// a failure, an interrupt or any exception before that leaves only the temporary, which the
// destructor removes.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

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

  // Where the product is written until it is committed. A writer that can take bytes should use
  // write() instead: only the descriptor of the exclusive create is sure to be this file.
  const fs::path& path() const { return temporary_; }
  const fs::path& final_path() const { return final_; }

  // Appends `bytes` to the temporary, opened without following a link and only while it is still
  // the file created here, so that nothing put at its name since is written through. Throws
  // Error naming the final path.
  void write(std::string_view bytes);

  // Flushes the temporary to disk and renames it to the final name, replacing a file there (a
  // link there is replaced, never followed). Throws Error naming the final path when either
  // fails; the temporary is then removed.
  void commit();

 private:
  fs::path final_;
  fs::path temporary_;
  void open_for_writing();

  dev_t device_ = 0;  // identity of the file created here
  ino_t inode_ = 0;
  int fd_ = -1;  // open from the first write() to the commit
  bool committed_ = false;
};

// `bytes` as the whole file `final_path`, through a PendingFile.
void write_whole_file(const fs::path& final_path, std::string_view bytes);

// Whether a file name is that of a temporary of a PendingFile (or ExifTool's copy of one).
bool is_pending_name(const std::string& file_name);

// Removes the temporaries in `folder` whose process has ended without committing them (a run
// killed outright or a lost machine); temporaries of processes still running are left alone.
// Never throws: a temporary that cannot be removed stays harmless, as no listing sees it.
void remove_abandoned_temporaries(const fs::path& folder);

}  // namespace radcal
