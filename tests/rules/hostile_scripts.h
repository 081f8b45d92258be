#pragma once

// Script bodies that try to hold a run up, each with the error (a part of
// it) that ends them; shared by the loader's and the stage hooks' tests.

#include <string>
#include <vector>

namespace router::rules::testing {

struct HostileScript {
  std::string body;
  std::string error;
};

inline const std::vector<HostileScript>& HostileScripts() {
  static const std::vector<HostileScript> scripts = {
      {"while true do end", "the script ran past its instruction limit"},
      {"local t = {} while true do t[#t + 1] = {} end", "not enough memory"},
      // Lua's stack overflow or the memory limit, whichever comes first.
      {"local function f() return 1 + f() end f()", ""},
      {"local s = string.rep('x', 1 << 40)", "the string.rep result is too long for a rule script"},
      {"local s = string.rep('a', 100000) while true do s:gsub('a*a*a*a*b', '') end",
       "the pattern is too costly for a rule script"},
      {"while true do print('flood') end", "the script printed past its output limit"},
      // Ways around the limits: a caught limit, a handler or finaliser run
      // where no hook watches, a pattern of optional items, a C loop.
      {"while true do pcall(function() while true do end end) end", "the script ran past its instruction limit"},
      {"xpcall(function() while true do end end, function() while true do end end)",
       "the script ran past its instruction limit"},
      {"setmetatable({}, {__gc = function() while true do end end})", "a rule script may not set a finaliser (__gc)"},
      {"local s = string.rep('a', 40) s:find(string.rep('a?', 40) .. string.rep('a', 40))",
       "the pattern is too costly for a rule script"},
      {"table.move({}, 1, math.maxinteger - 1, 2)", "the script ran past its instruction limit"},
  };
  return scripts;
}

}  // namespace router::rules::testing
