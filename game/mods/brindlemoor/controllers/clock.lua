-- The game's clock as the user interface reads it: the game time in whole
-- seconds, following the server's game loop. The page traces this
-- component's data, which changes once a second rather than every step.
local veldrin = _host:require('veldrin.server')

local Clock = {}
Clock.__index = Clock

-- A new component and one loaded with a game both follow the loop.
local function follow_game_loop(self)
  if self._listener == nil then
    self._listener = veldrin.on_game_loop('brindlemoor:clock', function(now)
      self:set_time(now)
    end)
  end
end

function Clock:create()
  if self._sv.seconds == nil then
    self._sv.seconds = 0
  end
  follow_game_loop(self)
end

function Clock:post_activate()
  follow_game_loop(self)
end

function Clock:destroy()
  if self._listener ~= nil then
    self._listener:destroy()
    self._listener = nil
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
