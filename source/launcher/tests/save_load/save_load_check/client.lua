-- A mod of the save-and-load test only (save_load_test.sh copies it into
-- its game): saves, loads that save twice, asks the test for Shift+F5's
-- save-and-reload, then saves again, takes a screenshot named "save_load"
-- and ends the game. A load makes a new script host, so the step the run
-- is at lives in the configuration, which outlives it. The test reads the
-- "save load check:" lines of the log, and answers through the saved
-- objects of the folder "save_load_check".
local FRAMES = _host:get_config('mods.save_load_check.frames') or 20
local STEP_KEY = 'mods.save_load_check.step'
local logger = veldrin.log.create_logger('save_load_check')

local function step()
  return _host:get_config(STEP_KEY) or 'new_game'
end

local function set_step(name)
  _host:set_config(STEP_KEY, name)
end

local function check(text, ...)
  logger:write(0, 'save load check: ' .. text, ...)
end

local function give_up(text, ...)
  check('failed: ' .. text, ...)
  _host:exit(1)
end

local function describe(result)
  if type(result) == 'table' then
    return tostring(result.error or result.msg or result.progress)
  end
  return tostring(result)
end

check('client script runs at step %s', step())

local game_loaded_calls = 0
veldrin.events.listen(veldrin, 'veldrin:game_loaded', function()
  game_loaded_calls = game_loaded_calls + 1
  check('game_loaded call %d at step %s', game_loaded_calls, step())
  local after = { loading_first = 'loaded_first', loading_again = 'loaded_again',
                  shift_f5_asked = 'reloaded' }
  if after[step()] then
    set_step(after[step()])
  end
end)

local function save(id, on_saved)
  _veldrin.call('veldrin:client:save_game', id, { name = id })
    :done(function()
      check('save %s done', id)
      on_saved()
    end)
    :fail(function(result)
      give_up('save %s: %s', id, describe(result))
    end)
end

local function load(id, next_step)
  set_step(next_step)
  -- The load replaces this script host: its promise then ends without a
  -- value, which is no failure of the load.
  _veldrin.call('veldrin:client:load_game', id)
    :fail(function(result)
      if result ~= nil then
        give_up('load %s: %s', id, describe(result))
      end
    end)
end

local function finish()
  local shot = _veldrin.client.snap_screenshot('save_load')
  check('screenshot %s', shot)
  set_step('done')
  check('exiting')
  _veldrin.call('veldrin:exit')
end

-- Each step acts once, FRAMES client frames after its script host began.
local actions = {
  new_game = function()
    set_step('saving_first')
    save('first', function()
      set_step('first_saved')
      _host:write_object('save_load_check', 'first_saved', { saved = true })
    end)
  end,
  loaded_first = function() load('first', 'loading_again') end,
  loaded_again = function()
    set_step('shift_f5_asked')
    _host:write_object('save_load_check', 'shift_f5_wanted', { wanted = true })
  end,
  reloaded = function()
    set_step('saving_second')
    save('second', finish)
  end,
}

local count = 0
veldrin.on_game_loop('save_load_check', function()
  count = count + 1
  -- The test has copied the first save before it is loaded.
  if step() == 'first_saved' and _host:read_object('save_load_check', 'first_copied') then
    load('first', 'loading_first')
    return
  end
  if count >= FRAMES and actions[step()] then
    actions[step()]()
  end
end)

return {}
