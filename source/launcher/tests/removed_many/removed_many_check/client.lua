-- The client half of the removed many check: once the server's half has set up,
-- saves the game as "many" and loads that save; once both halves played on
-- after the load, ends the game.
local logger = veldrin.log.create_logger('removed_many_check')
local steps = _host:require('test_saves.saves').new('mods.removed_many_check.step', 'many', logger,
                                                     'removed many check')

veldrin.on_game_loop('removed_many_check', function()
  steps.save_load_then_exit('removed_many_check')
end)

return {}
