-- A test-only mod (mods.run_check.enabled=true loads it): counts the
-- client's frames, shows the game's screen (the world under the page) after
-- the first and, after mods.run_check.frames of them, takes a screenshot
-- named "run" and ends the game as the user interface would.
local frames = _host:get_config('mods.run_check.frames') or 120
local logger = veldrin.log.create_logger('run_check')

-- A count the loop never meets (0, 2.5, a text) would keep a headless run
-- going for ever: such a run ends at once, and fails.
if type(frames) ~= 'number' or frames < 1 or frames ~= math.floor(frames) then
  logger:write(0, 'run check: mods.run_check.frames must be a whole number of at least 1, not %s',
               tostring(frames))
  _host:exit(2)
end
local count = 0

veldrin.on_game_loop('run_check', function()
  count = count + 1
  if count == 1 then
    _veldrin.call('veldrin:show_game_screen')
  end
  if count == frames then
    local shot = _veldrin.client.snap_screenshot('run')
    if shot == '' then
      logger:write(0, 'run check: no screenshot written')
    else
      logger:write(0, 'run check: screenshot %s', shot)
    end
    logger:write(0, 'run check: %d client frames, exiting', count)
    _veldrin.call('veldrin:exit')
  end
end)

return {}
