-- The engine mod's module on the server: the global `veldrin`.
_host:require('veldrin.lib.env')

local events = _host:require('veldrin.modules.events')
local log = _host:require('veldrin.modules.log')
local entities = _host:require('veldrin.modules.entities')
local game_loop = _host:require('veldrin.modules.game_loop')

local veldrin = {
  events = events,
  log = log,
  entities = entities,
  on_game_loop = game_loop.on_game_loop,
}

local logger = log.create_logger('veldrin.server')

local reported = _host:require('veldrin.lib.reported')

-- Called by the simulation once per game step with the game time (ms).
function veldrin.update(now)
  events._deliver_queued(reported.deliver)
  game_loop._run(reported.run_listener, now)
end

logger:debug('veldrin server module loaded')

return veldrin
