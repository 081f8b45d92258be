/*
 * Runs small Lua chunks in a ScriptState and checks either the lines they print or the error that
 * ends them. Printed and Failure wrap Run for the two outcomes. The limits belong to the state and
 * not to one run: what a chunk spends is gone for the next, so most checks start from a new state,
 * and a few reuse one on purpose to show that a passed limit persists. Printed returns the whole
 * list kept in the state, and the tests call it once per state.
 */
#include "rules/script_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace router::rules {
namespace {

// Runs `chunk` as source text on a state, expecting success.
std::vector<std::string> Printed(ScriptState& state, const std::string& chunk) {
  std::string error;
  // EXPECT lets the function go on after a failed run, so the caller's comparison also shows how
  // far the chunk got.
  EXPECT_TRUE(state.Run(chunk, "=test", false, error)) << error;
  return state.printed;
}

// The mirror of Printed: a chunk that runs to its end fails the test here, and the caller then
// checks the text that Run left in error.
std::string Failure(ScriptState& state, const std::string& chunk) {
  std::string error;
  EXPECT_FALSE(state.Run(chunk, "=test", false, error));
  return error;
}

// An empty part is found in any text, which lets a table row accept whatever error comes.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ScriptState, LibraryIsReduced) {
  ScriptState state(1, ScriptLimits{});
  // Construction can leave lua null, so this is checked before a chunk is run.
  ASSERT_NE(state.lua, nullptr);
  EXPECT_EQ(Printed(state,
                    "print(load, loadfile, dofile, loadstring, require, collectgarbage, math.random, "
                    "math.randomseed, string.dump, io, os, debug, package, coroutine)\n"
                    "print(type(pairs), type(pcall), type(setmetatable), string.format('%d', 3), "
                    "type(table.sort), utf8.char(65), type(next))"),
            (std::vector<std::string>{"nil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil",
                                      "function\tfunction\tfunction\t3\tfunction\tA\tfunction"}));
}

// random(n) draws from 1 to n and random(a, b) from a to b, both ends included, so random(3, 3)
// can only give 3. The span from math.mininteger to math.maxinteger holds 2^64 values, a count
// that wraps to 0 in 64 bits; for it the test asks only that a value comes back.
TEST(ScriptState, RandomFollowsSplitMix64) {
  struct Case {
    std::uint64_t seed;
    std::string calls;
    std::string expected;
  };
  // Values from an independent SplitMix64 over the same bounds.
  const std::vector<Case> cases = {
      {0, "random(100), random(100), random(1, 100), random(100)", "36\t1\t80\t45"},
      {42, "random(6), random(6), random(6), random(6), random(6)", "2\t2\t1\t1\t5"},
      {7, "random(-3, 3), random(-3, 3), random(-3, 3), random(-3, 3), random(-3, 3)", "-1\t0\t-3\t0\t2"},
      {18446744073709551615u, "random(1000000), random(1000000), random(1000000)", "443937\t888970\t417002"},
      {5, "random(3, 3), random(math.mininteger, math.maxinteger) ~= nil", "3\ttrue"},
  };
  for (const Case& c : cases) {
    // A new state for each row starts the sequence at the row's seed; a shared one would carry on
    // from the row before.
    ScriptState state(c.seed, ScriptLimits{});
    EXPECT_EQ(Printed(state, "print(" + c.calls + ")"), std::vector<std::string>{c.expected}) << c.seed;
  }
  // Both describe an interval without members, 1 to 0 and 2 to 1, and have to raise an error
  // instead of returning a number.
  for (const std::string call : {"random(0)", "random(2, 1)"}) {
    ScriptState state(1, ScriptLimits{});
    const std::string error = Failure(state, call);
    EXPECT_TRUE(Contains(error, "bad argument #1") && Contains(error, "an empty interval")) << error;
  }
}

TEST(ScriptState, PrintAndDebugLine) {
  ScriptState state(1, ScriptLimits{});
  EXPECT_EQ(Printed(state,
                    "print()\nprint(1, nil, true)\n"
                    "print(setmetatable({}, {__tostring = function() return 'shown' end}))\n"
                    "\n\n\nprint(debug_line(), debug_line(50))"),
            (std::vector<std::string>{"", "1\tnil\ttrue", "shown", "7\t0"}));
}

// Numbers come first in ascending order with integers and floats mixed, then strings, then false
// before true. Plain Lua promises no order for pairs. The body removes beta in its first turn, so
// the traversal must also skip a key that disappears before it is reached.
TEST(ScriptState, PairsVisitsKeysInAFixedOrder) {
  ScriptState state(1, ScriptLimits{});
  EXPECT_EQ(Printed(state,
                    "local t = {zeta = 1, [true] = 2, alpha = 3, [2.5] = 4, [10] = 5, [-1] = 6, [false] = 7, "
                    "beta = 8, [3] = 9}\n"
                    "local seen = {}\n"
                    "for k, v in pairs(t) do seen[#seen + 1] = tostring(k) .. '=' .. v; t.beta = nil end\n"
                    "print(table.concat(seen, ' '))"),
            std::vector<std::string>{"-1=6 2.5=4 3=9 10=5 alpha=3 zeta=1 false=7 true=2"});
}

// A table without a text form gets a fixed message, and a number is turned into text. Level 0
// keeps Lua from putting the chunk name and line in front, so the whole string can be compared.
TEST(ScriptState, ErrorValues) {
  ScriptState state(1, ScriptLimits{});
  EXPECT_EQ(Failure(state, "error({})"), "an error without a message");
  EXPECT_EQ(Failure(state, "error('plain', 0)"), "plain");
  EXPECT_EQ(Failure(state, "error(12, 0)"), "12");
}

// The second chunk would end by itself after 2000 turns. It is stopped because the first has used
// up the count and a new Run does not reset it.
TEST(ScriptState, InstructionLimitHoldsOverTheStatesLife) {
  ScriptState state(1, ScriptLimits{});
  EXPECT_TRUE(Contains(Failure(state, "while true do end"), "the script ran past its instruction limit"));
  EXPECT_TRUE(Contains(Failure(state, "local x = 0 for i = 1, 2000 do x = x + i end"),
                       "the script ran past its instruction limit"));
}

TEST(ScriptState, WallClockDeadline) {
  ScriptLimits limits;
  // The instruction limit is put out of reach, so that the clock is what ends the loop.
  limits.instructions = UINT64_MAX;
  limits.seconds = 1;
  ScriptState state(1, limits);
  EXPECT_TRUE(Contains(Failure(state, "while true do end"), "the script ran past its time limit"));
}

TEST(ScriptState, MemoryLimit) {
  ScriptState state(1, ScriptLimits{});
  // Each turn makes a new, different string and keeps it in the table, so the collector has
  // nothing to free and use grows until an allocation is refused.
  const std::string error = Failure(state, "local t = {} local s = 'x' while true do t[#t + 1] = s .. #t end");
  EXPECT_TRUE(Contains(error, "not enough memory")) << error;
  EXPECT_LE(state.used_bytes, state.memory_limit);
  ScriptLimits tiny;
  // Sixteen bytes are too few even to create the Lua state. The constructor then leaves lua null,
  // which a caller has to check for before running anything.
  tiny.memory_bytes = 16;
  EXPECT_EQ(ScriptState(1, tiny).lua, nullptr);
}

// Hostile scripts each end with their own error, promptly.
TEST(ScriptState, HostileScriptsEnd) {
  struct Case {
    std::string chunk;
    std::string error;
  };
  // The separator counts towards the length string.rep may produce: 1048576 times 'x' with 'y'
  // between is 2097151 bytes. Repeating an empty string gives length 0 whatever the count, so the
  // number of repetitions has a limit of its own. The row with an empty error accepts either way
  // of failing.
  const std::vector<Case> cases = {
      {"local s = 'x' while true do s = s .. s end", "not enough memory"},
      // Lua's stack overflow or the memory limit, whichever comes first.
      {"local function f() return 1 + f() end f()", ""},
      {"local s = string.rep('x', 1048576, 'y')", "the string.rep result is too long for a rule script"},
      {"local s = ('ab'):rep(1 << 40)", "the string.rep result is too long for a rule script"},
      {"local s = string.rep('', math.maxinteger)", "string.rep repeats too many times for a rule script"},
      {"string.gsub(string.rep('a', 5000), 'a*a*a*a*a*b', '')", "the pattern is too costly for a rule script"},
      {"string.find('x', string.rep('.', 300))", "the pattern is too costly for a rule script"},
      // Within the length and repetition limits, yet hours of backtracking.
      {"string.gsub(string.rep('a', 100000), 'a*a*a*a*b', '')", "the pattern is too costly for a rule script"},
      {"string.find(string.rep('(', 20000), '%b()')", "the pattern is too costly for a rule script"},
      // Each optional item doubles the ways a match is tried.
      {"local s = string.rep('a', 40) s:find(string.rep('a?', 40) .. string.rep('a', 40))",
       "the pattern is too costly for a rule script"},
      // Each call affordable, the loop not: its work counts as instructions.
      {"local s = string.rep('a', 1000000) while true do s:find('b') end",
       "the script ran past its instruction limit"},
      {"while true do local s = string.rep('x', 1000000) end", "the script ran past its instruction limit"},
      {"while true do print('flood') end", "the script printed past its output limit"},
      {"local s = string.rep('x', 1000000) while true do print(s) end", "the script printed past its output limit"},
  };
  for (const Case& c : cases) {
    // A state for each row, since a limit passed by one script would end the next one with the
    // wrong error.
    ScriptState state(1, ScriptLimits{});
    const auto start = std::chrono::steady_clock::now();
    const std::string error = Failure(state, c.chunk);
    EXPECT_TRUE(Contains(error, c.error)) << c.chunk << ": " << error;
    // Checks that the script was stopped promptly as well as with the right text; a costly pattern
    // refused only after it had run would show here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.chunk;
    EXPECT_LE(state.used_bytes, state.memory_limit);
    // The number of kept lines stays bounded even for the scripts that flood the output.
    EXPECT_LE(state.printed.size(), kPrintLineLimit);
  }
  // Ordinary patterns must still work under the cost check. The extra parentheses cut gsub down to
  // its first result; find then gives the bounds 1 and 5 and the two captures.
  ScriptState state(1, ScriptLimits{});
  EXPECT_EQ(Printed(state, "print((string.gsub('a-b', '%-', '+')), string.find('key=1', '(%w+)=(%d)'))"),
            std::vector<std::string>{"a+b\t1\t5\tkey\t1"});
}

// A limit, once passed, stays passed: no protected call returns after it,
// no handler runs unwatched, and library loops over a range the script
// chose, or a length its __len makes up, count as instructions.
TEST(ScriptState, LimitsCannotBeCaughtOrOutrun) {
  struct Case {
    std::string chunk;
    std::string error;
    // Also selects the limit under test: 30 means the instruction limit, another value the clock.
    std::uint64_t seconds = 30;
  };
  // The table is empty but claims math.maxinteger - 1 elements, so a library function that trusts
  // the length would loop practically without end.
  const std::string lying_length = "local t = setmetatable({}, {__len = function() return math.maxinteger - 1 end}) ";
  // In the table.sort and table.concat rows the metamethods are C functions, so the loops run
  // without a single Lua instruction between calls. The pairs row never iterates: the call itself
  // has to be charged for the 100000 keys it puts in order.
  const std::vector<Case> cases = {
      {"while true do pcall(function() while true do end end) end", "the script ran past its instruction limit"},
      {"while true do pcall(function() while true do end end) end", "the script ran past its time limit", 1},
      {"xpcall(function() while true do end end, function() while true do end end)",
       "the script ran past its instruction limit"},
      {"while true do xpcall(function() while true do end end, function(m) return m end) end",
       "the script ran past its instruction limit"},
      // The handler of an ordinary error runs watched, and meets the limit.
      {"xpcall(error, function() while true do end end)", "the script ran past its instruction limit"},
      {"local t <close> = setmetatable({}, {__close = function() while true do end end}) error('x')",
       "the script ran past its instruction limit"},
      {"table.move({}, 1, math.maxinteger - 1, 2)", "the script ran past its instruction limit"},
      {lying_length + "table.insert(t, 1, 'x')", "the script ran past its instruction limit"},
      {lying_length + "table.remove(t, 1)", "the script ran past its instruction limit"},
      {"table.sort(setmetatable({}, {__len = function() return 2147483646 end, __index = rawlen, "
       "__newindex = rawequal}))",
       "the script ran past its instruction limit"},
      // A C function as a metamethod runs no instruction, yet each call counts.
      {"table.concat(setmetatable({}, {__index = table.concat}), '', 1, math.maxinteger)",
       "the script ran past its instruction limit"},
      {"local t = {} for i = 1, 100000 do t[i] = i end while true do pairs(t) end",
       "the script ran past its instruction limit"},
  };
  for (const Case& c : cases) {
    ScriptLimits limits;
    // With the default 30 seconds, 5000000 instructions run out first. A row with its own time
    // gets an instruction limit it cannot reach, so the error must be the one about time.
    limits.instructions = c.seconds == 30 ? 5000000 : UINT64_MAX;
    limits.seconds = c.seconds;
    ScriptState state(1, limits);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Contains(Failure(state, c.chunk), c.error)) << c.chunk;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.chunk;
    // Whatever runs in the state afterwards meets the same limit at once.
    EXPECT_TRUE(Contains(Failure(state, "print(pcall(print))"), c.error)) << c.chunk;
  }
}

// Lua calls finalisers from its collector and when the state closes, not where the script stands,
// so they are refused when the metatable is set. Lua marks an object for finalising only at that
// moment, which is why a __gc stored in the metatable later has no effect.
TEST(ScriptState, FinalisersAreRefused) {
  ScriptState state(1, ScriptLimits{});
  EXPECT_TRUE(Contains(Failure(state, "setmetatable({}, {__gc = function() while true do end end})"),
                       "a rule script may not set a finaliser (__gc)"));
  // The presence of the key is what counts: even the value false, which Lua could not call, is
  // refused.
  EXPECT_TRUE(Contains(Failure(state, "setmetatable({}, {__gc = false})"), "a rule script may not set a finaliser"));
  // A __gc added later never makes a finaliser.
  EXPECT_EQ(Printed(state,
                    "local mt = {} local t = setmetatable({}, mt) mt.__gc = function() while true do end end\n"
                    "print(getmetatable(t) == mt, pcall(setmetatable, setmetatable({}, {__metatable = 1}), {}))"),
            std::vector<std::string>{"true\tfalse\tcannot change a protected metatable"});
}

// The sandbox's own protected calls and charged library functions answer
// as Lua's do, and an error that is no limit stays catchable.
TEST(ScriptState, ProtectedCallsAndLibraryAnswerAsLuas) {
  ScriptState state(1, ScriptLimits{});
  // The table line can be followed by hand: sorting and the two inserts give 0,1,2,3,9; removing
  // position 2 returns 1, removing the last returns 9, and 0,2,3 remains. Moving {1, 2, 3} up by
  // one leaves 1,1,2,3. In the last line utf8.codepoint is not the final argument, so only its
  // first result, 97, is printed.
  EXPECT_EQ(Printed(state,
                    "print(pcall(function(a, b) return a + b, 'x' end, 1, 2))\n"
                    "print(pcall(error, 'plain', 0))\n"
                    "print(select('#', pcall(function() end)), pcall(string.rep, 'x', 1 << 30) == false)\n"
                    "print(xpcall(function(...) return ... end, print, 1, 2))\n"
                    "print(xpcall(function() error('boom', 0) end, function(m) return 'handled ' .. m end))\n"
                    "print(select(2, pcall(pcall)))\n"
                    "local t = {3, 1, 2} table.sort(t) table.insert(t, 1, 0) table.insert(t, 9)\n"
                    "print(table.remove(t, 2), table.remove(t), table.concat(t, ','), "
                    "table.unpack(table.move({1, 2, 3}, 1, 3, 2)))\n"
                    "print(utf8.codepoint('ab', 1, 2), string.byte('abc', 1, -1))"),
            (std::vector<std::string>{"true\t3\tx", "false\tplain", "1\ttrue", "true\t1\t2",
                                      "false\thandled boom", "bad argument #1 to 'pcall' (value expected)",
                                      "1\t9\t0,2,3\t1\t1\t2\t3", "97\t97\t98\t99"}));
}

TEST(ScriptState, ModesOfChunks) {
  ScriptState state(1, ScriptLimits{});
  std::string error;
  // The fourth argument chooses the one form that is accepted: true refuses source text, and
  // false, used everywhere else here, refuses a precompiled chunk.
  EXPECT_FALSE(state.Run("print(1)", "=test", true, error));
  // Lua recognises a precompiled chunk by its leading escape byte, so these few bytes are enough
  // to be refused as binary before anything is loaded.
  EXPECT_FALSE(state.Run(std::string("\x1bLua\x54", 5), "=test", false, error));
  EXPECT_TRUE(Contains(error, "binary")) << error;
}

}  // namespace
}  // namespace router::rules
