#pragma once

// The sandbox every piece of Lua runs in: a Lua state with a reduced standard
// library (no files, processes, modules, debug or coroutines, no loading of
// code from text at run time), a seeded generator in place of Lua's own,
// `print` recorded instead of written, `pairs` in a fixed key order, bounded
// pattern functions, and limits on memory, instructions, printed output and
// wall-clock time. A limit, once passed, stays passed: every later step of
// the state raises it again, and `pcall` and `xpcall` hand it on instead of
// returning, so a script cannot catch it and go on. Finalisers (`__gc`) are
// refused, since Lua runs them where no limit is watched.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;

namespace router::rules {

struct ScriptLimits {
  std::uint64_t memory_bytes = 67108864;    // 64 MiB held at once by the state
  std::uint64_t instructions = 200000000;  // over the state's whole life
  // Wall-clock seconds over the state's life, checked with the instruction
  // count; a guard against a host too slow for the instruction budget, never
  // reached by a script the budget lets finish. 0 is no deadline.
  std::uint64_t seconds = 30;
};

// Printed output a state keeps: beyond either, `print` fails the script.
inline constexpr std::uint64_t kPrintLineLimit = 10000;
inline constexpr std::uint64_t kPrintByteLimit = 1048576;

class ScriptState {
 public:
  ScriptState(std::uint64_t seed, const ScriptLimits& limits);
  ~ScriptState();
  ScriptState(const ScriptState&) = delete;
  ScriptState& operator=(const ScriptState&) = delete;
  ScriptState(ScriptState&&) = delete;
  ScriptState& operator=(ScriptState&&) = delete;

  // Loads `chunk` (precompiled only when `precompiled`, else source text
  // only) and runs it without arguments or results. False with `error` set
  // (Lua's message, or "an error without a message") when either fails.
  bool Run(std::string_view chunk, const std::string& name, bool precompiled, std::string& error);

  std::uint64_t used_bytes = 0;
  std::uint64_t memory_limit = 0;
  // Instructions counted (in thousands), ten per function call, and the work
  // of library calls that loop over a range the caller chose; never reset.
  std::uint64_t steps = 0;
  std::uint64_t step_limit = 0;
  std::uint64_t random_state = 0;
  std::vector<std::string> printed;  // one per print call, oldest first
  std::uint64_t printed_bytes = 0;   // over the state's life; also counted in used_bytes
  std::chrono::steady_clock::time_point deadline;  // the epoch: no deadline
  const char* limit_passed = nullptr;              // the message of the limit passed, once one is
  lua_State* lua = nullptr;                        // null when the state could not be created
};

// The message a refused state gives its holder.
inline constexpr std::string_view kStateNotCreated = "the script state could not be created";

}  // namespace router::rules
