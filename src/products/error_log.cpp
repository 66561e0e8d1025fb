#include "products/error_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string_view>
#include <system_error>

#include "common/error.hpp"
#include "common/messages.hpp"

namespace radcal {

namespace {

// What stands at the log's name instead of a file of its own, or empty when it is one.
std::string not_own_file(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  // A second name of the same file elsewhere would take every line written here.
  if (st.st_nlink > 1) return "a hard link, " + std::to_string(st.st_nlink) + " names";
  return {};
}

}  // namespace

void check_log_file(const std::filesystem::path& log_file) {
  struct stat st {};
  if (::lstat(log_file.c_str(), &st) != 0) return;  // made by the first line written
  if (S_ISLNK(st.st_mode))
    throw Error(Message(MessageId::log_not_regular_file, log_file, "a symbolic link"));
  if (const std::string refusal = not_own_file(st); !refusal.empty())
    throw Error(Message(MessageId::log_not_regular_file, log_file, refusal));
}

void write_to_log(const std::string& text, const std::filesystem::path& log_file) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S]", &local);
  const std::string line = std::string(stamp) + "  " + text + "\n";

  // The log accumulates over runs, so it is appended to rather than replaced; it is opened
  // without following a link and without waiting on a FIFO, and refused unless it is a file of
  // its own, so that a run into a shared folder writes nowhere else.
  const int fd =
      ::open(log_file.c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int code = errno;
    if (code == ELOOP)
      throw Error(Message(MessageId::log_not_regular_file, log_file, "a symbolic link"));
    if (code == ENXIO) throw Error(Message(MessageId::log_not_regular_file, log_file, "a FIFO"));
    if (code == EISDIR) throw Error(Message(MessageId::log_not_regular_file, log_file, "a folder"));
    throw Error(Message(MessageId::file_not_written, log_file,
                        std::error_code(code, std::generic_category()).message()));
  }
  struct stat st {};
  std::string refusal = ::fstat(fd, &st) != 0 ? "cannot be examined" : not_own_file(st);
  if (!refusal.empty()) {
    ::close(fd);
    throw Error(Message(MessageId::log_not_regular_file, log_file, refusal));
  }
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      ::close(fd);
      throw Error(Message(MessageId::file_write_failed, log_file));
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0) throw Error(Message(MessageId::file_write_failed, log_file));
}

}  // namespace radcal
