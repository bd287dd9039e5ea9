-- The client's half of a save and a load for the launcher tests' mods
-- (their tests copy this mod beside them): the game saved under a name and
-- that save loaded. A load makes a new script host, so the step lives in
-- the configuration key given: "new_game", "saving", "loading", then what
-- the mod sets. A failure is written as "<prefix>: failed: <what>: <why>"
-- and ends the game with exit code 1.
local saves = {}

function saves.new(step_key, save_id, logger, prefix)
  local steps = {}

  function steps.at(step)
    return (_host:get_config(step_key) or 'new_game') == step
  end

  function steps.set(step)
    _host:set_config(step_key, step)
  end

  function steps.refused(what)
    return function(result)
      local why = type(result) == 'table' and (result.error or result.msg) or result
      logger:write(0, '%s: failed: %s: %s', prefix, what, tostring(why))
      _host:exit(1)
    end
  end

  -- `saved` runs once the save is written, before the load is asked for.
  function steps.save_and_load(saved)
    steps.set('saving')
    _veldrin.call('veldrin:client:save_game', save_id, { name = save_id })
      :done(function()
        if saved then
          saved()
        end
        steps.set('loading')
        -- The load replaces this script host: its promise then ends
        -- without a value, which is no failure of the load.
        local failed = steps.refused('load')
        _veldrin.call('veldrin:client:load_game', save_id):fail(function(result)
          if result ~= nil then
            failed(result)
          end
        end)
      end)
      :fail(steps.refused('save'))
  end

  -- On each client frame: once the server's half wrote `mod`'s object
  -- "set_up", the save and the load; once it wrote "played_on" after the
  -- load and this half ran ten more frames, "<prefix>: the client played on
  -- after the load" and the end of the game.
  local frames = 0
  function steps.save_load_then_exit(mod)
    if steps.at('new_game') and _host:read_object(mod, 'set_up') then
      steps.save_and_load(function()
        logger:write(0, '%s: saved', prefix)
      end)
    elseif steps.at('loading') then
      frames = frames + 1
      if frames >= 10 and _host:read_object(mod, 'played_on') then
        steps.set('done')
        logger:write(0, '%s: the client played on after the load', prefix)
        _veldrin.call('veldrin:exit')
      end
    end
  end

  return steps
end

return saves
