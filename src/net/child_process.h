#pragma once

// Starting other programs: a blocking run that can be stopped, a child tied
// to the life of this process, the liveness of a foreign process id.
//
// Programs are started with an argument array and never through a shell.
// Exit codes: a normal exit gives its code; death by signal N gives 128 + N,
// so a killed child never reads as a clean stop; -1 means the program was not
// started and -2 that RunProcess stopped it through its flag.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace router::net {

inline constexpr std::int32_t kNotStarted = -1;
inline constexpr std::int32_t kStoppedByFlag = -2;

// Variables a child gets on top of this process's environment; one that this
// process also has is replaced. Names hold no "=".
using EnvironmentAdditions = std::vector<std::pair<std::string, std::string>>;

// The program and its arguments as one Windows-style command-line text, each
// part in double quotes with backslashes doubled only before a quote: the
// form log lines show. Nothing is ever started from this text.
[[nodiscard]] std::string CommandLine(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Runs `program` with `arguments` and waits for its end. With a log path the
// child's standard output and error are appended to that file (created when
// missing); when it is empty or cannot be opened the child shares this
// process's standard handles. A set stop flag ends the child (and its process
// group) within about 250 ms and gives -2. The child outlives this process
// unless stopped.
[[nodiscard]] std::int32_t RunProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                      const std::filesystem::path& log_path, const std::atomic<bool>* stop,
                                      const EnvironmentAdditions& environment = {});
[[nodiscard]] std::int32_t RunProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Receives a child's standard output and error in the pieces they arrive in.
using OutputReceiver = std::function<void(std::string_view bytes)>;

// Asked while a tied child runs, about every 250 ms: a signal to send the
// child, or 0 for none.
using SignalSource = std::function<int()>;

// RunProcess for a child that must not outlive this process: started as
// ChildProcess starts its children, so it dies with this process however
// that ends. With a receiver, the child's standard output and error come
// through a pipe that is read while waiting and handed to it (so the caller
// decides where they go and how much is kept); without one the child shares
// this process's standard handles. The stop flag and the exit codes are as
// for RunProcess. With `signals`, each signal it gives is sent to the child
// itself (not its group), which ends in its own time.
[[nodiscard]] std::int32_t RunTiedProcess(const std::filesystem::path& program,
                                          const std::vector<std::string>& arguments, const OutputReceiver& output,
                                          const std::atomic<bool>* stop, const SignalSource& signals = {});

// One started child that dies with this process, however this process ends
// (a kill included). It runs in a process group of its own; Stop and the
// destructor kill the whole group. Owned by one thread.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the child, its output appended to `log_path`, or discarded when
  // the path is empty. False with "already started" when a child is held,
  // or "could not start " + path + " (error N)" when it cannot be started.
  [[nodiscard]] bool Start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::filesystem::path& log_path, std::string* error,
                           const EnvironmentAdditions& environment = {});

  // A child is held and has not ended.
  [[nodiscard]] bool Running() const;

  // Kills the child's process group at once, waits up to `wait_ms` (a
  // negative value counts as 0) for the child to end, and empties the object.
  void Stop(std::int32_t wait_ms);

  std::int64_t pid = 0;  // 0 when no child is held
  int process = -1;      // a descriptor of the child (pidfd); -1 when none or unavailable
};

// Whether a process with this id exists (a process of another user counts).
// Ids that cannot name one process (0 and below) are not alive.
[[nodiscard]] bool ProcessAlive(std::int64_t pid);

[[nodiscard]] std::uint32_t CurrentProcessId();

// Seam for tests: while `error_number` is not 0, every start fails before
// any process is made, as if the system had refused with that error.
void SetProcessStartFaultForTesting(int error_number);

}  // namespace router::net
