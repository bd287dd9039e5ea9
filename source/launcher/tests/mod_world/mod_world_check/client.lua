-- The client half of the mod world check: once the server's half has set
-- up its world, saves it as "world" and loads that save; once the server
-- has checked the loaded world, ends the game. A load makes a new script
-- host, so the step lives in the configuration.
local STEP_KEY = 'mods.mod_world_check.step'
local logger = veldrin.log.create_logger('mod_world_check')

local function at(step)
  return (_host:get_config(STEP_KEY) or 'new_game') == step
end

-- Ends the run with a failure, naming what failed and why.
local function refused(what)
  return function(result)
    local why = type(result) == 'table' and (result.error or result.msg) or result
    logger:write(0, 'mod world check: failed: %s: %s', what, tostring(why))
    _host:exit(1)
  end
end

local function save_and_load()
  _host:set_config(STEP_KEY, 'saving')
  _veldrin.call('veldrin:client:save_game', 'world', { name = 'world' })
    :done(function()
      logger:write(0, 'mod world check: saved')
      _host:set_config(STEP_KEY, 'loading')
      -- The load replaces this script host: its promise then ends without
      -- a value, which is no failure of the load.
      local failed = refused('load')
      _veldrin.call('veldrin:client:load_game', 'world'):fail(function(result)
        if result ~= nil then
          failed(result)
        end
      end)
    end)
    :fail(refused('save'))
end

-- The server's half says through its saved objects when it is ready.
veldrin.on_game_loop('mod_world_check', function()
  if at('new_game') and _host:read_object('mod_world_check', 'set_up') then
    save_and_load()
  elseif at('loading') and _host:read_object('mod_world_check', 'loaded') then
    _host:set_config(STEP_KEY, 'done')
    logger:write(0, 'mod world check: exiting')
    _veldrin.call('veldrin:exit')
  end
end)

return {}
