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

-- One failing listener is reported with its traceback and the others
-- still run.
local traceback
local function keep_traceback(message)
  traceback = debug.traceback()
  return message
end

local function run_reported(where, fn, ...)
  local args = { ... }
  local count = select('#', ...)
  local ok, message = xpcall(function()
    return fn(unpack(args, 1, count))
  end, keep_traceback)
  if not ok then
    _host:report_error(where .. ': ' .. tostring(message), traceback or '')
  end
end

local function deliver(trigger, sender, event, args)
  run_reported('async event ' .. tostring(event), trigger, sender, event, args)
end

local function run_listener(name, fn, now)
  run_reported('game loop listener ' .. name, fn, now)
end

-- Called by the simulation once per game step with the game time (ms).
function veldrin.update(now)
  events._deliver_queued(deliver)
  game_loop._run(run_listener, now)
end

logger:debug('veldrin server module loaded')

return veldrin
