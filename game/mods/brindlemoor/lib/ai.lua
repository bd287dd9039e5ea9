-- The AI library the native AI calls: argument checks against an action's
-- template, placeholders of compound actions, argument texts for the log
-- and the AI graph's nodes.
local veldrin = _host:require('veldrin.server')

local ai = {}

local logger = veldrin.log.create_logger('brindlemoor.ai')

-- Engine calls pass the module table first; the game's code does not.
local function drop_self(first, ...)
  if first == ai then
    return ...
  end
  return first, ...
end

-- The nodes of the AI graph (frames, units, compound actions), weakly, so
-- that registering a node never keeps it alive.
ai.graph_nodes = setmetatable({}, { __mode = 'k' })

function ai.add_ai_graph_node(...)
  local node = drop_self(...)
  if node ~= nil then
    ai.graph_nodes[node] = true
  end
end

-- format_args ---------------------------------------------------------------

local function sorted_keys(t)
  local keys = {}
  for key in pairs(t) do
    keys[#keys + 1] = key
  end
  table.sort(keys, function(a, b)
    local ta, tb = type(a), type(b)
    if ta ~= tb then
      return ta < tb
    end
    if ta == 'number' or ta == 'string' then
      return a < b
    end
    return tostring(a) < tostring(b)
  end)
  return keys
end

local function format_value(value, seen)
  if type(value) == 'string' then
    return string.format('%q', value)
  end
  if type(value) ~= 'table' or getmetatable(value) ~= nil then
    return tostring(value)
  end
  if seen[value] then
    return '{...}'
  end
  seen[value] = true
  local parts = {}
  for _, key in ipairs(sorted_keys(value)) do
    parts[#parts + 1] = tostring(key) .. '=' .. format_value(value[key], seen)
  end
  seen[value] = nil
  return '{' .. table.concat(parts, ', ') .. '}'
end

-- Arguments as one line: keys in order, strings quoted, nested tables
-- written out, shared or cyclic ones once.
function ai.format_args(...)
  local args = drop_self(...)
  return format_value(args, {})
end

-- process_action_arguments ---------------------------------------------------
--
-- A template maps each argument name to what it takes:
--   a Lua type name ('number', 'string', 'boolean', 'table', 'function',
--     'userdata') or 'any';
--   an engine class (a class table with get_type_id, such as
--     _veldrin.csg.Point3): a value of that class;
--   { type = <one of the above>, default = <value> }: optional; a missing
--     argument gets the default (nil when none is given).
-- Arguments the template does not name are refused.

local function is_class(spec)
  return (type(spec) == 'table' or type(spec) == 'userdata') and type(spec.get_type_id) == 'function'
end

local function class_matches(spec, value)
  if type(value) ~= 'userdata' then
    return false
  end
  local ok, same = pcall(function()
    return value:get_type_id() == spec.get_type_id()
  end)
  return ok and same
end

local function describe_spec(spec)
  if is_class(spec) then
    local ok, name = pcall(spec.get_type_name)
    return ok and tostring(name) or 'a class'
  end
  return tostring(spec)
end

local function matches(spec, value)
  if spec == 'any' then
    return true
  end
  if type(spec) == 'string' then
    return type(value) == spec
  end
  if is_class(spec) then
    return class_matches(spec, value)
  end
  return false
end

local function is_optional(spec)
  return type(spec) == 'table' and not is_class(spec) and spec.type ~= nil
end

-- Runs for every unit that starts thinking, so the accepting path makes no
-- closure: a refusal names its action and arguments itself.
local function refuse(action_name, context, args, reason)
  logger:warning('%s (%s): %s; arguments %s', tostring(action_name), tostring(context), reason,
                 format_value(args, {}))
  return false
end

-- Checks args against template and fills in the defaults of missing
-- optional arguments; false (and a log line) when they do not fit.
function ai.process_action_arguments(...)
  local action_name, context, args, template = drop_self(...)
  if type(template) ~= 'table' then
    return refuse(action_name, context, args, 'the action has no argument template')
  end
  if args == nil then
    for key, spec in pairs(template) do
      if not is_optional(spec) then
        return refuse(action_name, context, args, 'missing argument "' .. tostring(key) .. '"')
      end
    end
    return true
  end
  if type(args) ~= 'table' then
    return refuse(action_name, context, args,
                  'the arguments are a ' .. type(args) .. ', not a table')
  end
  for key in pairs(args) do
    if template[key] == nil then
      return refuse(action_name, context, args, 'unexpected argument "' .. tostring(key) .. '"')
    end
  end
  for key, spec in pairs(template) do
    local value = args[key]
    local optional = is_optional(spec)
    local wanted = optional and spec.type or spec
    if value == nil then
      if not optional then
        return refuse(action_name, context, args, 'missing argument "' .. tostring(key) .. '"')
      end
      args[key] = spec.default
    elseif not matches(wanted, value) then
      return refuse(action_name, context, args,
                    'argument "' .. tostring(key) .. '" is a ' .. type(value) .. ', not ' ..
                      describe_spec(wanted))
    end
  end
  return true
end

-- replace_placeholders -------------------------------------------------------
--
-- In a compound action's stage arguments and think-output template, a
-- string of these forms stands for a value of the running think:
--   'ai.PREV'          the newest think output (ai.BACK(1))
--   'ai.BACK(n)'       the think output n stages back
--   'ai.ARGS'          the compound action's arguments
--   'ai.ENTITY'        its entity
--   'ai.CURRENT'       the runner's current entity state
-- each optionally followed by a path of fields: 'ai.PREV.location',
-- 'ai.ARGS.target'. The value itself is never changed: tables are copied.

local function source_value(compound, head)
  if head == 'ai.PREV' then
    return compound:_get_previous_think_output(1)
  end
  local back = head:match('^ai%.BACK%((%d+)%)$')
  if back then
    return compound:_get_previous_think_output(tonumber(back))
  end
  if head == 'ai.ARGS' then
    return compound:_get_args()
  end
  if head == 'ai.ENTITY' then
    return compound:_get_entity()
  end
  if head == 'ai.CURRENT' then
    return compound:_get_current_entity_state()
  end
  error('unknown placeholder "' .. head .. '"', 0)
end

local function resolve(compound, text)
  local head, path = text:match('^(ai%.[%u]+%b())(.*)$')
  if not head then
    head, path = text:match('^(ai%.[%u]+)(.*)$')
  end
  if not head or path:gsub('%.[%w_]+', '') ~= '' then
    error('bad placeholder "' .. text .. '"', 0)
  end
  local value = source_value(compound, head)
  for field in path:gmatch('%.([%w_]+)') do
    if value == nil then
      error('placeholder "' .. text .. '": nothing at "' .. field .. '"', 0)
    end
    value = value[tonumber(field) or field]
  end
  return value
end

local function is_placeholder(value)
  return type(value) == 'string' and value:find('^ai%.[%u]') ~= nil
end

local function replace(compound, value, copies)
  if is_placeholder(value) then
    return resolve(compound, value)
  end
  if type(value) ~= 'table' or getmetatable(value) ~= nil then
    return value
  end
  if copies[value] then
    return copies[value]
  end
  local copy = {}
  copies[value] = copy
  for key, entry in pairs(value) do
    copy[key] = replace(compound, entry, copies)
  end
  return copy
end

function ai.replace_placeholders(...)
  local compound, value = drop_self(...)
  return replace(compound, value, {})
end

return ai
