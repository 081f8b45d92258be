#include "net/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/run_guarded.h"
#include "net/machine_facts.h"

extern char** environ;

namespace router::net {
namespace {

std::atomic<int> g_start_fault{0};

// Everything a start needs, prepared before fork: the child may only make
// async-signal-safe calls, so it must not allocate or build strings.
struct LaunchPlan {
  std::string program;
  std::vector<std::string> argument_texts;
  std::vector<std::string> environment_texts;
  std::vector<char*> argv;
  std::vector<char*> envp;
  int input_fd = -1;   // onto standard input; -1 keeps this process's
  int output_fd = -1;  // onto standard output and error; -1 keeps this process's
  bool tied_to_parent = false;
  pid_t parent_pid = 0;
  long descriptor_limit = 0;  // for closing descriptors where close_range is missing
};

struct LaunchResult {
  pid_t pid = -1;
  int error_number = 0;
};

LaunchPlan MakePlan(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    const EnvironmentAdditions& additions) {
  LaunchPlan plan;
  plan.program = program.string();
  plan.argument_texts.reserve(arguments.size() + 1);
  plan.argument_texts.push_back(plan.program);
  plan.argument_texts.insert(plan.argument_texts.end(), arguments.begin(), arguments.end());

  // This process's environment minus the variables the additions replace.
  // No program changes its environment after start, so reading it is safe.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    const bool replaced = std::any_of(additions.begin(), additions.end(),
                                      [&](const auto& addition) { return addition.first == name; });
    if (!replaced) plan.environment_texts.emplace_back(text);
  }
  for (const auto& [name, value] : additions) plan.environment_texts.push_back(name + "=" + value);

  for (std::string& text : plan.argument_texts) plan.argv.push_back(text.data());
  plan.argv.push_back(nullptr);
  for (std::string& text : plan.environment_texts) plan.envp.push_back(text.data());
  plan.envp.push_back(nullptr);
  plan.parent_pid = ::getpid();
  plan.descriptor_limit = std::clamp(::sysconf(_SC_OPEN_MAX), 256L, 1L << 20);
  return plan;
}

void CloseQuietly(int fd) {
  if (fd >= 0) (void)::close(fd);
}

// Moves a descriptor above the standard three (keeping close-on-exec), so
// that the child's dup2 onto 0, 1 and 2 never lands on one of its sources.
int AboveStandard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  (void)::close(fd);
  return moved;
}

int OpenForChild(const std::filesystem::path& path, int flags) {
  return AboveStandard(::open(path.c_str(), flags | O_CLOEXEC, 0666));
}

int OpenLogForAppending(const std::filesystem::path& path) {
  return OpenForChild(path, O_WRONLY | O_APPEND | O_CREAT);
}

void CloseFrom(unsigned first, unsigned last, long limit) {
  if (first > last) return;
  if (::syscall(SYS_close_range, first, last, 0U) == 0) return;
  const long end = std::min<long>(limit, static_cast<long>(last) + 1);
  for (long fd = first; fd < end; ++fd) (void)::close(static_cast<int>(fd));
}

// The child between fork and exec: async-signal-safe calls only.
[[noreturn]] void BecomeProgram(const LaunchPlan& plan, int report_fd) {
  (void)::setpgid(0, 0);
  if (plan.tied_to_parent) {
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the death signal was armed.
    if (::getppid() != plan.parent_pid) ::_exit(127);
  }
  // The forking thread's blocked signals and this process's ignored SIGPIPE
  // would otherwise pass to the program.
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
  (void)::signal(SIGPIPE, SIG_DFL);
  if (plan.input_fd >= 0) (void)::dup2(plan.input_fd, 0);
  if (plan.output_fd >= 0) {
    (void)::dup2(plan.output_fd, 1);
    (void)::dup2(plan.output_fd, 2);
  }
  // Nothing of this process leaks into the program but the report pipe,
  // which closes itself at exec.
  const auto report = static_cast<unsigned>(report_fd);
  CloseFrom(3, report - 1, plan.descriptor_limit);
  CloseFrom(report + 1, ~0U, plan.descriptor_limit);
  ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
  const int error_number = errno;
  (void)!::write(report_fd, &error_number, sizeof error_number);
  ::_exit(127);
}

// Forks and execs. A close-on-exec pipe tells a program that could not be
// executed (its errno comes back) from one that runs (the pipe just closes).
LaunchResult ForkAndExec(const LaunchPlan& plan) noexcept {
  if (const int fault = g_start_fault.load(std::memory_order_relaxed); fault != 0) return {-1, fault};
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {-1, errno};
  report[0] = AboveStandard(report[0]);
  report[1] = AboveStandard(report[1]);
  if (report[0] < 0 || report[1] < 0) {
    const int error_number = errno;
    CloseQuietly(report[0]);
    CloseQuietly(report[1]);
    return {-1, error_number};
  }
  const pid_t pid = ::fork();
  if (pid == 0) BecomeProgram(plan, report[1]);
  const int fork_error = errno;
  (void)::close(report[1]);
  if (pid < 0) {
    (void)::close(report[0]);
    return {-1, fork_error};
  }
  // Also here, so that a kill of the group right after the start cannot
  // miss a child that has not yet made its own group.
  (void)::setpgid(pid, pid);
  int child_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  (void)::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {-1, child_error};
  }
  return {pid, 0};
}

// The death signal of a child follows the thread that forked it, not the
// process: children tied to this process are therefore forked by one thread
// that lives as long as the process.
class Spawner {
 public:
  Spawner() { std::thread([this] { Serve(); }).detach(); }

  LaunchResult Launch(const LaunchPlan& plan) {
    Request request;
    request.plan = &plan;
    std::unique_lock lock(mutex_);
    queue_.push_back(&request);
    wake_.notify_all();
    wake_.wait(lock, [&] { return request.done; });
    return request.result;
  }

 private:
  struct Request {
    const LaunchPlan* plan = nullptr;
    LaunchResult result;
    bool done = false;
  };

  void Serve() {
    // Children inherit the forking thread's affinity; this thread was made by
    // whichever thread started the first child, which may have been pinned.
    (void)UnpinCurrentThread();
    (void)RunGuarded([this] {
      std::unique_lock lock(mutex_);
      for (;;) {
        wake_.wait(lock, [&] { return !queue_.empty(); });
        Request* request = queue_.front();
        queue_.pop_front();
        lock.unlock();
        const LaunchResult result = ForkAndExec(*request->plan);
        lock.lock();
        request->result = result;
        request->done = true;
        wake_.notify_all();
      }
    });
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Request*> queue_;
};

Spawner& TheSpawner() {
  // Never destroyed: its thread serves until the process ends.
  static Spawner* spawner = new Spawner();
  return *spawner;
}

int OpenProcessDescriptor(pid_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, pid, 0U);
  return fd < 0 ? -1 : static_cast<int>(fd);
}

// Whether the child has ended, without reaping it: until it is reaped its
// id (and its process group's) cannot be given to another process.
bool Ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
  return info.si_pid != 0;
}

// Waits up to `timeout_ms` (negative: without limit) for the child's end.
bool WaitForEnd(pid_t pid, int process_fd, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    if (Ended(pid)) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (timeout_ms >= 0 && left <= 0) return false;
    if (process_fd >= 0) {
      pollfd watch{process_fd, POLLIN, 0};
      (void)::poll(&watch, 1, timeout_ms < 0 ? -1 : static_cast<int>(left));
    } else {
      // Without a process descriptor: look again every 20 ms.
      const long step = timeout_ms < 0 ? 20 : std::min<long>(20, left);
      std::this_thread::sleep_for(std::chrono::milliseconds(step));
    }
  }
}

std::int32_t ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kNotStarted;
}

// Reaps an ended child; its exit code.
std::int32_t Reap(pid_t pid) {
  int status = 0;
  pid_t got = 0;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  return got == pid ? ExitCode(status) : kNotStarted;
}

void KillGroup(pid_t pid) {
  if (::kill(-pid, SIGKILL) != 0) (void)::kill(pid, SIGKILL);
}

}  // namespace

std::string CommandLine(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  const auto quote = [](std::string_view text) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : text) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Backslashes count only before a double quote, where each must be
      // doubled and the quote itself escaped.
      out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
      out += c;
      backslashes = 0;
    }
    out.append(2 * backslashes, '\\');  // the closing quote follows them
    out += '"';
    return out;
  };
  std::string line = quote(program.string());
  for (const std::string& argument : arguments) {
    line += ' ';
    line += quote(argument);
  }
  return line;
}

std::int32_t RunProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                        const std::filesystem::path& log_path, const std::atomic<bool>* stop,
                        const EnvironmentAdditions& environment) {
  LaunchPlan plan = MakePlan(program, arguments, environment);
  if (!log_path.empty()) plan.output_fd = OpenLogForAppending(log_path);
  const LaunchResult launched = ForkAndExec(plan);
  CloseQuietly(plan.output_fd);
  if (launched.pid < 0) return kNotStarted;

  const pid_t pid = launched.pid;
  const int process_fd = OpenProcessDescriptor(pid);
  bool stopped = false;
  while (!WaitForEnd(pid, process_fd, 250)) {
    if (stop != nullptr && stop->load()) {
      KillGroup(pid);
      (void)WaitForEnd(pid, process_fd, 10000);
      stopped = true;
      break;
    }
  }
  const std::int32_t code = Ended(pid) ? Reap(pid) : kNotStarted;
  CloseQuietly(process_fd);
  return stopped ? kStoppedByFlag : code;
}

std::int32_t RunProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  return RunProcess(program, arguments, {}, nullptr);
}

namespace {

// Hands what the pipe holds now to the receiver; false once the pipe has
// ended (every writer closed it) or failed.
bool DrainPipe(int fd, const OutputReceiver& output) {
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      output(std::string_view(buffer, static_cast<std::size_t>(got)));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

}  // namespace

std::int32_t RunTiedProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                            const OutputReceiver& output, const std::atomic<bool>* stop, const SignalSource& signals) {
  LaunchPlan plan = MakePlan(program, arguments, {});
  plan.tied_to_parent = true;
  int read_fd = -1;
  if (output) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      read_fd = AboveStandard(ends[0]);
      plan.output_fd = AboveStandard(ends[1]);
      if (read_fd >= 0) (void)::fcntl(read_fd, F_SETFL, ::fcntl(read_fd, F_GETFL) | O_NONBLOCK);
    }
    if (read_fd < 0 || plan.output_fd < 0) {
      CloseQuietly(read_fd);
      CloseQuietly(plan.output_fd);
      return kNotStarted;
    }
  }
  const LaunchResult launched = TheSpawner().Launch(plan);
  CloseQuietly(plan.output_fd);
  if (launched.pid < 0) {
    CloseQuietly(read_fd);
    return kNotStarted;
  }
  const pid_t pid = launched.pid;
  const int process_fd = OpenProcessDescriptor(pid);
  bool stopped = false;
  for (;;) {
    if (Ended(pid)) break;
    if (stop != nullptr && stop->load()) {
      KillGroup(pid);
      (void)WaitForEnd(pid, process_fd, 10000);
      stopped = true;
      break;
    }
    if (signals) {
      if (const int signal_number = signals(); signal_number > 0) (void)::kill(pid, signal_number);
    }
    pollfd watch[2];
    nfds_t count = 0;
    if (process_fd >= 0) watch[count++] = pollfd{process_fd, POLLIN, 0};
    if (read_fd >= 0) watch[count++] = pollfd{read_fd, POLLIN, 0};
    // Without a process descriptor the end is looked for every 20 ms.
    (void)::poll(watch, count, process_fd >= 0 ? 250 : 20);
    if (read_fd >= 0 && !DrainPipe(read_fd, output)) {
      CloseQuietly(read_fd);
      read_fd = -1;
    }
  }
  // What the child wrote before its end; a grandchild that keeps the pipe
  // open is not waited for.
  if (read_fd >= 0) (void)DrainPipe(read_fd, output);
  CloseQuietly(read_fd);
  const std::int32_t code = Ended(pid) ? Reap(pid) : kNotStarted;
  CloseQuietly(process_fd);
  return stopped ? kStoppedByFlag : code;
}

bool ChildProcess::Start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& log_path, std::string* error,
                         const EnvironmentAdditions& environment) {
  if (pid != 0) {
    if (error != nullptr) *error = "already started";
    return false;
  }
  LaunchPlan plan = MakePlan(program, arguments, environment);
  plan.tied_to_parent = true;
  plan.output_fd = log_path.empty() ? OpenForChild("/dev/null", O_WRONLY) : OpenLogForAppending(log_path);
  // Without its output file the child keeps this process's standard handles.
  if (plan.output_fd >= 0) plan.input_fd = OpenForChild("/dev/null", O_RDONLY);
  const LaunchResult launched = TheSpawner().Launch(plan);
  CloseQuietly(plan.output_fd);
  CloseQuietly(plan.input_fd);
  if (launched.pid < 0) {
    if (error != nullptr) {
      *error = "could not start " + program.string() + " (error " + std::to_string(launched.error_number) + ")";
    }
    return false;
  }
  pid = launched.pid;
  process = OpenProcessDescriptor(launched.pid);
  return true;
}

bool ChildProcess::Running() const { return pid != 0 && !Ended(static_cast<pid_t>(pid)); }

void ChildProcess::Stop(std::int32_t wait_ms) {
  if (pid == 0) return;
  const auto child = static_cast<pid_t>(pid);
  // The child is not reaped yet, so its group id still names its group.
  KillGroup(child);
  if (WaitForEnd(child, process, std::max<std::int32_t>(wait_ms, 0))) (void)Reap(child);
  CloseQuietly(process);
  pid = 0;
  process = -1;
}

ChildProcess::~ChildProcess() { Stop(2000); }

bool ProcessAlive(std::int64_t pid) {
  // kill() reads 0 and negative ids as process groups.
  if (pid <= 0 || pid > INT_MAX) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

void SetProcessStartFaultForTesting(int error_number) {
  g_start_fault.store(error_number, std::memory_order_relaxed);
}

}  // namespace router::net
