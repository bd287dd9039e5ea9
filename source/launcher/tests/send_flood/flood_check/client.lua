-- The client half of the flood check (send_flood_test.sh copies it into its
-- game): a request to the server on every frame for a minute, then the
-- count of requests sent and answered, and the end of the game.
local logger = veldrin.log.create_logger('flood_check')
local RUN_SECONDS = 60

local function check(text, ...)
  logger:write(0, 'flood check: ' .. text, ...)
end

local started = nil
local sent, answered, failed = 0, 0, 0
local ended = false
veldrin.on_game_loop('flood_check', function()
  if ended then
    return
  end
  local now = _host:get_realtime()
  started = started or now
  if now - started < RUN_SECONDS then
    sent = sent + 1
    _veldrin.call('flood_check:ping', sent)
      :done(function() answered = answered + 1 end)
      :fail(function() failed = failed + 1 end)
    return
  end
  ended = true
  check('sent %d, answered %d, failed %d', sent, answered, failed)
  check('exiting')
  _veldrin.call('veldrin:exit')
end)

return {}
