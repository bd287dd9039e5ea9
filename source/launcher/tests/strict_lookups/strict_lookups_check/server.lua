-- A mod of the strict lookups test only (strict_lookups_test.sh copies it
-- into its game). Its start-up script replaces debug.traceback with one
-- that raises, and the events module's trigger with one that fails for the
-- event the engine raises once every module is made: the engine's report
-- of that failure asks for a traceback outside any call from Lua. Both
-- come back at the first pass; 10 passes later the game ends with code 0.
-- The test reads the "strict lookups check:" lines.
local veldrin = _host:require('veldrin.server')
local logger = veldrin.log.create_logger('strict_lookups_check')

local function check(text, ...)
  logger:write(0, 'strict lookups check: ' .. text, ...)
end

local traceback = debug.traceback
debug.traceback = function() error('no tracebacks here', 0) end

-- The events module's trigger fails for that one event, as a failing
-- listener would if the module did not catch it.
local trigger = veldrin.events.trigger
veldrin.events.trigger = function(sender, event, args)
  if event == 'veldrin:required_loaded' then
    check('the trigger fails')
    error('strict lookups trigger failed', 0)
  end
  return trigger(sender, event, args)
end

local passes = 0
veldrin.on_game_loop('strict_lookups_check', function()
  passes = passes + 1
  if passes == 1 then
    veldrin.events.trigger = trigger
    debug.traceback = traceback
  elseif passes == 10 then
    check('10 passes, the game steps on')
    _host:exit(0)
  end
end)

return {}
