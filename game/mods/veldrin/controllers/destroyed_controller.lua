-- What a controller becomes once its datastore is destroyed: every method
-- it had is replaced by one that logs the call, so a stale reference shows
-- up in the log instead of acting on a dead object. A reference that a
-- load brings back (under this script's factory, or made for a destroyed
-- datastore that the load left out) looks the same: its methods are
-- refused too.
local destroyed_controller = {}

local TRACKING_KEY = 'veldrin.track_controller_lifetimes'

-- Asked for by the load's phases; a destroyed controller takes part in
-- none of them.
local LIFE_CYCLE = {
  initialize = true,
  create = true,
  restore = true,
  activate = true,
  post_activate = true,
}

-- The controller's name, read from its datastore.
local function name_of(controller)
  local datastore = rawget(controller, '__saved_variables')
  if datastore == nil then
    return '?'
  end
  local ok, name = pcall(function()
    return datastore:get_controller_name()
  end)
  return ok and tostring(name) or '?'
end

-- Where the stale call came from: the first caller with a line of its
-- own. A tail call ("return c:get()") leaves no frame of its caller, and a
-- C function (pcall) has no line, so both are passed over.
local function caller_of_refusal()
  local level = 3
  while true do
    local caller = debug.getinfo(level, 'Sl')
    if caller == nil then
      return '?'
    end
    if caller.what ~= 'tail' and caller.what ~= 'C' then
      return tostring(caller.short_src) .. ':' .. tostring(caller.currentline)
    end
    level = level + 1
  end
end

-- The call's line names the controller and where the call came from.
local function refuse(controller, method, known_name)
  return function()
    local where = caller_of_refusal()
    _host:log('veldrin.destroyed_controller', 3,
              'call of "' .. tostring(method) .. '" on the destroyed controller "' ..
              (known_name or name_of(controller)) .. '" from ' .. where)
  end
end

function destroyed_controller.__on_controller_destroyed(controller)
  if type(controller) ~= 'table' then
    return
  end
  local names = {}
  for name, value in pairs(controller) do
    if type(value) == 'function' then
      names[#names + 1] = name
    end
  end
  local mt = getmetatable(controller)
  local index = mt and type(mt.__index) == 'table' and mt.__index or nil
  if index then
    for name, value in pairs(index) do
      if type(value) == 'function' and rawget(controller, name) == nil then
        names[#names + 1] = name
      end
    end
  end
  -- Read now: a natively managed datastore may be gone by the first call.
  local name = name_of(controller)
  for _, method in ipairs(names) do
    if method ~= 'destroy' then
      rawset(controller, method, refuse(controller, method, name))
    end
  end
  rawset(controller, '__destroyed', true)
end

-- After a load the methods it had are not known: every name a method
-- could have (not the private "_" fields, not the load's hooks) refuses.
local Rebuilt = {}
function Rebuilt.__index(controller, key)
  if type(key) ~= 'string' or key:sub(1, 1) == '_' or LIFE_CYCLE[key] then
    return nil
  end
  return refuse(controller, key)
end

-- Controller lifetime tracking keeps destroyed datastores across a load.
function destroyed_controller.__is_tracking_enabled()
  return _host:get_config(TRACKING_KEY) == true
end

-- The factory of the "veldrin:destroyed_controller" entry: a controller
-- rebuilt for a destroyed datastore after a load.
return setmetatable(destroyed_controller, {
  __call = function()
    return setmetatable({ __destroyed = true }, Rebuilt)
  end,
})
