-- The server's half of a save and a load for the launcher tests' mods:
-- in a new game `set_up(pass)` runs each pass until it answers true, and
-- the object "set_up" then tells the client's half to save and load; after
-- the load `loaded()` runs once and, 20 passes later, `check` says "played
-- on after the load" and the object "played_on" lets the client's half end
-- the game. `data()` is the mod's saved data, which keeps `set_up` through
-- the load.
local veldrin = _host:require('veldrin.server')

local server_steps = {}

function server_steps.run(mod, data, check, set_up, loaded)
  local passes, after_load = 0, nil
  veldrin.on_game_loop(mod, function()
    if after_load then
      after_load = after_load + 1
      if after_load == 20 then
        check('played on after the load')
        _host:write_object(mod, 'played_on', { played_on = true })
      end
      return
    end
    if data().set_up then
      return
    end
    passes = passes + 1
    if set_up(passes) then
      data().set_up = true
      _host:write_object(mod, 'set_up', { set_up = true })
    end
  end)
  veldrin.events.listen(veldrin, 'veldrin:game_loaded', function()
    if loaded then
      loaded()
    end
    after_load = 0
  end)
end

return server_steps
