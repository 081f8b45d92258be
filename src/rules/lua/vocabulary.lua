-- The rule vocabulary every rule script sees: rule, disable and hook record
-- what a script declares in plain tables (__declared, __hooks) that the
-- native reader takes afterwards; the length, scope and list functions make
-- the tables the reader understands. A faulty statement is not raised: its
-- fault goes into __declared with the calling script's line, in its place
-- among the declarations, and the script runs on, so that the reader
-- reports every fault of a script at once; a script with a fault is refused
-- all the same.

__declared = {}
__hooks = {}

-- The sandbox's own pairs (a fixed key order), kept from a script's changes.
local pairs = pairs

local function calling_line()
  if debug_line then return debug_line(3) end
  return 0
end

-- Records a fault at `level` as error() counts levels: 2 is the script
-- that called the vocabulary function calling fault.
local function fault(message, level)
  local line = 0
  if debug_line then line = debug_line(level + 1) end
  __declared[#__declared + 1] = { __fault = message, __line = line }
end

local rule_fields = {
  id = true, zone = true, kind = true, weight = true, when = true,
  set = true, kernel = true, doc = true, ref = true,
}

function rule(t)
  if type(t) ~= 'table' then fault('rule takes a table: rule{ id = ..., ... }', 2) return end
  for key in pairs(t) do
    if not rule_fields[key] then fault("rule has no field '" .. tostring(key) .. "'", 2) return end
  end
  if type(t.id) ~= 'string' or t.id == '' then fault('a rule needs an id', 2) return end
  t.__line = calling_line()
  __declared[#__declared + 1] = t
end

function disable(id)
  if type(id) ~= 'string' then fault('disable takes a rule id', 2) return end
  __declared[#__declared + 1] = { id = id, __disable = true, __line = calling_line() }
end

local stages = { after_fanout = true, after_grid = true, after_hand_off = true, after_rip_up = true }

function hook(stage, run)
  if type(stage) ~= 'string' or not stages[stage] then
    fault('hook takes a stage: after_fanout, after_grid, after_hand_off or after_rip_up', 2) return
  end
  if type(run) ~= 'function' then
    fault("hook takes a function: hook('" .. stage .. "', function(view) ... end)", 2) return
  end
  __hooks[#__hooks + 1] = { stage = stage, run = run, line = calling_line() }
end

local function length(scale)
  return function(x)
    if type(x) ~= 'number' then
      fault('a length needs a number', 2)
      return { __unit = 'nm', value = 0 }
    end
    -- Whole nanometres stay exact, beyond what a float holds too.
    if scale == 1 and math.type(x) == 'integer' then return { __unit = 'nm', value = x } end
    return { __unit = 'nm', value = math.floor(x * scale + 0.5) }
  end
end

mm = length(1000000.0)
um = length(1000.0)
mil = length(25400)
nm = length(1)

local function named(kind)
  return function(x)
    local list
    if type(x) == 'string' then
      list = { x }
    elseif type(x) == 'table' then
      list = x
    else
      fault(kind .. ' needs a name or a list of names', 2)
      list = {}
    end
    for _, name in ipairs(list) do
      if type(name) ~= 'string' then
        fault(kind .. ' takes names', 2)
        list = {}
        break
      end
    end
    return { __scope = kind, names = list }
  end
end

nets = named('nets')
net_class = named('net_class')
inside_area = named('area')
inside_courtyard = named('courtyard')
layers = named('layers')
package = named('package')
footprint = named('footprint')

function everything()
  return { __scope = 'everything', names = {} }
end

local function combined(kind, parts)
  for _, part in ipairs(parts) do
    if type(part) ~= 'table' or part.__scope == nil then
      fault(kind .. ' combines scopes', 3)
      return {}
    end
  end
  return parts
end

function all_of(...)
  return { __scope = 'all_of', parts = combined('all_of', { ... }) }
end

function any_of(...)
  return { __scope = 'any_of', parts = combined('any_of', { ... }) }
end

function not_(a)
  if type(a) ~= 'table' or a.__scope == nil then
    fault('not combines scopes', 2)
    return { __scope = 'not', parts = {} }
  end
  return { __scope = 'not', parts = { a } }
end

function names(t)
  return { __list = 'names', items = t }
end

function coords(t)
  return { __list = 'coords', items = t }
end
