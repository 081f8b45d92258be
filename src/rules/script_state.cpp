#include "rules/script_state.h"

#include <lua.hpp>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <variant>

namespace router::rules {
namespace {

constexpr std::size_t kPatternSubjectLimit = 1048576;
constexpr std::size_t kPatternLengthLimit = 256;
constexpr int kPatternRepetitionLimit = 4;
// The most steps one pattern call may take at worst (a fraction of a second).
constexpr double kPatternStepLimit = 1e8;
constexpr const char* kCostlyPattern = "the pattern is too costly for a rule script";
constexpr const char* kLongRepetition = "the string.rep result is too long for a rule script";
constexpr const char* kManyRepetitions = "string.rep repeats too many times for a rule script";
constexpr const char* kInstructionLimit = "the script ran past its instruction limit";
constexpr const char* kTimeLimit = "the script ran past its time limit";
constexpr const char* kFinaliser = "a rule script may not set a finaliser (__gc)";
// Instructions between two counts of the hook.
constexpr int kCountInterval = 1000;
// What a function call counts as: about the time of ten instructions, so
// that a loop of C calls (a C function as the metamethod of a C loop runs
// no instruction at all) meets the limit in about the time a loop of
// instructions does.
constexpr std::uint64_t kCallSteps = 10;

ScriptState& StateOf(lua_State* lua) { return **static_cast<ScriptState**>(lua_getextraspace(lua)); }

void* Allocate(void* user, void* block, std::size_t old_size, std::size_t new_size) {
  ScriptState& state = *static_cast<ScriptState*>(user);
  if (block == nullptr) old_size = 0;
  if (new_size == 0) {
    state.used_bytes -= old_size;
    std::free(block);
    return nullptr;
  }
  if (state.memory_limit < state.used_bytes + new_size - old_size) return nullptr;
  void* grown = std::realloc(block, new_size);
  if (grown != nullptr) state.used_bytes += new_size - old_size;
  return grown;
}

// Raises the limit the state passed, with the position of `level` as
// Lua's error() gives it.
int RaisePassed(lua_State* lua, int level) {
  luaL_where(lua, level);
  lua_pushstring(lua, StateOf(lua).limit_passed);
  lua_concat(lua, 2);
  return lua_error(lua);
}

int Pass(lua_State* lua, const char* limit) {
  StateOf(lua).limit_passed = limit;
  return RaisePassed(lua, 1);
}

// The hook, at every function call (a C function a C loop calls as a
// metamethod included) and every kCountInterval instructions. Once a limit
// is passed it raises at every event, so whatever caught the error cannot
// run on.
void Watch(lua_State* lua, lua_Debug* event) {
  ScriptState& state = StateOf(lua);
  if (state.limit_passed != nullptr) RaisePassed(lua, 1);
  state.steps += event->event == LUA_HOOKCOUNT ? kCountInterval : kCallSteps;
  if (state.step_limit < state.steps) Pass(lua, kInstructionLimit);
  if (state.deadline != std::chrono::steady_clock::time_point{} && std::chrono::steady_clock::now() > state.deadline) {
    Pass(lua, kTimeLimit);
  }
}

// Charges `count` steps of work done inside a C call to the instruction
// count, so that a loop of large calls meets the instruction limit as a loop
// of instructions does.
void Charge(lua_State* lua, std::uint64_t count) {
  ScriptState& state = StateOf(lua);
  if (state.limit_passed != nullptr) RaisePassed(lua, 1);
  state.steps = count > UINT64_MAX - state.steps ? UINT64_MAX : state.steps + count;
  if (state.step_limit < state.steps) Pass(lua, kInstructionLimit);
}

int Random(lua_State* lua) {
  ScriptState& state = StateOf(lua);
  lua_Integer low = 1;
  lua_Integer high = luaL_checkinteger(lua, 1);
  if (lua_gettop(lua) >= 2) {
    low = high;
    high = luaL_checkinteger(lua, 2);
  }
  if (low > high) return luaL_argerror(lua, 1, "an empty interval");
  state.random_state += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state.random_state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) + 1;
  // A span of 0 is the whole 64-bit range: every value is in it.
  const std::uint64_t offset = span == 0 ? z : z % span;
  lua_pushinteger(lua, static_cast<lua_Integer>(static_cast<std::uint64_t>(low) + offset));
  return 1;
}

int Print(lua_State* lua) {
  ScriptState& state = StateOf(lua);
  const int count = lua_gettop(lua);
  luaL_Buffer line;
  luaL_buffinit(lua, &line);
  for (int i = 1; i <= count; ++i) {
    if (i > 1) luaL_addchar(&line, '\t');
    luaL_tolstring(lua, i, nullptr);
    luaL_addvalue(&line);
    if (luaL_bufflen(&line) > kPrintByteLimit) break;
  }
  luaL_pushresult(&line);
  std::size_t length = 0;
  const char* text = lua_tolstring(lua, -1, &length);
  // Printed text is held outside Lua: it counts against the output limit and
  // the state's memory budget, so a flood of prints cannot grow unbounded.
  if (state.printed.size() >= kPrintLineLimit || state.printed_bytes + length > kPrintByteLimit ||
      state.memory_limit < state.used_bytes + length) {
    return luaL_error(lua, "the script printed past its output limit");
  }
  state.printed.emplace_back(text, length);
  state.printed_bytes += length;
  state.used_bytes += length;
  return 0;
}

int DebugLine(lua_State* lua) {
  const int level = static_cast<int>(luaL_optinteger(lua, 1, 1));
  lua_Debug info;
  if (lua_getstack(lua, level, &info) != 0 && lua_getinfo(lua, "l", &info) != 0) {
    lua_pushinteger(lua, info.currentline);
  } else {
    lua_pushinteger(lua, 0);
  }
  return 1;
}

// Lua's pattern functions run as one C call, which the instruction count
// cannot interrupt: their cost is bounded before the call instead. Beyond
// the length and repetition limits, the worst case is bounded: every item
// that may span the subject (a repetition, a balance %b, a back-reference)
// multiplies the steps by the subject's length, and the match is tried at
// every position, so (n + 1)^(items + 1) * (pattern length + 1) steps; and
// every optional item `?` tries its two ways, doubling them.
void CheckPattern(lua_State* lua, int subject, int pattern) {
  std::size_t subject_length = 0;
  luaL_checklstring(lua, subject, &subject_length);
  std::size_t pattern_length = 0;
  const char* text = luaL_checklstring(lua, pattern, &pattern_length);
  int repetitions = 0;
  int spanning = 0;
  int optional = 0;
  for (std::size_t i = 0; i < pattern_length; ++i) {
    if (text[i] == '%') {
      ++i;
      if (i < pattern_length && (text[i] == 'b' || (text[i] >= '1' && text[i] <= '9'))) ++spanning;
    } else if (text[i] == '*' || text[i] == '+' || text[i] == '-') {
      ++repetitions;
    } else if (text[i] == '?') {
      ++optional;
    }
  }
  if (subject_length > kPatternSubjectLimit || pattern_length > kPatternLengthLimit ||
      repetitions > kPatternRepetitionLimit) {
    luaL_error(lua, kCostlyPattern);
  }
  double worst = static_cast<double>(pattern_length) + 1.0;
  for (int item = 0; item <= repetitions + spanning && worst <= kPatternStepLimit; ++item) {
    worst *= static_cast<double>(subject_length) + 1.0;
  }
  for (int item = 0; item < optional && worst <= kPatternStepLimit; ++item) worst *= 2.0;
  if (worst > kPatternStepLimit) luaL_error(lua, kCostlyPattern);
  Charge(lua, subject_length + pattern_length);
}

// Calls the library function kept as upvalue 1 with the same arguments.
int CallOriginal(lua_State* lua) {
  const int count = lua_gettop(lua);
  lua_pushvalue(lua, lua_upvalueindex(1));
  lua_insert(lua, 1);
  lua_call(lua, count, LUA_MULTRET);
  return lua_gettop(lua);
}

int BoundedPattern(lua_State* lua) {
  CheckPattern(lua, 1, 2);
  return CallOriginal(lua);
}

int BoundedGsub(lua_State* lua) {
  CheckPattern(lua, 1, 2);
  const int results = CallOriginal(lua);
  std::size_t length = 0;
  if (results >= 1 && lua_isstring(lua, 1) != 0) lua_tolstring(lua, 1, &length);
  if (length > kPatternSubjectLimit) return luaL_error(lua, kCostlyPattern);
  return results;
}

int BoundedRep(lua_State* lua) {
  std::size_t length = 0;
  luaL_checklstring(lua, 1, &length);
  const lua_Integer count = luaL_checkinteger(lua, 2);
  std::size_t separator = 0;
  luaL_optlstring(lua, 3, "", &separator);
  if (count > 0) {
    const auto times = static_cast<std::uint64_t>(count);
    const std::uint64_t piece = static_cast<std::uint64_t>(length) + separator;
    // An empty piece repeated still costs one step per repetition.
    if (piece == 0 && times > kPatternSubjectLimit) return luaL_error(lua, kManyRepetitions);
    if (piece != 0 && times > kPatternSubjectLimit / piece + 1) return luaL_error(lua, kLongRepetition);
    if (piece * times - separator > kPatternSubjectLimit) return luaL_error(lua, kLongRepetition);
    Charge(lua, (piece + 1) * times);  // one step per repetition, even of nothing
  }
  return CallOriginal(lua);
}

// ---- Library loops over a range the caller chose ----
//
// These C functions loop without running an instruction or a call (moving
// nils, shifting or sorting up to a length a __len metamethod makes up), so
// their work is charged before the call; the ones bounded otherwise (by the
// stack, a string or the table's elements) are charged after it, so that a
// loop of them meets the instruction limit.

// The integer at `index`, `fallback` when absent; nothing for another value,
// which the library function itself then refuses with its own message.
std::optional<lua_Integer> IntegerAt(lua_State* lua, int index, lua_Integer fallback) {
  if (lua_isnoneornil(lua, index)) return fallback;
  int is_integer = 0;
  const lua_Integer value = lua_tointegerx(lua, index, &is_integer);
  if (is_integer == 0) return std::nullopt;
  return value;
}

// How many integers lie from `first` to `last`.
std::uint64_t RangeLength(lua_Integer first, lua_Integer last) {
  return last < first ? 0 : static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first) + 1;
}

// The length of the table at index 1 as the library reads it (__len
// included); nothing when the value is not a table.
std::optional<lua_Integer> TableLength(lua_State* lua) {
  if (lua_type(lua, 1) != LUA_TTABLE) return std::nullopt;
  return luaL_len(lua, 1);
}

int ChargedMove(lua_State* lua) {
  const std::optional<lua_Integer> first = IntegerAt(lua, 2, 0);
  const std::optional<lua_Integer> last = IntegerAt(lua, 3, 0);
  if (first && last) Charge(lua, RangeLength(*first, *last));
  return CallOriginal(lua);
}

int ChargedInsert(lua_State* lua) {
  if (lua_gettop(lua) == 3) {
    const std::optional<lua_Integer> size = TableLength(lua);
    const std::optional<lua_Integer> position = IntegerAt(lua, 2, 0);
    // Elements from the position to the end move up one.
    if (size && position && *position >= 1 && *position - 1 <= *size) Charge(lua, RangeLength(*position, *size));
  }
  return CallOriginal(lua);
}

int ChargedRemove(lua_State* lua) {
  if (const std::optional<lua_Integer> size = TableLength(lua)) {
    const std::optional<lua_Integer> position = IntegerAt(lua, 2, *size);
    if (position && *position >= 1 && *position <= *size) Charge(lua, RangeLength(*position, *size));
  }
  return CallOriginal(lua);
}

int ChargedSort(lua_State* lua) {
  if (const std::optional<lua_Integer> size = TableLength(lua); size && *size > 1 && *size < INT_MAX) {
    const auto count = static_cast<std::uint64_t>(*size);
    Charge(lua, count * static_cast<std::uint64_t>(std::bit_width(count)));
  }
  return CallOriginal(lua);
}

int ChargedConcat(lua_State* lua) {
  const std::optional<lua_Integer> first = IntegerAt(lua, 3, 1);
  std::optional<lua_Integer> last;
  if (!lua_isnoneornil(lua, 4)) {
    last = IntegerAt(lua, 4, 0);
  } else {
    last = TableLength(lua);
  }
  const int results = CallOriginal(lua);
  std::size_t length = 0;
  if (results >= 1) lua_tolstring(lua, 1, &length);
  Charge(lua, (first && last ? RangeLength(*first, *last) : 0) + length);
  return results;
}

// Functions whose results (table.unpack, string.byte, utf8.codepoint) are
// as many as the range they walk.
int ChargedByResults(lua_State* lua) {
  const int results = CallOriginal(lua);
  Charge(lua, static_cast<std::uint64_t>(results));
  return results;
}

void Wrap(lua_State* lua, const char* library, const char* name, lua_CFunction wrapper) {
  lua_getglobal(lua, library);
  lua_getfield(lua, -1, name);
  lua_pushcclosure(lua, wrapper, 1);
  lua_setfield(lua, -2, name);
  lua_pop(lua, 1);
}

// ---- Calls the limits cannot be caught by ----

// The sandbox's pcall and xpcall: Lua's own return normally after a limit
// raised inside them, so a loop around them would never end.
int ProtectedCall(lua_State* lua) {
  luaL_checkany(lua, 1);
  lua_pushboolean(lua, 1);  // the first result, should the call succeed
  lua_insert(lua, 1);
  const int status = lua_pcall(lua, lua_gettop(lua) - 2, LUA_MULTRET, 0);
  if (StateOf(lua).limit_passed != nullptr) return RaisePassed(lua, 1);
  if (status == LUA_OK) return lua_gettop(lua);
  lua_pushboolean(lua, 0);
  lua_pushvalue(lua, -2);
  return 2;
}

// The message handler of xpcall. The hook that raises a limit runs with
// hooks off, and the handler runs inside it: the script's handler would run
// unwatched, so after a limit the message passes as it is.
int GuardedHandler(lua_State* lua) {
  lua_settop(lua, 1);
  if (StateOf(lua).limit_passed != nullptr) return 1;
  lua_pushvalue(lua, lua_upvalueindex(1));
  lua_insert(lua, 1);
  lua_call(lua, 1, 1);
  return 1;
}

int ProtectedCallWithHandler(lua_State* lua) {
  const int count = lua_gettop(lua);
  luaL_checktype(lua, 2, LUA_TFUNCTION);
  lua_pushvalue(lua, 2);
  lua_pushcclosure(lua, GuardedHandler, 1);
  lua_replace(lua, 2);
  lua_pushboolean(lua, 1);  // the first result, should the call succeed
  lua_pushvalue(lua, 1);
  lua_rotate(lua, 3, 2);  // function, handler, true, function, arguments
  const int status = lua_pcall(lua, count - 2, LUA_MULTRET, 2);
  if (StateOf(lua).limit_passed != nullptr) return RaisePassed(lua, 1);
  if (status == LUA_OK) return lua_gettop(lua) - 2;
  lua_pushboolean(lua, 0);
  lua_pushvalue(lua, -2);
  return 2;
}

// Lua runs finalisers with hooks off, at any collection and when the state
// closes, where no limit reaches them: a metatable with __gc is refused.
int GuardedSetMetatable(lua_State* lua) {
  if (lua_type(lua, 2) == LUA_TTABLE) {
    lua_pushstring(lua, "__gc");
    if (lua_rawget(lua, 2) != LUA_TNIL) return luaL_error(lua, kFinaliser);
    lua_pop(lua, 1);
  }
  return CallOriginal(lua);
}

// The rank of a key in the fixed order of `pairs`: numbers, strings, false,
// true, then everything else.
int KeyRank(lua_State* lua, int index) {
  switch (lua_type(lua, index)) {
    case LUA_TNUMBER:
      return 0;
    case LUA_TSTRING:
      return 1;
    case LUA_TBOOLEAN:
      return lua_toboolean(lua, index) != 0 ? 3 : 2;
    default:
      return 4;
  }
}

// The keys of the table at index 1 as a sequence, in the fixed order.
void SortedKeys(lua_State* lua) {
  struct Key {
    int rank;
    std::variant<lua_Integer, lua_Number, std::string> value;
    int position;  // in the raw sequence
  };
  std::vector<Key> keys;
  lua_newtable(lua);  // raw keys, in next order
  const int raw = lua_gettop(lua);
  lua_pushnil(lua);
  while (lua_next(lua, 1) != 0) {
    lua_pop(lua, 1);
    Key key{KeyRank(lua, -1), lua_Integer{0}, static_cast<int>(keys.size()) + 1};
    if (lua_isinteger(lua, -1) != 0) {
      key.value = lua_tointeger(lua, -1);
    } else if (key.rank == 0) {
      key.value = lua_tonumber(lua, -1);
    } else if (key.rank == 1) {
      std::size_t length = 0;
      const char* text = lua_tolstring(lua, -1, &length);
      key.value = std::string(text, length);
    }
    lua_pushvalue(lua, -1);
    lua_rawseti(lua, raw, key.position);
    keys.push_back(std::move(key));
  }
  // Collecting and sorting the keys is one C call's work, whatever the size.
  Charge(lua, keys.size() * static_cast<std::uint64_t>(std::bit_width(keys.size() + 1)));
  const auto number = [](const Key& key) {
    return std::holds_alternative<lua_Integer>(key.value) ? static_cast<lua_Number>(std::get<lua_Integer>(key.value))
                                                          : std::get<lua_Number>(key.value);
  };
  std::stable_sort(keys.begin(), keys.end(), [&number](const Key& a, const Key& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.rank == 0) {
      if (std::holds_alternative<lua_Integer>(a.value) && std::holds_alternative<lua_Integer>(b.value)) {
        return std::get<lua_Integer>(a.value) < std::get<lua_Integer>(b.value);
      }
      return number(a) < number(b);
    }
    if (a.rank == 1) return std::get<std::string>(a.value) < std::get<std::string>(b.value);
    return false;
  });
  lua_createtable(lua, static_cast<int>(keys.size()), 0);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    lua_rawgeti(lua, raw, keys[i].position);
    lua_rawseti(lua, -2, static_cast<lua_Integer>(i) + 1);
  }
  lua_remove(lua, raw);
}

// The iterator of `pairs`: upvalue 1 the sorted keys, upvalue 2 the next
// position. Keys whose value became nil are skipped.
int NextInOrder(lua_State* lua) {
  lua_Integer position = lua_tointeger(lua, lua_upvalueindex(2));
  for (;;) {
    if (lua_rawgeti(lua, lua_upvalueindex(1), position) == LUA_TNIL) return 0;
    ++position;
    lua_pushinteger(lua, position);
    lua_replace(lua, lua_upvalueindex(2));
    lua_pushvalue(lua, -1);
    if (lua_gettable(lua, 1) != LUA_TNIL) return 2;
    lua_pop(lua, 2);
  }
}

int OrderedPairs(lua_State* lua) {
  if (luaL_getmetafield(lua, 1, "__pairs") != LUA_TNIL) {
    lua_pushvalue(lua, 1);
    lua_call(lua, 1, 3);
    return 3;
  }
  luaL_checktype(lua, 1, LUA_TTABLE);
  lua_settop(lua, 1);
  SortedKeys(lua);
  lua_pushinteger(lua, 1);
  lua_pushcclosure(lua, NextInOrder, 2);
  lua_pushvalue(lua, 1);
  lua_pushnil(lua);
  return 3;
}

// Everything that can fail on allocation runs inside a protected call, so a
// refused allocation never reaches Lua's panic handler.
int Prepare(lua_State* lua) {
  static constexpr luaL_Reg kLibraries[] = {{"_G", luaopen_base},
                                            {LUA_TABLIBNAME, luaopen_table},
                                            {LUA_STRLIBNAME, luaopen_string},
                                            {LUA_MATHLIBNAME, luaopen_math},
                                            {LUA_UTF8LIBNAME, luaopen_utf8}};
  for (const luaL_Reg& library : kLibraries) {
    luaL_requiref(lua, library.name, library.func, 1);
    lua_pop(lua, 1);
  }
  for (const char* name : {"dofile", "loadfile", "load", "loadstring", "require", "collectgarbage"}) {
    lua_pushnil(lua);
    lua_setglobal(lua, name);
  }
  lua_getglobal(lua, "math");
  lua_pushnil(lua);
  lua_setfield(lua, -2, "random");
  lua_pushnil(lua);
  lua_setfield(lua, -2, "randomseed");
  lua_pop(lua, 1);
  lua_getglobal(lua, "string");
  lua_pushnil(lua);
  lua_setfield(lua, -2, "dump");
  lua_pop(lua, 1);
  for (const char* name : {"find", "match", "gmatch"}) Wrap(lua, LUA_STRLIBNAME, name, BoundedPattern);
  Wrap(lua, LUA_STRLIBNAME, "gsub", BoundedGsub);
  Wrap(lua, LUA_STRLIBNAME, "rep", BoundedRep);
  Wrap(lua, LUA_STRLIBNAME, "byte", ChargedByResults);
  Wrap(lua, LUA_UTF8LIBNAME, "codepoint", ChargedByResults);
  Wrap(lua, LUA_TABLIBNAME, "unpack", ChargedByResults);
  Wrap(lua, LUA_TABLIBNAME, "concat", ChargedConcat);
  Wrap(lua, LUA_TABLIBNAME, "move", ChargedMove);
  Wrap(lua, LUA_TABLIBNAME, "insert", ChargedInsert);
  Wrap(lua, LUA_TABLIBNAME, "remove", ChargedRemove);
  Wrap(lua, LUA_TABLIBNAME, "sort", ChargedSort);
  lua_getglobal(lua, "setmetatable");
  lua_pushcclosure(lua, GuardedSetMetatable, 1);
  lua_setglobal(lua, "setmetatable");
  lua_register(lua, "pcall", ProtectedCall);
  lua_register(lua, "xpcall", ProtectedCallWithHandler);
  lua_register(lua, "random", Random);
  lua_register(lua, "print", Print);
  lua_register(lua, "debug_line", DebugLine);
  lua_register(lua, "pairs", OrderedPairs);
  return 0;
}

}  // namespace

ScriptState::ScriptState(std::uint64_t seed, const ScriptLimits& limits)
    : memory_limit(limits.memory_bytes), step_limit(limits.instructions), random_state(seed) {
  if (limits.seconds > 0) {
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.seconds);
  }
  lua = lua_newstate(Allocate, this);
  if (lua == nullptr) return;
  *static_cast<ScriptState**>(lua_getextraspace(lua)) = this;
  lua_pushcfunction(lua, Prepare);
  if (lua_pcall(lua, 0, 0, 0) != LUA_OK) {
    lua_close(lua);
    lua = nullptr;
    return;
  }
  lua_sethook(lua, Watch, LUA_MASKCALL | LUA_MASKCOUNT, kCountInterval);
}

ScriptState::~ScriptState() {
  if (lua != nullptr) lua_close(lua);
}

bool ScriptState::Run(std::string_view chunk, const std::string& name, bool precompiled, std::string& error) {
  if (lua == nullptr) {
    error = std::string(kStateNotCreated);
    return false;
  }
  const int base = lua_gettop(lua);
  int status = luaL_loadbufferx(lua, chunk.data(), chunk.size(), name.c_str(), precompiled ? "b" : "t");
  if (status == LUA_OK) status = lua_pcall(lua, 0, 0, 0);
  if (status == LUA_OK) return true;
  const int type = lua_type(lua, -1);
  if (type == LUA_TSTRING || type == LUA_TNUMBER) {
    std::size_t length = 0;
    const char* text = lua_tolstring(lua, -1, &length);
    error.assign(text, length);
  } else {
    error = "an error without a message";
  }
  lua_settop(lua, base);
  return false;
}

}  // namespace router::rules
