/*
 * Lets Lua scripts take part in the stages of a run. MakeStageHooks keeps the scripts that
 * declared hooks, and each Begin runs them again in Lua states of their own, so that the hook
 * functions exist there. Run then calls the hooks of one stage in order, hands each a table built
 * from the stage's view and returns its declarations as proposals, with printed messages and any
 * error. A failed hook does not stop the others. Script state lasts for a session, from one hook
 * to the next.
 */
#include "pipeline/hook_session.h"

#include <lua.hpp>

#include <filesystem>
#include <string_view>
#include <utility>

#include "rules/rule_kernels.h"
#include "rules/rule_scripts.h"

namespace router::pipeline {
namespace {

struct HookScript {
  std::string name;
  std::string text;
  std::vector<std::string> stages;  // "stage:line", in declaration order
};

// One script's Lua state for the whole session. Entry i of `declared`, entry i of `rerun` and
// entry i + 1 of the script's `__hooks` list stand for the same hook. A non-empty `error` means
// that loading the script or reading its hooks failed, and each of its calls reports it.
struct SessionScript {
  std::string name;
  std::unique_ptr<rules::ScriptState> state;
  std::vector<std::string> declared;
  std::vector<rules::DeclaredHook> rerun;
  std::string error;
};

// "after_grid:12" as ("after_grid", "12"); no colon: the whole, and empty.
std::pair<std::string_view, std::string_view> SplitStage(std::string_view entry) {
  const std::size_t colon = entry.rfind(':');
  if (colon == std::string_view::npos) return {entry, {}};
  return {entry.substr(0, colon), entry.substr(colon + 1)};
}

// Expects the table to fill on top of the stack, where it is again afterwards: the pushed value
// moves it to -2 and lua_setfield pops that value.
void SetInteger(lua_State* lua, const char* field, lua_Integer value) {
  lua_pushinteger(lua, value);
  lua_setfield(lua, -2, field);
}

void SetText(lua_State* lua, const char* field, std::string_view text) {
  lua_pushlstring(lua, text.data(), text.size());
  lua_setfield(lua, -2, field);
}

void PushPoint(lua_State* lua, const Point& point) {
  lua_createtable(lua, 0, 2);
  SetInteger(lua, "x", point.x);
  SetInteger(lua, "y", point.y);
}

// A parameter as the view shows it: by its unit, the unit's empty value
// when the stored value is of another kind.
void PushParameter(lua_State* lua, const rules::ParameterValue& value) {
  using rules::ParameterUnit;
  // Each branch leaves exactly one value on the stack, since PushRules stores it with lua_setfield
  // straight after.
  switch (value.unit) {
    case ParameterUnit::flag: {
      const bool* flag = std::get_if<bool>(&value.value);
      lua_pushboolean(lua, flag != nullptr && *flag ? 1 : 0);
      return;
    }
    case ParameterUnit::name: {
      const std::string* text = std::get_if<std::string>(&value.value);
      const std::string_view shown = text == nullptr ? std::string_view() : std::string_view(*text);
      lua_pushlstring(lua, shown.data(), shown.size());
      return;
    }
    case ParameterUnit::coords: {
      const auto* coordinates = std::get_if<std::vector<std::int64_t>>(&value.value);
      lua_newtable(lua);
      if (coordinates == nullptr) return;
      for (std::size_t i = 0; i < coordinates->size(); ++i) {
        lua_pushinteger(lua, (*coordinates)[i]);
        lua_rawseti(lua, -2, static_cast<lua_Integer>(i) + 1);
      }
      return;
    }
    case ParameterUnit::names: {
      const auto* texts = std::get_if<std::vector<std::string>>(&value.value);
      lua_newtable(lua);
      if (texts == nullptr) return;
      for (std::size_t i = 0; i < texts->size(); ++i) {
        lua_pushlstring(lua, (*texts)[i].data(), (*texts)[i].size());
        lua_rawseti(lua, -2, static_cast<lua_Integer>(i) + 1);
      }
      return;
    }
    default: {
      const std::int64_t* integer = std::get_if<std::int64_t>(&value.value);
      lua_pushinteger(lua, integer == nullptr ? 0 : *integer);
      return;
    }
  }
}

void PushRules(lua_State* lua, const rules::Registry* registry) {
  lua_newtable(lua);
  // Without a registry the script still gets a table, so looking up a rule gives nil instead of an
  // error.
  if (registry == nullptr) return;
  for (const rules::RuleEntry& entry : registry->entries) {
    lua_newtable(lua);
    SetText(lua, "zone", rules::RuleZoneName(entry.zone));
    SetText(lua, "kind", rules::RuleKindName(entry.kind));
    SetText(lua, "kernel", entry.kernel);
    SetText(lua, "source", entry.source);
    SetText(lua, "status", rules::RuleStatusName(entry.status));
    if (entry.weight) {
      lua_pushnumber(lua, *entry.weight);
      lua_setfield(lua, -2, "weight");
    }
    lua_newtable(lua);
    for (const auto& [name, value] : entry.parameters) {
      PushParameter(lua, value);
      lua_setfield(lua, -2, name.c_str());
    }
    lua_setfield(lua, -2, "set");
    lua_pushlstring(lua, entry.id.data(), entry.id.size());
    // Puts the id below the rule's table, the order lua_rawset wants: value on top, key under it,
    // target at -3. A second entry with the same id replaces the first.
    lua_insert(lua, -2);
    lua_rawset(lua, -3);
  }
}

// Built anew for each call, so a hook that changes its table alters neither `view` nor what the
// next hook sees.
void PushView(lua_State* lua, const StageView& view) {
  lua_newtable(lua);
  SetText(lua, "stage", HookStageName(view.stage));
  lua_createtable(lua, 0, 3);
  SetInteger(lua, "wanted", static_cast<lua_Integer>(view.wanted));
  SetInteger(lua, "joined", static_cast<lua_Integer>(view.joined));
  SetInteger(lua, "open", static_cast<lua_Integer>(view.open.size()));
  lua_setfield(lua, -2, "connections");
  lua_createtable(lua, static_cast<int>(view.open.size()), 0);
  for (std::size_t i = 0; i < view.open.size(); ++i) {
    const StageViewConnection& connection = view.open[i];
    lua_createtable(lua, 0, 4);
    SetInteger(lua, "net_id", connection.net_id);
    SetText(lua, "net", connection.net);
    PushPoint(lua, connection.from);
    lua_setfield(lua, -2, "from");
    PushPoint(lua, connection.to);
    lua_setfield(lua, -2, "to");
    lua_rawseti(lua, -2, static_cast<lua_Integer>(i) + 1);
  }
  lua_setfield(lua, -2, "open");
  lua_createtable(lua, static_cast<int>(view.nets.size()), 0);
  for (std::size_t i = 0; i < view.nets.size(); ++i) {
    const StageViewNet& net = view.nets[i];
    lua_createtable(lua, 0, 4);
    SetInteger(lua, "id", net.id);
    SetText(lua, "name", net.name);
    SetInteger(lua, "pads", static_cast<lua_Integer>(net.pads));
    SetInteger(lua, "open", static_cast<lua_Integer>(net.open));
    lua_rawseti(lua, -2, static_cast<lua_Integer>(i) + 1);
  }
  lua_setfield(lua, -2, "nets");
  SetInteger(lua, "tracks", static_cast<lua_Integer>(view.tracks));
  SetInteger(lua, "vias", static_cast<lua_Integer>(view.vias));
  SetInteger(lua, "dead_terminals", static_cast<lua_Integer>(view.dead_terminals));
  // Left out when empty, so the script reads nil.
  if (!view.hand_off.empty()) SetText(lua, "hand_off", view.hand_off);
  lua_createtable(lua, 0, 2);
  SetInteger(lua, "attempts", static_cast<lua_Integer>(view.rip_up_steps));
  SetInteger(lua, "kept", static_cast<lua_Integer>(view.rip_up_kept));
  lua_setfield(lua, -2, "rip_up");
  PushRules(lua, view.rules);
  lua_setfield(lua, -2, "rules");
}

// Passed as a bare pointer, so it must stay alive until lua_pcall returns; `position` counts from
// 1, as the Lua list does.
struct HookCallArguments {
  lua_Integer position;
  const StageView* view;
};

// Runs one hook function under the caller's protected call.
int CallHook(lua_State* lua) {
  // Looking up the hook and building the view may raise Lua errors too, which is why they happen
  // here and not in Run before the protected call. Such an error may leave without running
  // destructors, so this function holds only plain values.
  const auto& arguments = *static_cast<const HookCallArguments*>(lua_touserdata(lua, 1));
  if (lua_getglobal(lua, "__hooks") != LUA_TTABLE) return luaL_error(lua, "the script replaced the list of hooks");
  const int hooks = lua_gettop(lua);
  const lua_Unsigned count = lua_rawlen(lua, hooks);
  if (lua_rawgeti(lua, hooks, arguments.position) != LUA_TTABLE) return luaL_error(lua, "the script replaced a hook");
  lua_pushstring(lua, "run");
  if (lua_rawget(lua, -2) != LUA_TFUNCTION) return luaL_error(lua, "the script replaced a hook's function");
  PushView(lua, *arguments.view);
  lua_call(lua, 1, 0);
  // The list as the call began: one the hook put in its place is refused by
  // the next call.
  const lua_Unsigned after = lua_rawlen(lua, hooks);
  if (after == count) return 0;
  // With 2 hooks at the start and 3 now, slot 3 is cleared so that later calls find the list at
  // its old length. A list that shrank skips the loop and fails all the same.
  for (lua_Unsigned i = after; i > count; --i) {
    lua_pushnil(lua);
    lua_rawseti(lua, hooks, static_cast<lua_Integer>(i));
  }
  return luaL_error(lua, "a hook declares no hook");
}

class LuaHookSession : public StageHookSession {
 public:
  // A script that fails to load is still added, with its error and its declared hooks, so that Run
  // reports each of those hooks as failed instead of dropping it.
  LuaHookSession(const std::vector<HookScript>& scripts, std::uint64_t seed, const rules::ScriptLimits& limits) {
    for (const HookScript& script : scripts) {
      SessionScript session;
      session.name = script.name;
      session.state = std::make_unique<rules::ScriptState>(seed, limits);
      if (session.state->lua == nullptr) {
        session.error = std::string(rules::kStateNotCreated);
      } else if (rules::RunVocabulary(*session.state, session.error) &&
                 session.state->Run(script.text, "@" + script.name, false, session.error)) {
        // Running the script again repeats its top-level declarations. They are taken out and
        // dropped here, as is the printed text below, or the first hook called would get them as
        // its own.
        std::string ignored;
        (void)rules::TakeDeclarations(*session.state, script.name, ignored);
        session.state->printed.clear();
        std::optional<std::vector<rules::DeclaredHook>> hooks = rules::DeclaredHooks(*session.state, session.error);
        if (hooks) session.rerun = std::move(*hooks);
      }
      session.declared = script.stages;
      scripts_.push_back(std::move(session));
    }
  }

  std::vector<HookCall> Run(const StageView& view) override {
    const std::string_view stage_name = HookStageName(view.stage);
    std::vector<HookCall> calls;
    for (SessionScript& script : scripts_) {
      for (std::size_t i = 0; i < script.declared.size(); ++i) {
        const auto [prefix, suffix] = SplitStage(script.declared[i]);
        if (prefix != stage_name) continue;
        HookCall call;
        call.stage = view.stage;
        call.hook = script.name + ":" + std::string(suffix);
        call.error = script.error;
        // The rerun must offer the same stage at the same index, or position i + 1 could start a
        // hook meant for another stage. With 2 declared and 1 found again, the second is reported
        // as an error.
        if (call.error.empty() && (i >= script.rerun.size() || script.rerun[i].stage != stage_name)) {
          call.error = "the script declared different hooks when it ran again";
        }
        lua_State* lua = script.state->lua;
        if (call.error.empty()) {
          const int base = lua_gettop(lua);
          const HookCallArguments arguments{static_cast<lua_Integer>(i) + 1, &view};
          lua_pushcfunction(lua, CallHook);
          lua_pushlightuserdata(lua, const_cast<HookCallArguments*>(&arguments));
          if (lua_pcall(lua, 1, 0, 0) != LUA_OK) {
            const int type = lua_type(lua, -1);
            // A script may raise a value such as a table, for which lua_tolstring returns null, so
            // only strings and numbers are read.
            if (type == LUA_TSTRING || type == LUA_TNUMBER) {
              std::size_t length = 0;
              const char* text = lua_tolstring(lua, -1, &length);
              call.error.assign(text, length);
            } else {
              call.error = "the hook failed without a message";
            }
            // Drops the error value only after its text was copied, as Lua may free the string
            // once it is off the stack.
            lua_settop(lua, base);
          } else if (std::optional<std::vector<rules::Declaration>> declared =
                         rules::TakeDeclarations(*script.state, script.name, call.error);
                     !declared) {
            // A call's error is one line of the listing and the trace.
            for (std::size_t at = call.error.find('\n'); at != std::string::npos; at = call.error.find('\n', at)) {
              call.error.replace(at, 1, "; ");
            }
          } else {
            for (rules::Declaration& declaration : *declared) {
              constexpr std::string_view kScript = "script:";
              // "script:rules.lua:12" at after_grid becomes "hook:after_grid:rules.lua:12"; a
              // source with nothing after the prefix stays as it is.
              if (declaration.source.size() > kScript.size() && declaration.source.starts_with(kScript)) {
                declaration.source =
                    "hook:" + std::string(stage_name) + ":" + declaration.source.substr(kScript.size());
              }
              call.proposals.push_back({std::move(declaration), false, {}});
            }
          }
        }
        if (!call.error.empty()) {
          call.proposals.clear();
          if (lua != nullptr) {
            // A failed hook may have declared something before it stopped. Taking that out now
            // keeps it from the next hook's proposals.
            std::string ignored;
            (void)rules::TakeDeclarations(*script.state, script.name, ignored);
          }
        }
        if (lua != nullptr) {
          // Messages are handed over for a failed call as well. The clear is needed because a
          // moved-from object has no promised content.
          call.messages = std::move(script.state->printed);
          script.state->printed.clear();
        }
        calls.push_back(std::move(call));
      }
    }
    return calls;
  }

 private:
  std::vector<SessionScript> scripts_;
};

class LuaStageHooks : public StageHooks {
 public:
  LuaStageHooks(std::vector<HookScript> scripts, const rules::ScriptLimits& limits)
      : scripts_(std::move(scripts)), limits_(limits) {}

  bool Has(HookStage stage) const override {
    for (const HookScript& script : scripts_) {
      for (const std::string& entry : script.stages) {
        if (SplitStage(entry).first == HookStageName(stage)) return true;
      }
    }
    return false;
  }

  std::unique_ptr<StageHookSession> Begin(std::uint64_t seed) const override {
    return std::make_unique<LuaHookSession>(scripts_, seed, limits_);
  }

 private:
  std::vector<HookScript> scripts_;
  rules::ScriptLimits limits_;
};

}  // namespace

// Returns null when no script declares a hook, so a caller has to test the result.
std::shared_ptr<const StageHooks> MakeStageHooks(const rules::DeclarationSet& set,
                                                 const rules::ScriptLimits& limits) {
  std::vector<HookScript> scripts;
  for (const rules::ScriptInfo& info : set.scripts) {
    if (info.hooks.empty()) continue;
    // u8string gives UTF-8 on every platform, where string() would follow the local encoding on
    // Windows. Only the file name is kept, so scripts of one name in two folders are not told
    // apart in hook names.
    const std::u8string file_name = std::filesystem::path(info.path).filename().u8string();
    scripts.push_back({std::string(file_name.begin(), file_name.end()), info.text, info.hooks});
  }
  if (scripts.empty()) return nullptr;
  return std::make_shared<LuaStageHooks>(std::move(scripts), limits);
}

}  // namespace router::pipeline
