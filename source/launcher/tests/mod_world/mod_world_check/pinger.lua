-- A controller with one method, destroyed while the module's saved data
-- still names it.
local Pinger = {}
Pinger.__index = Pinger

function Pinger:ping()
  return 'pong'
end

return function()
  return setmetatable({}, Pinger)
end
