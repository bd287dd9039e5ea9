-- A mod of the user locale test only (user_locale_test.sh copies it into
-- its game, which runs under a German locale). A few game passes in, it
-- writes how the server's Lua writes and reads real numbers, then ends the
-- game with code 0. The test reads the "locale check:" lines.
local veldrin = _host:require('veldrin.server')
local logger = veldrin.log.create_logger('locale_check')

local passes = 0
veldrin.on_game_loop('locale_check', function()
  passes = passes + 1
  if passes == 3 then
    -- The point's text comes from the engine's own stream output.
    logger:write(0, 'locale check: server %s %s %s %s %s', tostring(0.5), tostring(1234567.25),
                 string.format('%.2f', 2.5), tostring(tonumber('0.75')),
                 tostring(_veldrin.csg.Point3(0.5, 1234567.25, 2)))
  elseif passes == 5 then
    _host:exit(0)
  end
end)

return {}
