-- The game's clock as the user interface reads it: the root entity's game
-- time in whole seconds. The page traces this component's data, which
-- changes once a second rather than every step.
local Clock = {}
Clock.__index = Clock

function Clock:create()
  if self._sv.seconds == nil then
    self._sv.seconds = 0
  end
end

function Clock:get_seconds()
  return self._sv.seconds
end

-- `now` is the game time in milliseconds.
function Clock:set_time(now)
  local seconds = math.floor(now / 1000)
  if seconds == self._sv.seconds then
    return
  end
  self._sv.seconds = seconds
  local datastore = rawget(self, '__saved_variables')
  if datastore ~= nil then
    datastore:mark_changed()
  end
end

return function()
  return setmetatable({}, Clock)
end
