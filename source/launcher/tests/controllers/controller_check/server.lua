-- A mod of the controllers test only (controllers_test.sh copies it into
-- its game): a few game passes in, it creates a controller that has
-- neither a metatable nor a destroy of its own twice on one data store,
-- destroys it, and ends the game a few passes later. The test reads the
-- "controller check:" lines of the log.
local veldrin = _host:require('veldrin.server')
local logger = veldrin.log.create_logger('controller_check')

local function check(text, ...)
  logger:write(0, 'controller check: ' .. text, ...)
end

local passes = 0
local kept
veldrin.on_game_loop('controller_check', function()
  passes = passes + 1
  if passes == 5 then
    local ds = _veldrin.sim.create_datastore()
    local first = ds:create_controller('controller_check:plain')
    local second = ds:create_controller('controller_check:plain')
    check('created twice, one table: %s', tostring(type(first) == 'table' and first == second))
    first:destroy()
    check('destroyed')
    kept = {ds, first}
  elseif passes == 10 then
    check('exiting')
    _host:exit(0)
  end
end)

return {}
