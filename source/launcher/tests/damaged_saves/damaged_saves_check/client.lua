-- The client half of the damaged saves check: saves "whole", has the test
-- damage two copies of it and make it a save the game cannot delete, saves
-- over it twice, then loads each damaged copy and last "whole", each once
-- the server played on after the load before. A load makes a new script
-- host, so the step lives in the configuration.
local logger = veldrin.log.create_logger('damaged_saves_check')
local STEP_KEY = 'mods.damaged_saves_check.step'
local MOD = 'damaged_saves_check'

local function step()
  return _host:get_config(STEP_KEY) or 'new_game'
end

local function set_step(name)
  _host:set_config(STEP_KEY, name)
end

local function check(text, ...)
  logger:write(0, 'damaged saves check: ' .. text, ...)
end

local function describe(result)
  if type(result) == 'table' then
    return tostring(result.error or result.msg)
  end
  return tostring(result)
end

local function give_up(text, ...)
  check('failed: ' .. text, ...)
  _host:exit(1)
end

local function save(on_saved)
  _veldrin.call('veldrin:client:save_game', 'whole', { name = 'whole' })
    :done(on_saved)
    :fail(function(result)
      give_up('save: %s', describe(result))
    end)
end

-- A load that fails starts a fresh game; the test reads the server's line.
local function load(id, next_step)
  set_step(next_step)
  _veldrin.call('veldrin:client:load_game', id)
end

local function played_on_after(name)
  local played = _host:read_object(MOD, 'played_on')
  return played and played.step == name
end

local frames = 0
veldrin.on_game_loop(MOD, function()
  frames = frames + 1
  if frames < 10 then
    return
  end
  local at = step()
  if at == 'new_game' and _host:read_object(MOD, 'set_up') then
    set_step('saving')
    save(function()
      check('saved whole')
      set_step('saved')
      _host:write_object(MOD, 'saved', { saved = true })
    end)
  elseif at == 'saved' and _host:read_object(MOD, 'damaged') then
    set_step('saving_over')
    save(function()
      check('saved over the save that cannot be deleted')
      save(function()
        check('saved again')
        load('no_mob', 'loading_no_mob')
      end)
    end)
  elseif at == 'loading_no_mob' and played_on_after(at) then
    load('bad_child', 'loading_bad_child')
  elseif at == 'loading_bad_child' and played_on_after(at) then
    load('whole', 'loading_whole')
  elseif at == 'loading_whole' and played_on_after(at) then
    set_step('done')
    check('the client played on after the last load')
    _veldrin.call('veldrin:exit')
  end
end)

return {}
