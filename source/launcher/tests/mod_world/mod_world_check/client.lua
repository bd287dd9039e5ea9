-- The client half of the mod world check: once the server's half has set
-- up its world, saves it as "world" and loads that save; once the server
-- has checked the loaded world, ends the game.
local logger = veldrin.log.create_logger('mod_world_check')
local steps = _host:require('test_saves.saves').new('mods.mod_world_check.step', 'world', logger,
                                                     'mod world check')

-- The server's half says through its saved objects when it is ready.
veldrin.on_game_loop('mod_world_check', function()
  if steps.at('new_game') and _host:read_object('mod_world_check', 'set_up') then
    steps.save_and_load(function()
      logger:write(0, 'mod world check: saved')
    end)
  elseif steps.at('loading') and _host:read_object('mod_world_check', 'loaded') then
    steps.set('done')
    logger:write(0, 'mod world check: exiting')
    _veldrin.call('veldrin:exit')
  end
end)

return {}
