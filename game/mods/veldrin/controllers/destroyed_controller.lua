-- What a controller becomes once its datastore is destroyed: every method
-- it had is replaced by one that logs the call, so a stale reference shows
-- up in the log instead of acting on a dead object.
local destroyed_controller = {}

local TRACKING_KEY = 'veldrin.track_controller_lifetimes'

local function refuse(name)
  return function(self)
    _host:log('veldrin.destroyed_controller', 3,
              'call of "' .. tostring(name) .. '" on a destroyed controller')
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
  for _, name in ipairs(names) do
    if name ~= 'destroy' then
      rawset(controller, name, refuse(name))
    end
  end
  rawset(controller, '__destroyed', true)
end

-- Controller lifetime tracking keeps destroyed datastores across a load.
function destroyed_controller.__is_tracking_enabled()
  return _host:get_config(TRACKING_KEY) == true
end

-- The factory of the "veldrin:destroyed_controller" entry: a controller
-- rebuilt for a destroyed datastore after a load.
return setmetatable(destroyed_controller, {
  __call = function()
    return { __destroyed = true }
  end,
})
