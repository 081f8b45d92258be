#pragma once

// What this machine offers (processors, memory, platform), pinning the
// calling thread to processors, the running program's path and random
// identifiers. Each query that can fail has a fixed fallback, never an error.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace router::net {

// Logical processors this process may run on (its affinity at start, so a
// container's limit counts); at least 1.
[[nodiscard]] std::uint32_t LogicalThreads();

// Processor cores among those processors; LogicalThreads() when the system
// does not tell. Never 0.
[[nodiscard]] std::uint32_t PhysicalCores();

// For each core, in order of its lowest processor, the numbers of its
// processors that this process may run on; empty when the system does not
// tell.
[[nodiscard]] std::vector<std::vector<std::uint32_t>> CoreThreads();

// Pins the calling thread to the listed processors; numbers from CPU_SETSIZE
// up are ignored. False, and nothing changed, for a list without a usable
// number or one the system refuses.
[[nodiscard]] bool PinCurrentThread(const std::vector<std::uint32_t>& processors);

// Gives the calling thread the processors this process had at start.
[[nodiscard]] bool UnpinCurrentThread();

// Lowers the calling thread's priority one step below normal (nice + 5, at
// most 19). It is never raised again.
void LowerCurrentThreadPriority();

// Physical memory in MiB, lowered to this process's memory limit when one is
// set; 0 when the system does not tell.
[[nodiscard]] std::uint64_t MemoryMegabytes();

// This process's resident memory in bytes (its resident pages times the
// page size); nothing when the system does not tell.
[[nodiscard]] std::optional<std::uint64_t> ProcessResidentBytes();

// The processor seconds this process has used, all its threads, user and
// system time together; nothing when the system does not tell.
[[nodiscard]] std::optional<double> ProcessProcessorSeconds();

[[nodiscard]] std::string Architecture();
[[nodiscard]] std::string PlatformName();

// The path of the running program; empty when the system cannot tell.
[[nodiscard]] std::filesystem::path ExecutablePath();

// A random version-4 UUID in lower-case hexadecimal, 8-4-4-4-12.
[[nodiscard]] std::string RandomUuid();

namespace machine_detail {

// The processor numbers of a kernel list text such as "0-3,8,10-11".
// Nothing for a malformed text.
[[nodiscard]] std::optional<std::vector<std::uint32_t>> ParseCpuList(std::string_view text);

// The cores of the allowed processors, read from the topology files below
// `cpu_root` (the system's /sys/devices/system/cpu).
[[nodiscard]] std::vector<std::vector<std::uint32_t>> CoreThreadsFrom(const std::filesystem::path& cpu_root,
                                                                     const std::vector<std::uint32_t>& allowed);

// The tightest memory limit in bytes of the cgroup that `proc_self_cgroup`
// (the text of /proc/self/cgroup) names and of its ancestors, with the
// cgroup file systems mounted at `cgroup_root`; nothing when none is set.
[[nodiscard]] std::optional<std::uint64_t> CgroupMemoryLimitBytes(const std::filesystem::path& cgroup_root,
                                                                  std::string_view proc_self_cgroup);

}  // namespace machine_detail

}  // namespace router::net
