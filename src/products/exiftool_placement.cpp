#include "products/exiftool_placement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "common/pending_file.hpp"
#include "common/temporary_directory.hpp"

namespace radcal {

extern const unsigned char kExifToolConfigBytes[];
extern const std::size_t kExifToolConfigBytes_size;

namespace {

constexpr mode_t kWrittenByOthers = S_IWGRP | S_IWOTH;

std::string system_message(int code) {
  return std::error_code(code, std::generic_category()).message();
}

// Why the entry at `path` could hold something another user wrote, or none when it cannot.
std::optional<std::string> untrusted_because(const fs::path& path, bool folder) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "cannot be examined: " + system_message(errno);
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return folder ? "is not a folder" : "is not a regular file";
  }
  if (st.st_uid != ::getuid() && st.st_uid != 0) return "belongs to another user";
  if (st.st_mode & kWrittenByOthers) return "can be written by other users";
  return std::nullopt;
}

std::optional<std::string> untrusted_file_because(const fs::path& file) {
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  if (auto why = untrusted_because(folder, true))
    return "its folder " + folder.string() + " " + *why;
  return untrusted_because(file, false);
}

// A folder only this user can enter: created by us with mode 0700, or found so.
bool is_private_folder(const fs::path& folder) {
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

// The built-in configuration, written under a temporary name and renamed into place, so that
// ExifTool never reads a half-written one.
void write_config(const fs::path& path) {
  PendingFile pending(path);
  const int fd = ::open(pending.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) throw Error(Message(MessageId::file_not_written, path, system_message(errno)));
  const auto* data = kExifToolConfigBytes;
  std::size_t left = kExifToolConfigBytes_size;
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = errno;
      ::close(fd);
      throw Error(Message(MessageId::file_not_written, path, system_message(code)));
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // Readable by anyone, writable by us only, whatever the umask.
  const bool ok = ::fchmod(fd, 0644) == 0;
  ::close(fd);
  if (!ok) throw Error(Message(MessageId::file_not_written, path, system_message(errno)));
  pending.commit();
}

// "radcal-UID" under the temporary directory when it is ours and private; else a private folder
// "radcal-UID-XXXXXX" of ours (found from an earlier run or made now).
fs::path private_folder() {
  const fs::path temp = temporary_directory();
  const std::string name = "radcal-" + std::to_string(::getuid());
  const fs::path usual = temp / name;
  // An existing one is examined like a new one: someone else may have made it first.
  ::mkdir(usual.c_str(), 0700);
  if (is_private_folder(usual)) return usual;
  std::error_code ec;
  for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.size() == name.size() + 7 && entry.starts_with(name + "-") &&
        is_private_folder(it->path())) {
      return it->path();
    }
  }
  std::string pattern = (temp / (name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw Error(Message(MessageId::exiftool_config_folder_failed, temp, system_message(errno)));
  }
  return pattern;
}

}  // namespace

void check_trusted_file(const fs::path& file) {
  if (auto why = untrusted_file_because(file)) {
    throw Error(Message(MessageId::exiftool_config_untrusted, file, *why));
  }
}

fs::path program_directory() {
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

ExifToolLocations place_exiftool(const fs::path& program_dir) {
  ExifToolLocations where;
  const auto packaged = program_dir / "exiftool";
  if (::access(packaged.c_str(), X_OK) == 0 && !untrusted_file_because(packaged)) {
    where.exiftool_path = packaged;
  }

  const fs::path beside = program_dir / "exiftool_config";
  std::error_code ec;
  if (!untrusted_because(program_dir, true)) {
    if (!fs::exists(beside, ec) && ::access(program_dir.c_str(), W_OK) == 0) {
      try {
        write_config(beside);
      } catch (const Error&) {
        // The folder refused it after all; the private folder below serves.
      }
    }
    if (!untrusted_file_because(beside)) {
      where.config_path = beside;
      return where;
    }
  }

  // An installed program finds the packaged copy under its prefix, where only root writes.
  const fs::path packaged_config =
      program_dir.parent_path() / "share" / "radcal" / "exiftool_config";
  if (!untrusted_file_because(packaged_config)) {
    where.config_path = packaged_config;
    return where;
  }

  // Rewritten on every run: the folder is ours alone, so the copy is exactly the built-in one.
  where.config_path = private_folder() / "exiftool_config";
  write_config(where.config_path);
  check_trusted_file(where.config_path);
  return where;
}

}  // namespace radcal
