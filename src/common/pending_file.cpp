#include "common/pending_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>

#include "common/error.hpp"
#include "common/messages.hpp"

namespace radcal {

namespace {

constexpr std::string_view kMarker = ".partial-";
// ExifTool writes a file it rewrites under this name first; killed half-way, it leaves it behind.
constexpr std::string_view kExifToolSuffix = "_exiftool_tmp";
constexpr int kRandomLength = 6;

std::string random_text() {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kAlphabet) - 2);
  std::string text;
  for (int i = 0; i < kRandomLength; ++i) text += kAlphabet[pick(generator)];
  return text;
}

std::string system_message(int code) {
  return std::error_code(code, std::generic_category()).message();
}

// The process id in a temporary's name, or 0 when the name is not one. Form: "." stem
// ".partial-" pid "-" six letters or digits, then the product's extension and whatever a writer
// adds to the name for its own temporary (ExifTool's "_exiftool_tmp", for one).
pid_t pending_owner(std::string_view name) {
  if (name.empty() || name.front() != '.') return 0;
  const auto marker = name.find(kMarker);
  if (marker == std::string_view::npos) return 0;
  std::string_view rest = name.substr(marker + kMarker.size());
  long pid = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (ec != std::errc() || pid <= 0) return 0;
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  if (rest.size() < 1 + kRandomLength || rest.front() != '-') return 0;
  for (std::size_t i = 1; i <= kRandomLength; ++i) {
    const char c = rest[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return 0;
  }
  return static_cast<pid_t>(pid);
}

}  // namespace

PendingFile::PendingFile(fs::path final_path) : final_(std::move(final_path)) {
  const std::string stem = final_.stem().string();
  const std::string extension = final_.extension().string();
  const std::string prefix = "." + stem + std::string(kMarker) + std::to_string(::getpid()) + "-";
  for (int attempt = 0;; ++attempt) {
    temporary_ = final_.parent_path() / (prefix + random_text() + extension);
    // Created here, exclusively, so that the name is this object's alone; the mode follows the
    // umask as any other product's.
    const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // Closed at once: a writer such as ExifTool replaces the file, and a descriptor held here
      // would keep the replaced one's space taken until the commit.
      struct stat st {};
      const bool known = ::fstat(fd, &st) == 0;
      ::close(fd);
      if (known) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
        return;
      }
      ::unlink(temporary_.c_str());
      errno = EIO;
    }
    if (errno != EEXIST || attempt > 100) {
      const int code = errno;
      temporary_.clear();
      throw Error(Message(MessageId::file_not_written, final_, system_message(code)));
    }
  }
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (committed_ || temporary_.empty()) return;
  std::error_code ignored;
  fs::remove(temporary_, ignored);
  fs::remove(fs::path(temporary_.string() + std::string(kExifToolSuffix)), ignored);
}

void PendingFile::open_for_writing() {
  // Never through a link, and only the file created here: whatever else has taken its name
  // since is refused.
  const int fd = ::open(temporary_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw Error(Message(MessageId::file_not_written, final_, system_message(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) {
    ::close(fd);
    throw Error(Message(MessageId::file_not_written, final_, "its temporary was replaced"));
  }
  fd_ = fd;
}

void PendingFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (fd_ < 0) open_for_writing();
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw Error(Message(MessageId::file_not_written, final_, system_message(errno)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void PendingFile::commit() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // On disk before the rename, so that a crash right after it cannot leave a hollow product
  // under the final name. Opened by name, since a writer such as ExifTool may have put a new
  // file in its place; never through a link.
  const int fd = ::open(temporary_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw Error(Message(MessageId::file_not_written, final_, system_message(errno)));
  const bool synced = ::fsync(fd) == 0;
  const int sync_error = errno;
  ::close(fd);
  if (!synced)
    throw Error(Message(MessageId::file_not_written, final_, system_message(sync_error)));

  if (::rename(temporary_.c_str(), final_.c_str()) != 0) {
    throw Error(Message(MessageId::file_not_placed, final_, system_message(errno)));
  }
  committed_ = true;
  const fs::path folder = final_.parent_path().empty() ? fs::path(".") : final_.parent_path();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    // Not every file system syncs a folder; the rename has happened either way.
    [[maybe_unused]] const int ignored = ::fsync(dir);
    ::close(dir);
  }
}

void write_whole_file(const fs::path& final_path, std::string_view bytes) {
  PendingFile file(final_path);
  file.write(bytes);
  file.commit();
}

bool is_pending_name(const std::string& file_name) {
  return pending_owner(file_name) != 0;
}

void remove_abandoned_temporaries(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const pid_t owner = pending_owner(it->path().filename().string());
    if (owner == 0) continue;
    // Only a process that no longer exists can never commit its file; a live one (or one of
    // another user, EPERM) is left alone.
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

}  // namespace radcal
