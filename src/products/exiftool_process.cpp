#include "products/exiftool_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "common/error.hpp"
#include "common/utf8_text.hpp"

namespace radcal {

namespace {

void write_all(int fd, std::string_view data, const fs::path& program) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(program, std::string("cannot send a command: ") + std::strerror(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// An argument file line loses leading white space and may be taken as a comment, so such values
// cannot be passed as they are either.
void check_argument(const std::string& arg, const fs::path& program) {
  if (const std::string fault = argument_text_fault(arg); !fault.empty()) {
    throw Error(program, "refused the argument \"" + terminal_text(arg) + "\": " + fault);
  }
  if (arg.empty() || arg[0] == ' ' || arg[0] == '\t' || arg[0] == '#') {
    throw Error(program, "refused an argument that starts with a blank or '#': \"" +
                             terminal_text(arg) + "\"");
  }
}

}  // namespace

std::string argument_text_fault(const std::string& text) {
  if (text.find_first_of(std::string("\n\r", 2)) != std::string::npos) {
    return "it holds a line break, which would split it into two arguments";
  }
  if (text.find('\0') != std::string::npos) return "it holds a NUL byte, which ends an argument";
  return {};
}

ExifToolProcess::ExifToolProcess(const fs::path& program, const std::optional<fs::path>& config,
                                 const std::vector<std::string>& common_args)
    : program_(program) {
  std::vector<std::string> argv_text{program.string()};
  if (config) {
    argv_text.push_back("-config");
    argv_text.push_back(config->string());
  }
  for (const char* a : {"-stay_open", "True", "-@", "-"}) argv_text.emplace_back(a);
  if (!common_args.empty()) {
    argv_text.emplace_back("-common_args");
    argv_text.insert(argv_text.end(), common_args.begin(), common_args.end());
  }

  int in_pipe[2], out_pipe[2], err_pipe[2], exec_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0 || ::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    throw Error(program, std::string("cannot create pipes: ") + std::strerror(errno));
  }

  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw Error(program, std::string("cannot start: ") + std::strerror(errno));
  if (pid == 0) {
    ::dup2(in_pipe[0], STDIN_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    ::execvp(argv[0], argv.data());
    // Tell the parent why the program did not start.
    const int code = errno;
    [[maybe_unused]] auto ignored = ::write(exec_pipe[1], &code, sizeof code);
    ::_exit(127);
  }
  pid_ = pid;
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(exec_pipe[1]);
  to_child_ = in_pipe[1];
  from_child_ = out_pipe[0];
  errors_from_child_ = err_pipe[0];

  int exec_errno = 0;
  ssize_t n;
  do {
    n = ::read(exec_pipe[0], &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  ::close(exec_pipe[0]);
  if (n == sizeof exec_errno) {
    close();
    throw Error(program, std::string("cannot start ExifTool: ") + std::strerror(exec_errno));
  }
  // A dead child must surface as an error on write, not kill the program.
  ::signal(SIGPIPE, SIG_IGN);
}

ExifToolProcess::~ExifToolProcess() {
  if (pid_ > 0 && to_child_ >= 0) {
    try {
      write_all(to_child_, "-stay_open\nFalse\n", program_);
    } catch (const Error&) {
      // The process is gone already; nothing to shut down.
    }
  }
  close();
}

void ExifToolProcess::close() {
  for (int* fd : {&to_child_, &from_child_, &errors_from_child_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

void ExifToolProcess::read_until(const std::string& out_marker, std::string& out,
                                 const std::string& err_marker, std::string& err) {
  char buffer[4096];
  // Both streams end with a marker of this command, so nothing of it is left for the next one.
  while (out.find(out_marker) == std::string::npos || err.find(err_marker) == std::string::npos) {
    pollfd fds[2] = {{from_child_, POLLIN, 0}, {errors_from_child_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw Error(program_,
                  std::string("lost the connection to ExifTool: ") + std::strerror(errno));
    }
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        throw Error(program_, "ExifTool ended unexpectedly: " + err);
      }
    }
  }
}

ExifToolResult ExifToolProcess::execute(const std::vector<std::string>& args) {
  if (pid_ <= 0) throw Error(program_, "ExifTool is not running");
  for (const auto& arg : args) check_argument(arg, program_);

  const int id = ++sequence_;
  const std::string status_marker = "{status" + std::to_string(id) + "=";
  const std::string end_marker = "{end" + std::to_string(id) + "}";
  std::string command;
  for (const auto& arg : args) command += arg + "\n";
  // The exit status of this one command, printed after it is processed, before {readyN}.
  command += "-echo3\n" + status_marker + "${status}}\n";
  command += "-echo4\n" + end_marker + "\n";
  command += "-execute" + std::to_string(id) + "\n";
  write_all(to_child_, command, program_);

  ExifToolResult result;
  const std::string ready = "{ready" + std::to_string(id) + "}";
  std::string out;
  read_until(ready, out, end_marker, result.errors);
  out.erase(out.find(ready));
  result.errors.erase(result.errors.find(end_marker));

  const auto at = out.rfind(status_marker);
  if (at == std::string::npos) throw Error(program_, "ExifTool reported no status: " + out);
  result.status = std::atoi(out.c_str() + at + status_marker.size());
  result.output = out.substr(0, at);
  return result;
}

}  // namespace radcal
