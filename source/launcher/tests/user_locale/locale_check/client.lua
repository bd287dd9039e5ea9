-- The client's half of the user locale test's mod: the client thread's Lua
-- writes and reads real numbers once, as it loads.
local logger = veldrin.log.create_logger('locale_check')
logger:write(0, 'locale check: client %s %s %s', tostring(0.5), tostring(tonumber('1.5')),
             tostring(_veldrin.csg.Point3(0.5, 1234567.25, 2)))

return {}
