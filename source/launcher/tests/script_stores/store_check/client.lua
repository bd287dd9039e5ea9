-- Ends the game once the server script of the mod is done, as the user
-- interface would; a run that never gets there ends with 1.
local logger = veldrin.log.create_logger('store_check')
local frames = 0

veldrin.on_game_loop('store_check', function()
  frames = frames + 1
  if frames == 1 then
    _veldrin.call('veldrin:show_game_screen')
  end
  if _host:get_config('mods.store_check.done') == true then
    logger:write(0, 'store check: exiting')
    _veldrin.call('veldrin:exit')
    _host:set_config('mods.store_check.done', false)
  elseif frames == 20000 then
    logger:write(0, 'store check: failed: the server script never finished')
    _host:exit(1)
  end
end)

return {}
