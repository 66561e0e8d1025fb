#include "products/exiftool_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "common/stop_request.hpp"
#include "common/utf8_text.hpp"

namespace radcal {

namespace {

using Clock = std::chrono::steady_clock;

// How long a process asked to finish (or found to have closed its output) may take to end
// before it is ended, and how often a wait looks at the time limit and at a stop request.
constexpr std::chrono::milliseconds kFinishGrace{2000};
constexpr std::chrono::milliseconds kWaitSlice{100};
// How much of what a lost process printed its message quotes: the end, where the complaint is.
constexpr std::size_t kPrintedShown = 300;

void write_all(int fd, std::string_view data, const fs::path& program) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(Message(MessageId::exiftool_send_failed, program, std::strerror(errno)));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string seconds_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Whether the child has ended, without reaping it: until it is reaped its process id cannot be
// taken by another process, so its group can still be signalled safely.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Appends what is left to read on `fd` without waiting for more.
void drain(int fd, std::string& text) {
  if (fd < 0) return;
  char buffer[4096];
  pollfd ready{fd, POLLIN, 0};
  while (::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN)) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string end_text(int status) {
  if (WIFSIGNALED(status)) {
    const int signal_number = WTERMSIG(status);
    const char* name = ::sigabbrev_np(signal_number);
    return "killed by signal " + std::to_string(signal_number) +
           (name ? std::string(" (SIG") + name + ")" : std::string());
  }
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "wait status " + std::to_string(status);
}

// What a process printed (its complaints first) as one line that any terminal, log or JSON
// writer takes, cut to its last kPrintedShown characters.
std::string printed_text(const std::string& out, const std::string& err) {
  std::string joined;
  for (const std::string* part : {&err, &out}) {
    for (char c : *part) {
      const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
      if (!blank) {
        joined += c;
      } else if (!joined.empty() && joined.back() != ' ') {
        joined += ' ';
      }
    }
    if (!joined.empty() && joined.back() != ' ') joined += ' ';
  }
  while (!joined.empty() && joined.back() == ' ') joined.pop_back();
  const std::string text = terminal_text(joined);
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    i += std::max<std::size_t>(1, decode_utf8(text, i).length);
  }
  if (starts.size() <= kPrintedShown) return text;
  return "..." + text.substr(starts[starts.size() - kPrintedShown]);
}

// The watchdog: the first member of the group, forked without exec, so only async-signal-safe
// calls. It holds nothing but the read end of a pipe whose write end only the program holds; when
// the program ends, however it ends, the pipe gives end of file and the watchdog ends the group,
// itself included.
[[noreturn]] void watch_group(int read_end, int highest_fd) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &action, nullptr);
  // A hang-up or a key at the terminal ends the program in its own way; the watchdog waits.
  action.sa_handler = SIG_IGN;
  for (const int s : {SIGHUP, SIGINT, SIGQUIT}) ::sigaction(s, &action, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::setpgid(0, 0);
  if (read_end != STDIN_FILENO) ::dup2(read_end, STDIN_FILENO);
  if (::close_range(1, ~0U, 0) != 0) {
    for (int fd = 1; fd <= highest_fd; ++fd) ::close(fd);
  }
  char byte;
  while (true) {
    const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  ::kill(0, SIGKILL);
  ::_exit(0);
}

}  // namespace

std::optional<std::string> argument_refusal(const std::string& arg) {
  if (arg.find_first_of("\n\r") != std::string::npos) return "it holds a line break";
  if (arg.find('\0') != std::string::npos) return "it holds a NUL byte";
  if (arg.empty()) return "it is empty";
  if (arg[0] == ' ' || arg[0] == '\t') return "it starts with a blank";
  if (arg[0] == '#') return "it starts with '#'";
  return std::nullopt;
}

ExifToolProcess::ExifToolProcess(const fs::path& program, const std::optional<fs::path>& config,
                                 const std::vector<std::string>& common_args,
                                 std::chrono::milliseconds time_limit)
    : program_(program), time_limit_(time_limit) {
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

  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The watchdog first, so that no moment passes in which ExifTool runs unwatched.
  int watch_pipe[2];
  if (::pipe2(watch_pipe, O_CLOEXEC) != 0) {
    throw Error(Message(MessageId::exiftool_pipes_failed, program, std::strerror(errno)));
  }
  rlimit files{};
  const int highest_fd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                             ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20))
                             : 1 << 16;
  const pid_t watchdog = ::fork();
  if (watchdog < 0) {
    const int code = errno;
    ::close(watch_pipe[0]);
    ::close(watch_pipe[1]);
    throw Error(Message(MessageId::exiftool_fork_failed, program, std::strerror(code)));
  }
  if (watchdog == 0) watch_group(watch_pipe[0], highest_fd);
  // Also here, so that the group exists before ExifTool joins it.
  ::setpgid(watchdog, watchdog);
  ::close(watch_pipe[0]);
  group_ = watchdog;
  watchdog_pipe_ = watch_pipe[1];

  int in_pipe[2], out_pipe[2], err_pipe[2], exec_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0 || ::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    const int code = errno;
    end_now();
    throw Error(Message(MessageId::exiftool_pipes_failed, program, std::strerror(code)));
  }

  const pid_t parent = ::getpid();
  const pid_t group = group_;
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int code = errno;
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1],
                   exec_pipe[0], exec_pipe[1]})
      ::close(fd);
    end_now();
    throw Error(Message(MessageId::exiftool_fork_failed, program, std::strerror(code)));
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    if (::setpgid(0, group) == 0) {
#if defined(__linux__)
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The program may have died between fork and prctl.
      if (::getppid() != parent) ::_exit(127);
#endif
      ::dup2(in_pipe[0], STDIN_FILENO);
      ::dup2(out_pipe[1], STDOUT_FILENO);
      ::dup2(err_pipe[1], STDERR_FILENO);
      ::execvp(argv[0], argv.data());
    }
    // Tell the parent why the program did not start.
    const int code = errno;
    [[maybe_unused]] auto ignored = ::write(exec_pipe[1], &code, sizeof code);
    ::_exit(127);
  }
  ::setpgid(pid, group);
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
    end_now();
    throw Error(Message(MessageId::exiftool_exec_failed, program, std::strerror(exec_errno)));
  }
  // A dead child must surface as an error on write, not kill the program.
  ::signal(SIGPIPE, SIG_IGN);
}

ExifToolProcess::~ExifToolProcess() {
  finish();
}

void ExifToolProcess::finish() {
  if (pid_ <= 0) return;
  if (to_child_ >= 0) {
    try {
      write_all(to_child_, "-stay_open\nFalse\n", program_);
    } catch (const Error&) {
      // The process is gone already; nothing to ask.
    }
  }
  const auto deadline = Clock::now() + kFinishGrace;
  while (!has_ended(pid_) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  end_now();
}

int ExifToolProcess::end_now() {
  for (int* fd : {&to_child_, &from_child_, &errors_from_child_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  // The whole group: a wrapper script's own children and the watchdog go with it. The process
  // and the watchdog are reaped only after that, so the group's id cannot have been taken.
  if (group_ > 0) ::kill(-group_, SIGKILL);
  int status = 0;
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (group_ > 0) {
    int ignored = 0;
    while (::waitpid(group_, &ignored, 0) < 0 && errno == EINTR) {
    }
    group_ = -1;
  }
  // Closed last: the watchdog, gone now, must not take its end for the program's.
  if (watchdog_pipe_ >= 0) ::close(watchdog_pipe_);
  watchdog_pipe_ = -1;
  return status;
}

void ExifToolProcess::lost(MessageId id, const std::string& detail, std::string out,
                           std::string err, bool ending) {
  // A process that closed its side is normally on its way out: its own exit status or signal is
  // then what the message tells, not the kill that ends the group.
  if (ending) {
    const auto deadline = Clock::now() + kFinishGrace;
    while (!has_ended(pid_) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  const bool ended_by_itself = has_ended(pid_);
  drain(from_child_, out);
  drain(errors_from_child_, err);
  const int status = end_now();
  std::string told = detail;
  told += (told.empty() ? "" : "; ") +
          (ended_by_itself ? end_text(status) : std::string("ended while still running"));
  if (const std::string printed = printed_text(out, err); !printed.empty())
    told += "; it printed: " + printed;
  throw ExifToolLost(Message(id, program_, told));
}

void ExifToolProcess::read_until(const std::string& out_marker, std::string& out,
                                 const std::string& err_marker, std::string& err) {
  const auto deadline = Clock::now() + time_limit_;
  char buffer[4096];
  // Both streams end with a marker of this command, so nothing of it is left for the next one.
  while (out.find(out_marker) == std::string::npos || err.find(err_marker) == std::string::npos) {
    if (const int signal_number = stop_signal(); signal_number != 0) {
      end_now();
      throw StopRequested(signal_number);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      end_now();
      throw ExifToolTimeout(
          Message(MessageId::exiftool_timed_out, program_, seconds_text(time_limit_)));
    }
    pollfd fds[2] = {{from_child_, POLLIN, 0}, {errors_from_child_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(std::min(left, kWaitSlice).count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      lost(MessageId::exiftool_connection_lost, std::strerror(errno), out, err, false);
    }
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        lost(MessageId::exiftool_ended, {}, out, err, true);
      }
    }
  }
}

ExifToolResult ExifToolProcess::execute(const std::vector<std::string>& args) {
  if (pid_ <= 0) throw ExifToolLost(Message(MessageId::exiftool_not_running, program_));
  for (const auto& arg : args) {
    if (const auto refusal = argument_refusal(arg)) {
      throw Error(Message(MessageId::exiftool_argument_rejected, program_,
                          "\"" + terminal_text(arg) + "\" (" + *refusal + ")"));
    }
  }

  const int id = ++sequence_;
  const std::string status_marker = "{status" + std::to_string(id) + "=";
  const std::string end_marker = "{end" + std::to_string(id) + "}";
  std::string command;
  for (const auto& arg : args) command += arg + "\n";
  // The exit status of this one command, printed after it is processed, before {readyN}.
  command += "-echo3\n" + status_marker + "${status}}\n";
  command += "-echo4\n" + end_marker + "\n";
  command += "-execute" + std::to_string(id) + "\n";
  try {
    write_all(to_child_, command, program_);
  } catch (const Error& e) {
    lost(MessageId::exiftool_send_failed, e.message() ? e.message()->detail : e.reason(), {}, {},
         true);
  }

  ExifToolResult result;
  const std::string ready = "{ready" + std::to_string(id) + "}";
  std::string out;
  read_until(ready, out, end_marker, result.errors);
  out.erase(out.find(ready));
  result.errors.erase(result.errors.find(end_marker));

  const auto at = out.rfind(status_marker);
  // An answer without its status cannot be trusted to belong to this command.
  if (at == std::string::npos) lost(MessageId::exiftool_no_status, {}, out, result.errors, false);
  result.status = std::atoi(out.c_str() + at + status_marker.size());
  result.output = out.substr(0, at);
  return result;
}

}  // namespace radcal
