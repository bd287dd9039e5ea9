-- The engine mod's module on the client: the global `veldrin`. The client
-- calls its update once per frame; on the client the game loop's
-- listeners run once per frame.
_host:require('veldrin.lib.env')

local events = _host:require('veldrin.modules.events')
local log = _host:require('veldrin.modules.log')
local game_loop = _host:require('veldrin.modules.game_loop')
local reported = _host:require('veldrin.lib.reported')

local veldrin = {
  events = events,
  log = log,
  on_game_loop = game_loop.on_game_loop,
}

function veldrin.update()
  events._deliver_queued(reported.deliver)
  game_loop._run(reported.run_listener)
end

log.create_logger('veldrin.client'):debug('veldrin client module loaded')

return veldrin
