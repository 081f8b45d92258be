/*
 * Reads what the machine and this process have from Linux system calls and from small procfs,
 * sysfs and cgroup files, and pins, unpins or slows the calling thread. The processor mask taken
 * at start is the shared state: thread and core counts stay within it, and unpinning puts it back.
 * The parsers in the middle take text or a root folder as arguments, and the functions after them
 * supply the real paths. A fact that cannot be read comes back as an empty value, zero or a
 * cautious fallback count.
 */
#include "net/machine_facts.h"

#include <pthread.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>
#include <set>

#include "core/platform.h"

namespace router::net {
namespace {

constexpr std::uint64_t kMebibyte = std::uint64_t{1} << 20;
constexpr std::uint64_t kSmallFileLimit = 1 << 16;  // sysfs, procfs and cgroup files are tiny

// The processors this process may use, read once before any thread is
// pinned: unpinning restores it, and the machine facts count within it.
struct StartAffinity {
  cpu_set_t set{};
  // False when the mask could not be read; the thread and core counts then fall back to 1, and
  // unpinning does nothing.
  bool known = false;
};

// The function-local static is filled by the first call and is thread-safe, so it also works for a
// caller that runs during static initialization.
const StartAffinity& StartMask() {
  static const StartAffinity mask = [] {
    StartAffinity read;
    CPU_ZERO(&read.set);
    // Process id 0 means the calling thread, so a first call from a pinned thread would record its
    // narrowed mask as the whole.
    read.known = ::sched_getaffinity(0, sizeof read.set, &read.set) == 0;
    return read;
  }();
  return mask;
}

// Taken while the program starts, on its first thread.
[[maybe_unused]] const bool g_start_mask_taken = (StartMask(), true);

std::vector<std::uint32_t> AllowedProcessors() {
  std::vector<std::uint32_t> allowed;
  if (!StartMask().known) return allowed;
  for (std::uint32_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &StartMask().set)) allowed.push_back(cpu);
  }
  return allowed;
}

std::optional<std::string> ReadSmallFile(const std::filesystem::path& path) {
  platform::ReadResult read = platform::ReadFileUpTo(path, kSmallFileLimit);
  if (!read.Read()) return std::nullopt;
  return std::move(read.bytes);
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

// The number must fill the whole text: "12k", " 12", "-1" for an unsigned type and a value too
// large for Number all give nullopt.
template <typename Number>
std::optional<Number> WholeNumber(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The limit in one cgroup folder and in each folder above it up to `top`.
std::optional<std::uint64_t> TightestLimit(const std::filesystem::path& top, std::string_view cgroup_path,
                                           std::string_view file_name) {
  std::optional<std::uint64_t> tightest;
  // Joining an absolute path would replace `top`, so the leading slash goes. "/a/b" then reads
  // top/a/b, top/a and top in turn, because a limit on a parent group binds its children too.
  std::filesystem::path relative = std::filesystem::path(cgroup_path).relative_path();
  for (;;) {
    // A folder that cannot be read here is passed over, and the climb goes on to its parents.
    if (const auto text = ReadSmallFile(top / relative / file_name)) {
      // "max" (no limit) and anything else that is not a number count as none.
      if (const auto limit = WholeNumber<std::uint64_t>(Trimmed(*text))) {
        tightest = std::min(tightest.value_or(*limit), *limit);
      }
    }
    // Tested after the read, so that `top` itself is still looked at.
    if (relative.empty()) return tightest;
    relative = relative.parent_path();
  }
}

}  // namespace

namespace machine_detail {

// "0-2,8" gives 0, 1, 2, 8. Empty text is a valid empty list, while one malformed item, such as
// the empty one after the comma in "0,", voids the whole list.
std::optional<std::vector<std::uint32_t>> ParseCpuList(std::string_view text) {
  text = Trimmed(text);
  std::vector<std::uint32_t> numbers;
  if (text.empty()) return numbers;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::size_t dash = item.find('-');
    const auto first = WholeNumber<std::uint32_t>(item.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : WholeNumber<std::uint32_t>(item.substr(dash + 1));
    // The upper bound also keeps the loop below short and its counter from wrapping round at the
    // largest 32-bit value.
    if (!first || !last || *last < *first || *last >= CPU_SETSIZE) return std::nullopt;
    for (std::uint32_t cpu = *first; cpu <= *last; ++cpu) numbers.push_back(cpu);
    if (comma == std::string_view::npos) return numbers;
    text.remove_prefix(comma + 1);
  }
}

// With 0, 1, 4 and 5 allowed and siblings "0,4" and "1,5", the result is {0,4} and {1,5}:
// processors 0 and 4 both yield {0,4}, which the set keeps once. Were 4 not allowed, that core
// would be just {0}.
std::vector<std::vector<std::uint32_t>> CoreThreadsFrom(const std::filesystem::path& cpu_root,
                                                       const std::vector<std::uint32_t>& allowed) {
  const std::set<std::uint32_t> usable(allowed.begin(), allowed.end());
  std::set<std::vector<std::uint32_t>> cores;  // ordered by lowest processor, each core once
  for (const std::uint32_t cpu : allowed) {
    const std::filesystem::path topology = cpu_root / ("cpu" + std::to_string(cpu)) / "topology";
    // Kernels before 5.3 name the list thread_siblings_list.
    std::optional<std::string> text = ReadSmallFile(topology / "core_cpus_list");
    if (!text) text = ReadSmallFile(topology / "thread_siblings_list");
    // One unreadable processor empties the whole answer, since a partial list would pass for a
    // smaller machine; PhysicalCores then counts threads instead.
    if (!text) return {};
    const auto siblings = ParseCpuList(*text);
    if (!siblings) return {};
    std::vector<std::uint32_t> core;
    for (const std::uint32_t sibling : *siblings) {
      if (usable.count(sibling) != 0) core.push_back(sibling);
    }
    if (!core.empty()) cores.insert(std::move(core));
  }
  return {cores.begin(), cores.end()};
}

std::optional<std::uint64_t> CgroupMemoryLimitBytes(const std::filesystem::path& cgroup_root,
                                                    std::string_view proc_self_cgroup) {
  std::optional<std::uint64_t> tightest;
  const auto take = [&](std::optional<std::uint64_t> limit) {
    if (limit) tightest = std::min(tightest.value_or(*limit), *limit);
  };
  while (!proc_self_cgroup.empty()) {
    const std::size_t end = proc_self_cgroup.find('\n');
    const std::string_view line = proc_self_cgroup.substr(0, end);
    proc_self_cgroup.remove_prefix(end == std::string_view::npos ? proc_self_cgroup.size() : end + 1);
    // "ID:CONTROLLERS:PATH"; the unified hierarchy has ID 0 and no controllers.
    const std::size_t first = line.find(':');
    // Only the first two colons split the line, so a path may hold colons of its own.
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (line.substr(0, first) == "0" && controllers.empty()) {
      take(TightestLimit(cgroup_root, path, "memory.max"));
      continue;
    }
    for (std::string_view rest = controllers; !rest.empty();) {
      const std::size_t comma = rest.find(',');
      // Whole names are compared, so a controller that merely contains the word does not match.
      if (rest.substr(0, comma) == "memory") {
        take(TightestLimit(cgroup_root / "memory", path, "memory.limit_in_bytes"));
        break;
      }
      rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    }
  }
  return tightest;
}

}  // namespace machine_detail

std::uint32_t LogicalThreads() {
  const int count = StartMask().known ? CPU_COUNT(&StartMask().set) : 0;
  return count > 0 ? static_cast<std::uint32_t>(count) : 1;
}

std::uint32_t PhysicalCores() {
  const std::size_t cores = CoreThreads().size();
  return cores > 0 ? static_cast<std::uint32_t>(cores) : LogicalThreads();
}

std::vector<std::vector<std::uint32_t>> CoreThreads() {
  return machine_detail::CoreThreadsFrom("/sys/devices/system/cpu", AllowedProcessors());
}

// Replaces the thread's mask rather than adding to it. Numbers the set cannot hold are skipped,
// and when none remain the mask stays as it was.
bool PinCurrentThread(const std::vector<std::uint32_t>& processors) {
  cpu_set_t set;
  CPU_ZERO(&set);
  bool any = false;
  for (const std::uint32_t cpu : processors) {
    if (cpu >= CPU_SETSIZE) continue;
    CPU_SET(cpu, &set);
    any = true;
  }
  if (!any) return false;
  return ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set) == 0;
}

bool UnpinCurrentThread() {
  if (!StartMask().known) return false;
  return ::pthread_setaffinity_np(::pthread_self(), sizeof StartMask().set, &StartMask().set) == 0;
}

// Each call adds 5 up to the ceiling of 19: 0 becomes 5, and 17 becomes 19. Repeated calls add up.
void LowerCurrentThreadPriority() {
  // On Linux the nice value belongs to the thread named by its id.
  const auto thread = static_cast<id_t>(::gettid());
  // -1 is also a valid nice value, so only errno, cleared beforehand, tells a failure from it.
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, thread);
  if (current == -1 && errno != 0) return;
  (void)::setpriority(PRIO_PROCESS, thread, std::min(current + 5, 19));
}

std::uint64_t MemoryMegabytes() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  // totalram counts units of mem_unit bytes, not always single bytes.
  std::uint64_t bytes = static_cast<std::uint64_t>(info.totalram) * std::max<std::uint64_t>(info.mem_unit, 1);
  if (const auto cgroups = ReadSmallFile("/proc/self/cgroup")) {
    if (const auto limit = machine_detail::CgroupMemoryLimitBytes("/sys/fs/cgroup", *cgroups)) {
      // Version 1 cgroups express "no limit" as a huge number, which this minimum discards.
      bytes = std::min(bytes, *limit);
    }
  }
  return bytes / kMebibyte;
}

std::optional<std::uint64_t> ProcessResidentBytes() {
  const std::optional<std::string> statm = ReadSmallFile("/proc/self/statm");
  if (!statm) return std::nullopt;
  // The second field: resident pages.
  const std::size_t first = statm->find(' ');
  if (first == std::string::npos) return std::nullopt;
  const std::string_view rest = std::string_view(*statm).substr(first + 1);
  const auto pages = WholeNumber<std::uint64_t>(rest.substr(0, rest.find(' ')));
  const long page = ::sysconf(_SC_PAGESIZE);
  if (!pages || page <= 0) return std::nullopt;
  // With 4096-byte pages, a statm of "5000 1200 ..." gives 1200 * 4096 = 4915200 bytes.
  return *pages * static_cast<std::uint64_t>(page);
}

// User and system time summed over all threads of the process, so it can grow faster than the wall
// clock.
std::optional<double> ProcessProcessorSeconds() {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return std::nullopt;
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string Architecture() { return "x86_64"; }

std::string PlatformName() { return "linux-x64"; }

std::filesystem::path ExecutablePath() {
  std::string buffer(4096, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    // readlink cuts silently and adds no terminator, so a length equal to the buffer's size may be
    // a cut path; only a shorter one is known to be complete.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);  // the path may have been cut; try again with more room
  }
}

std::string RandomUuid() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      // Short reads and interrupted calls go round again; any other error leaves the loop, and all
      // 16 bytes are then drawn afresh below.
      break;
    }
  }
  if (filled < bytes.size()) {
    // A kernel without getrandom: the library's device reads the same pool.
    std::random_device device;
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  // The high four bits become 4 and the low four stay random: 0xAB turns into 0x4B.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace router::net
