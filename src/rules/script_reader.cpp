/*
 * Loads rule scripts and copies what they declared out of Lua into C++ values. Each text gets a
 * fresh state, in which the vocabulary runs first, then the script, and then the global tables
 * __declared and __hooks are read. The readers run as C functions under lua_pcall, so a Lua error
 * raised while reading comes back as an error text; they hand their results over through a Reading
 * or HookReading passed as light userdata. Table access is raw, so no metamethod of a script runs,
 * and helpers leave the Lua stack as they found it unless their comment says they push.
 */
#include <lua.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "core/platform.h"
#include "core/sha256.h"
#include "kicad/rule_conditions.h"
#include "rules/rule_scripts.h"
#include "rules/script_conditions.h"

namespace router::rules {
namespace {

// The deepest scope nesting read: the `when` table and 16 levels below it.
constexpr int kScopeDepthLimit = 17;

// The array size must equal the number of entries. A spare slot would hold an empty name, and
// ReadScope looks up an empty name for a table without a __scope text, so such a table would pass
// as a scope.
constexpr std::array<std::pair<std::string_view, RuleScope::Kind>, 11> kScopeKinds = {{
    {"everything", RuleScope::Kind::everything},
    {"nets", RuleScope::Kind::nets},
    {"net_class", RuleScope::Kind::net_class},
    {"area", RuleScope::Kind::area},
    {"courtyard", RuleScope::Kind::courtyard},
    {"layers", RuleScope::Kind::layers},
    {"package", RuleScope::Kind::package},
    {"footprint", RuleScope::Kind::footprint},
    {"all_of", RuleScope::Kind::all_of},
    {"any_of", RuleScope::Kind::any_of},
    {"not", RuleScope::Kind::not_},
}};

// Copies by length, so zero bytes inside a Lua string survive. The value must be a string or a
// number: for other types lua_tolstring returns null, which is why callers test the type first.
std::string TopText(lua_State* lua, int index) {
  std::size_t length = 0;
  const char* text = lua_tolstring(lua, index, &length);
  return std::string(text, length);
}

// The error value on top as text, or `fallback`; empties the stack to `base`.
std::string ErrorText(lua_State* lua, int base, std::string_view fallback) {
  const int type = lua_type(lua, -1);
  std::string text = type == LUA_TSTRING || type == LUA_TNUMBER ? TopText(lua, -1) : std::string(fallback);
  // The text has been copied by now; Lua may free a string once it is off the stack.
  lua_settop(lua, base);
  return text;
}

// The raw field `name` of the table at `table`, pushed.
int RawField(lua_State* lua, int table, const char* name) {
  lua_pushstring(lua, name);
  // Pushing the key moves a relative index down by one, so a table at -1 is found at -2. A value
  // is pushed even for a missing field, as nil, so callers have one to remove in either case.
  return lua_rawget(lua, table < 0 ? table - 1 : table);
}

// The most faults of one script reported, as a compiler stops listing
// errors after a while; the rest are counted.
constexpr std::size_t kFaultLimit = 20;

// Lives in TakeDeclarations, outside the protected call, and is filled from inside it. `name` is a
// reference, so the caller's string must last as long as the reading.
struct Reading {
  lua_State* lua;
  const std::string& name;
  std::vector<Declaration> list;
  std::string message;              // the fault of the statement being read
  std::vector<std::string> faults;  // of every faulty statement, in order, up to kFaultLimit
  std::uint64_t unlisted = 0;       // faults past the limit
};

void AddFault(Reading& reading, std::string message) {
  // With 25 faults, the first 20 are kept in order and `unlisted` ends at 5, which FaultText adds
  // as a last line.
  if (reading.faults.size() < kFaultLimit) {
    reading.faults.push_back(std::move(message));
  } else {
    ++reading.unlisted;
  }
}

// One fault a line.
std::string FaultText(const Reading& reading) {
  std::string text;
  for (const std::string& fault : reading.faults) text += (text.empty() ? "" : "\n") + fault;
  if (reading.unlisted > 0) {
    text += "\n" + reading.name + ": " + std::to_string(reading.unlisted) + " more fault(s) not listed";
  }
  return text;
}

// One text field of the table at `table`: nothing when nil or not a string,
// the latter with a message.
std::optional<std::string> Text(Reading& reading, int table, const char* field, const std::string& where) {
  lua_State* lua = reading.lua;
  const int type = RawField(lua, table, field);
  std::optional<std::string> text;
  if (type == LUA_TSTRING) {
    text = TopText(lua, -1);
  } else if (type != LUA_TNIL) {
    // Overwrites an earlier message of the same statement, so a statement contributes one fault
    // however many fields are wrong.
    reading.message = where + ": " + field + " must be a string";
  }
  lua_pop(lua, 1);
  return text;
}

// Expects the scope table on top of the stack and leaves it there. On a fault the scope returned
// is incomplete, and `reading.message` is what tells the caller so.
RuleScope ReadScope(Reading& reading, const std::string& where, int depth) {
  lua_State* lua = reading.lua;
  RuleScope scope;
  // The `when` table is depth 0, so depths 0 to 16 are read and a table at 17 is refused. This
  // also ends the descent into a table that contains itself.
  if (depth == kScopeDepthLimit) {
    reading.message = where + ": a scope nested too deeply";
    return scope;
  }
  const int table = lua_gettop(lua);
  std::string kind_name;
  // A missing or non-string __scope leaves the name empty, which matches no entry and gives the
  // fault below.
  if (RawField(lua, table, "__scope") == LUA_TSTRING) kind_name = TopText(lua, -1);
  lua_pop(lua, 1);
  const auto kind = std::find_if(kScopeKinds.begin(), kScopeKinds.end(),
                                 [&kind_name](const auto& entry) { return entry.first == kind_name; });
  if (kind == kScopeKinds.end()) {
    reading.message = where + ": when must be a scope, such as net_class'RF'";
    return scope;
  }
  scope.kind = kind->second;
  if (RawField(lua, table, "names") == LUA_TTABLE) {
    const lua_Unsigned count = lua_rawlen(lua, -1);
    for (lua_Unsigned i = 1; i <= count; ++i) {
      // Entries that are not strings are passed over without a fault.
      if (lua_rawgeti(lua, -1, static_cast<lua_Integer>(i)) == LUA_TSTRING) scope.names.push_back(TopText(lua, -1));
      lua_pop(lua, 1);
    }
  }
  lua_pop(lua, 1);
  if (RawField(lua, table, "parts") == LUA_TTABLE) {
    const lua_Unsigned count = lua_rawlen(lua, -1);
    // Stopping at the first fault matters for tables that refer to themselves several times: the
    // first descent to the depth limit ends the loops at all levels, where going on would multiply
    // the work at each level.
    for (lua_Unsigned i = 1; i <= count && reading.message.empty(); ++i) {
      if (lua_rawgeti(lua, -1, static_cast<lua_Integer>(i)) == LUA_TTABLE) {
        scope.children.push_back(ReadScope(reading, where, depth + 1));
      }
      lua_pop(lua, 1);
    }
  }
  lua_pop(lua, 1);
  return scope;
}

// A float's value as a whole count, when it is one the router can hold.
std::optional<std::int64_t> WholeCount(lua_Number number) {
  // Below 9e15, which is under 2^53, a double represents whole numbers exactly, so the cast loses
  // nothing: 3.0 gives 3, while 2.5, infinities and NaN give nothing.
  if (!std::isfinite(number) || std::floor(number) != number || std::fabs(number) >= 9e15) return std::nullopt;
  return static_cast<std::int64_t>(number);
}

// A length table's `value` in nanometres: halves away from zero; a value
// beyond the 64-bit range is held at its end.
std::int64_t LengthOf(lua_State* lua, int table) {
  std::int64_t value = 0;
  RawField(lua, table, "value");
  // An integer is taken directly, because a detour through double could change large values.
  if (lua_isinteger(lua, -1) != 0) {
    value = lua_tointeger(lua, -1);
  } else if (lua_type(lua, -1) == LUA_TNUMBER) {
    const double rounded = std::round(lua_tonumber(lua, -1));
    // NaN is tested first: it would fail both range comparisons and reach the cast, which is
    // undefined for it.
    if (std::isnan(rounded)) {
      // 0 is also the result when `value` is missing or not a number.
      value = 0;
    } else if (rounded >= 9.2e18) {
      value = INT64_MAX;
    } else if (rounded <= -9.2e18) {
      value = INT64_MIN;
    } else {
      value = static_cast<std::int64_t>(rounded);
    }
  }
  lua_pop(lua, 1);
  return value;
}

// The list at the top of the stack (a typed list or a plain table).
std::optional<ParameterValue> ReadList(Reading& reading, const std::string& p) {
  lua_State* lua = reading.lua;
  const int table = lua_gettop(lua);
  std::string kind = "plain";
  // Both branches leave the table of entries on top of the stack, above the list itself, so the
  // loop and the pops after it need not know which form was given.
  if (RawField(lua, table, "__list") == LUA_TSTRING) {
    kind = TopText(lua, -1);
    lua_pop(lua, 1);
    if (RawField(lua, table, "items") != LUA_TTABLE) {
      lua_pop(lua, 1);
      // An empty table stands in for missing items, so the typed list reads as empty.
      lua_newtable(lua);
    }
  } else {
    lua_pop(lua, 1);
    lua_pushvalue(lua, table);
  }
  const bool coordinates = kind == "coords";
  std::vector<std::string> names;
  std::vector<std::int64_t> values;
  const lua_Unsigned count = lua_rawlen(lua, -1);
  for (lua_Unsigned i = 1; i <= count; ++i) {
    const int type = lua_rawgeti(lua, -1, static_cast<lua_Integer>(i));
    if (type == LUA_TSTRING && !coordinates && lua_isinteger(lua, -1) == 0) {
      names.push_back(TopText(lua, -1));
    } else if (type == LUA_TNUMBER && coordinates && lua_isinteger(lua, -1) != 0) {
      // Coordinates must be of Lua's integer subtype: 5 is accepted and 5.0 is refused, unlike a
      // single count, where ReadValue takes 5.0 as 5.
      values.push_back(lua_tointeger(lua, -1));
    } else {
      // Removes the entry and the table of entries, which leaves the stack as it was on entry.
      lua_pop(lua, 2);
      reading.message = p + ": a list holds names (names{...}) or whole coordinates (coords{...})";
      return std::nullopt;
    }
    lua_pop(lua, 1);
  }
  lua_pop(lua, 1);
  if (coordinates) return CoordsValue(std::move(values));
  // A typed empty list passes this test because its kind is not "plain"; just a bare {} is
  // ambiguous.
  if (kind == "plain" && names.empty()) {
    reading.message = p + ": an empty list could be names or coordinates; write names{} or coords{}";
    return std::nullopt;
  }
  return NamesValue(std::move(names));
}

// The value at the top of the stack as a parameter.
std::optional<ParameterValue> ReadValue(Reading& reading, const std::string& p) {
  lua_State* lua = reading.lua;
  switch (lua_type(lua, -1)) {
    case LUA_TBOOLEAN:
      return FlagValue(lua_toboolean(lua, -1) != 0);
    case LUA_TNUMBER: {
      if (lua_isinteger(lua, -1) != 0) return CountValue(lua_tointeger(lua, -1));
      // Arithmetic in a script can yield a float such as 4.0 for a whole number, and this accepts
      // it as 4.
      if (const std::optional<std::int64_t> whole = WholeCount(lua_tonumber(lua, -1))) return CountValue(*whole);
      reading.message = p + ": a count must be whole; use mm(), um(), mil() or nm() for a length";
      return std::nullopt;
    }
    case LUA_TSTRING:
      return NameValue(TopText(lua, -1));
    case LUA_TTABLE: {
      // A string in __unit marks the table as a length. Its text is not looked at, since `value`
      // is already in nanometres.
      const int unit = RawField(lua, -1, "__unit");
      lua_pop(lua, 1);
      if (unit == LUA_TSTRING) return LengthValue(LengthOf(lua, lua_gettop(lua)));
      return ReadList(reading, p);
    }
    default:
      reading.message = p + ": not a value the router takes";
      return std::nullopt;
  }
}

// The `set` table at the top of the stack, its keys in the sandbox's fixed
// order (numbers, strings, then the rest), so the first faulty entry is the
// same on every run.
void ReadParameters(Reading& reading, const std::string& where, Parameters& parameters) {
  lua_State* lua = reading.lua;
  const int table = lua_gettop(lua);
  // Lua does not define the order in which lua_next visits keys, so the keys are collected and
  // sorted before a value is read.
  std::vector<std::string> keys;
  bool number_key = false;
  bool other_key = false;
  lua_pushnil(lua);
  while (lua_next(lua, table) != 0) {
    // Pops the value and keeps the key, which lua_next needs for its next step.
    lua_pop(lua, 1);
    const int type = lua_type(lua, -1);
    // Only real strings are converted to text: lua_tolstring would turn a number key into a string
    // in place and confuse the traversal.
    if (type == LUA_TSTRING) {
      keys.push_back(TopText(lua, -1));
    } else if (type == LUA_TNUMBER) {
      number_key = true;
    } else {
      other_key = true;
    }
  }
  const std::string not_named = where + ": parameter names are strings";
  // A number key is reported before any value is read; a key of another type is reported at the
  // end, and only when the named parameters were all readable.
  if (number_key) {
    reading.message = not_named;
    return;
  }
  std::sort(keys.begin(), keys.end());
  for (const std::string& key : keys) {
    lua_pushlstring(lua, key.data(), key.size());
    lua_rawget(lua, table);
    std::optional<ParameterValue> value = ReadValue(reading, where + ": " + key);
    // Drops the value just read and anything above the `set` table, so the next lookup starts from
    // the same stack.
    lua_settop(lua, table);
    if (!value) return;
    parameters.insert_or_assign(key, std::move(*value));
  }
  if (other_key) reading.message = not_named;
}

// The line a table of __declared states, 0 when it states none.
std::int64_t LineOf(lua_State* lua, int table) {
  std::int64_t line = 0;
  RawField(lua, table, "__line");
  if (lua_isinteger(lua, -1) != 0) {
    line = lua_tointeger(lua, -1);
  } else if (lua_type(lua, -1) == LUA_TNUMBER) {
    // Accepts a line stored as a whole float; a fractional one counts as 0.
    line = WholeCount(lua_tonumber(lua, -1)).value_or(0);
  }
  lua_pop(lua, 1);
  return line;
}

// One declaration table at the top of the stack; the message of its last
// faulty check stays in `reading.message`.
Declaration ReadDeclaration(Reading& reading) {
  // Reads fields one by one and keeps going after most faults, so the result is usable only while
  // `reading.message` is empty; ReadDeclared checks that before keeping it.
  lua_State* lua = reading.lua;
  const int table = lua_gettop(lua);
  Declaration declaration;
  const std::string where = reading.name + ":" + std::to_string(LineOf(lua, table));
  declaration.source = "script:" + where;
  declaration.id = Text(reading, table, "id", where).value_or("");
  if (RawField(lua, table, "__disable") == LUA_TBOOLEAN) declaration.disable = lua_toboolean(lua, -1) != 0;
  lua_pop(lua, 1);
  if (const std::optional<std::string> zone = Text(reading, table, "zone", where)) {
    bool found = false;
    // The loop ends at `placement`, so a zone with a higher enumerator value would not be found
    // until this bound moves.
    for (int z = 0; z <= static_cast<int>(RuleZone::placement); ++z) {
      if (RuleZoneName(static_cast<RuleZone>(z)) == *zone) {
        declaration.zone = static_cast<RuleZone>(z);
        found = true;
      }
    }
    if (!found) reading.message = where + ": no zone " + *zone;
  }
  if (const std::optional<std::string> kind = Text(reading, table, "kind", where)) {
    if (*kind == "hard") {
      declaration.kind = RuleKind::hard;
    } else if (*kind == "weighted") {
      declaration.kind = RuleKind::weighted;
    } else {
      reading.message = where + ": kind is hard or weighted";
    }
  }
  const int weight = RawField(lua, table, "weight");
  // Compares the Lua type itself, so a numeric string such as "2" is refused, not converted.
  if (weight == LUA_TNUMBER) {
    declaration.weight = static_cast<double>(lua_tonumber(lua, -1));
  } else if (weight != LUA_TNIL) {
    reading.message = where + ": weight must be a number";
  }
  lua_pop(lua, 1);
  declaration.kernel = Text(reading, table, "kernel", where);
  declaration.doc = Text(reading, table, "doc", where).value_or("");
  declaration.ref = Text(reading, table, "ref", where).value_or("");
  const int set = RawField(lua, table, "set");
  if (set == LUA_TTABLE) {
    // Skipped after an earlier fault, so a complaint about a parameter does not replace it.
    if (reading.message.empty()) ReadParameters(reading, where, declaration.parameters);
  } else if (set != LUA_TNIL) {
    reading.message = where + ": set must be a table";
  }
  // Removes the `set` value, and the matching call below removes `when`, so the declaration table
  // is on top again for the caller.
  lua_settop(lua, table);
  const int when = RawField(lua, table, "when");
  if (when == LUA_TTABLE) {
    declaration.scope = ReadScope(reading, where, 0);
  } else if (when == LUA_TSTRING) {
    const std::string text = TopText(lua, -1);
    std::string reason;
    // A string is parsed as a KiCad condition and translated into the scope a table would have
    // given; a refusal puts both the text and the reason into the message.
    std::optional<RuleScope> scope = ScopeFromCondition(kicad::ParseRuleCondition(text), reason);
    if (scope) {
      declaration.scope = std::move(*scope);
    } else {
      reading.message = where + ": when \"" + text + "\": " + reason;
    }
  } else if (when != LUA_TNIL) {
    reading.message = where + ": when must be a scope, such as net_class'RF', or a KiCad condition string";
  }
  lua_settop(lua, table);
  return declaration;
}

// Every entry of __declared, a fault the vocabulary recorded included, so
// that one faulty statement does not hide the next.
int ReadDeclared(lua_State* lua) {
  // The light userdata argument is the Reading on the C++ stack of TakeDeclarations, which is
  // still waiting in lua_pcall.
  Reading& reading = *static_cast<Reading*>(lua_touserdata(lua, 1));
  if (lua_getglobal(lua, "__declared") != LUA_TTABLE) {
    AddFault(reading, "the vocabulary is not loaded");
    return 0;
  }
  const int declared = lua_gettop(lua);
  const lua_Unsigned count = lua_rawlen(lua, declared);
  for (lua_Unsigned i = 1; i <= count; ++i) {
    // The message belongs to one statement; left over from the last one, it would mark a good
    // declaration as faulty.
    reading.message.clear();
    if (lua_rawgeti(lua, declared, static_cast<lua_Integer>(i)) != LUA_TTABLE) {
      reading.message = reading.name + ": a declaration that is not a table";
    } else if (RawField(lua, -1, "__fault") == LUA_TSTRING) {
      // The fault text is on top and the declaration table below it, hence -2. LineOf restores the
      // stack, so the text is still at -1 whichever call is made first.
      reading.message = reading.name + ":" + std::to_string(LineOf(lua, -2)) + ": " + TopText(lua, -1);
    } else {
      // Takes the __fault field off again, because ReadDeclaration expects the declaration table
      // on top.
      lua_pop(lua, 1);
      Declaration declaration = ReadDeclaration(reading);
      if (reading.message.empty()) reading.list.push_back(std::move(declaration));
    }
    if (!reading.message.empty()) AddFault(reading, std::move(reading.message));
    lua_settop(lua, declared);
  }
  // Emptied so that a second reading of the same state does not return these declarations again,
  // whether or not faults were found. Going from the end down leaves no hole in the entries that
  // remain.
  for (lua_Unsigned i = count; i >= 1; --i) {
    lua_pushnil(lua);
    lua_rawseti(lua, declared, static_cast<lua_Integer>(i));
  }
  return 0;
}

// Collects hooks for ReadHooks in the way Reading does for declarations, but without a fault list.
struct HookReading {
  std::vector<DeclaredHook> hooks;
};

int ReadHooks(lua_State* lua) {
  HookReading& reading = *static_cast<HookReading*>(lua_touserdata(lua, 1));
  // A state without a hook table has no hooks, which is no error; a missing __declared, in
  // contrast, is reported as a fault.
  if (lua_getglobal(lua, "__hooks") != LUA_TTABLE) return 0;
  const int hooks = lua_gettop(lua);
  const lua_Unsigned count = lua_rawlen(lua, hooks);
  for (lua_Unsigned i = 1; i <= count; ++i) {
    DeclaredHook hook;
    if (lua_rawgeti(lua, hooks, static_cast<lua_Integer>(i)) == LUA_TTABLE) {
      if (RawField(lua, -1, "stage") == LUA_TSTRING) hook.stage = TopText(lua, -1);
      lua_pop(lua, 1);
      RawField(lua, -1, "line");
      if (lua_isinteger(lua, -1) != 0) {
        hook.line = lua_tointeger(lua, -1);
      } else if (lua_type(lua, -1) == LUA_TNUMBER) {
        hook.line = WholeCount(lua_tonumber(lua, -1)).value_or(0);
      }
      lua_pop(lua, 1);
    }
    lua_settop(lua, hooks);
    reading.hooks.push_back(std::move(hook));
  }
  return 0;
}

}  // namespace

// Searches by name and does not rely on the chunk's position in the list.
bool RunVocabulary(ScriptState& state, std::string& error) {
  for (const BuiltinChunk& chunk : BuiltinRuleChunks()) {
    if (chunk.name == "vocabulary.lua") return state.Run(chunk.bytes, "=vocabulary.lua", true, error);
  }
  error = "the built-in vocabulary is missing";
  return false;
}

std::optional<std::vector<Declaration>> TakeDeclarations(ScriptState& state, const std::string& name,
                                                         std::string& error) {
  lua_State* lua = state.lua;
  const int base = lua_gettop(lua);
  Reading reading{lua, name, {}, {}, {}, 0};
  lua_pushcfunction(lua, ReadDeclared);
  lua_pushlightuserdata(lua, &reading);
  // Reading allocates Lua strings and may therefore raise an error; the protected call turns that
  // into a return value.
  if (lua_pcall(lua, 1, 0, 0) != LUA_OK) {
    error = ErrorText(lua, base, "the declarations could not be read");
    return std::nullopt;
  }
  // A single fault discards the whole list, the correct declarations included.
  if (!reading.faults.empty()) {
    error = FaultText(reading);
    return std::nullopt;
  }
  return std::move(reading.list);
}

std::optional<std::vector<DeclaredHook>> DeclaredHooks(ScriptState& state, std::string& error) {
  lua_State* lua = state.lua;
  const int base = lua_gettop(lua);
  HookReading reading;
  lua_pushcfunction(lua, ReadHooks);
  lua_pushlightuserdata(lua, &reading);
  if (lua_pcall(lua, 1, 0, 0) != LUA_OK) {
    error = ErrorText(lua, base, "the hooks could not be read");
    return std::nullopt;
  }
  return std::move(reading.hooks);
}

// The order of steps matters: the vocabulary supplies the words a script uses and the tables read
// afterwards, so it runs before the script, and both readers run after it. The state is local and
// ends with this call, so everything kept is copied or moved into the returned set.
std::shared_ptr<DeclarationSet> LoadRuleScriptText(std::string_view text, const std::string& name,
                                                   std::uint64_t seed, std::string& error,
                                                   const ScriptLimits& limits) {
  error.clear();
  ScriptState state(seed, limits);
  if (state.lua == nullptr) {
    error = std::string(kStateNotCreated);
    return nullptr;
  }
  if (!RunVocabulary(state, error)) return nullptr;
  // By Lua's convention a chunk name starting with "@" is a file name, so run-time messages begin
  // with the script's name and line.
  if (!state.Run(text, "@" + name, false, error)) {
    // The faults of the statements before the one that failed come first.
    // After a limit nothing more runs in the state, not even the reader.
    std::string faults;
    // The faults go to a separate string, so `error` still holds the run-time failure to append.
    // When the earlier statements were correct, TakeDeclarations returns a list, and the failure
    // stands alone.
    if (state.limit_passed == nullptr && !TakeDeclarations(state, name, faults) && !faults.empty()) {
      error = faults + "\n" + error;
    }
    return nullptr;
  }
  std::optional<std::vector<Declaration>> declarations = TakeDeclarations(state, name, error);
  if (!declarations) return nullptr;
  const std::optional<std::vector<DeclaredHook>> hooks = DeclaredHooks(state, error);
  if (!hooks) return nullptr;
  ScriptInfo info;
  info.path = name;
  info.sha256 = Sha256Hexadecimal(text);
  // Counted here because the list is moved away into the set a few lines below.
  info.declarations = declarations->size();
  info.printed = std::move(state.printed);
  // A moved-from string has an unspecified value, so it is cleared explicitly.
  state.printed.clear();
  for (const DeclaredHook& hook : *hooks) info.hooks.push_back(hook.stage + ":" + std::to_string(hook.line));
  info.text = std::string(text);
  auto set = std::make_shared<DeclarationSet>();
  set->declarations = std::move(*declarations);
  set->scripts.push_back(std::move(info));
  return set;
}

// Scripts share no Lua globals, because each text runs in a state of its own, all with the same
// seed and limits. The results are joined in path order, and an empty list of paths gives an empty
// set, not null.
std::shared_ptr<DeclarationSet> LoadRuleScripts(const std::vector<std::filesystem::path>& paths, std::uint64_t seed,
                                                std::string& error, const ScriptLimits& limits) {
  auto set = std::make_shared<DeclarationSet>();
  for (const std::filesystem::path& path : paths) {
    // u8string gives UTF-8 on every platform, but in char8_t units, so the bytes are copied into
    // an ordinary string.
    const std::u8string whole = path.u8string();
    const std::string path_text(whole.begin(), whole.end());
    // A pipe or a device is refused before it is opened: reading one could
    // wait for ever or never end.
    const platform::ReadResult read = platform::ReadRegularFileUpTo(path, kMaxRuleScriptBytes);
    if (read.outcome == platform::ReadOutcome::TooLarge) {
      error = path_text + ": more than " + std::to_string(kMaxRuleScriptBytes) + " bytes, too long for a rule script";
      return nullptr;
    }
    if (!read.Read()) {
      // Depends on the exact wording of the platform layer's reason; with another wording the
      // message falls back to "cannot be read".
      error = path_text + (read.reason == "not a regular file" ? ": not a regular file" : ": cannot be read");
      return nullptr;
    }
    const std::string& text = read.bytes;
    const std::u8string file_name = path.filename().u8string();
    std::shared_ptr<DeclarationSet> one =
        LoadRuleScriptText(text, std::string(file_name.begin(), file_name.end()), seed, error, limits);
    if (one == nullptr) return nullptr;
    // Just the script's description gets the whole path. The declarations keep the short file name
    // in their sources, so two files of the same name in different directories are told apart by
    // this path alone.
    one->scripts.front().path = path_text;
    set->scripts.push_back(std::move(one->scripts.front()));
    // Keeps the statements in their order within each script, after those of the scripts before
    // it.
    for (Declaration& declaration : one->declarations) set->declarations.push_back(std::move(declaration));
  }
  return set;
}

}  // namespace router::rules
