-- A test-only mod (mods.run_check.enabled=true loads it): counts the
-- client's frames, shows the game's screen (the world under the page) after
-- the first and, after mods.run_check.frames of them, takes a screenshot
-- named "run" and ends the game as the user interface would. It notes the
-- first frame that holds the game's world; a run whose world never came
-- ends all the same, saying so, and the run's log check fails it.
local frames = _host:get_config('mods.run_check.frames') or 120
local logger = veldrin.log.create_logger('run_check')

-- A count the loop never meets (0, 2.5, a text) would keep a headless run
-- going for ever: such a run ends at once, and fails as a start does.
if type(frames) ~= 'number' or frames < 1 or frames ~= math.floor(frames) then
  local refusal = string.format(
      'run check: mods.run_check.frames must be a whole number of at least 1, not %s',
      tostring(frames))
  logger:write(0, '%s', refusal)
  io.stderr:write('brindlemoor: Error: ', refusal, '\n')
  io.stderr:flush()
  _host:exit(1)
end

-- How long past its frames the run waits for a world that is late.
local WORLD_WAIT_FRAMES = 600
local count = 0
local world = false
local finished = false

-- The world is the root entity's terrain with something on it; the root
-- alone (the engine makes it) is no game.
local function has_world()
  local root = _veldrin.client.get_entity(1)
  local terrain = root and root:get_component('terrain')
  return terrain ~= nil and not terrain:is_empty()
end

local function finish()
  finished = true
  local shot = _veldrin.client.snap_screenshot('run')
  if shot == '' then
    logger:write(0, 'run check: no screenshot written')
  else
    logger:write(0, 'run check: screenshot %s', shot)
  end
  logger:write(0, 'run check: %d client frames, exiting', count)
  _veldrin.call('veldrin:exit')
end

veldrin.on_game_loop('run_check', function()
  if finished then
    return
  end
  count = count + 1
  if count == 1 then
    _veldrin.call('veldrin:show_game_screen')
  end
  if not world and has_world() then
    world = true
    logger:write(0, 'run check: world received at client frame %d', count)
  end
  if count >= frames and world then
    finish()
  elseif count == frames + WORLD_WAIT_FRAMES then
    logger:write(0, 'run check: no world received in %d client frames', count)
    finish()
  end
end)

return {}
