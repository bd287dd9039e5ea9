-- A Lua component that says when it is made: once for the probe's new
-- game, never again once a script removed it.
local logger = _host:require('veldrin.server').log.create_logger('mod_world_check')

local Marker = {}
Marker.__index = Marker

function Marker:create()
  logger:write(0, 'mod world check: marker created')
end

return function()
  return setmetatable({}, Marker)
end
