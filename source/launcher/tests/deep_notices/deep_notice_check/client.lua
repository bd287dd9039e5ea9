-- The client half of the deep notice check: once the server's half has set
-- up, saves the game as "deep" and loads that save; once both halves played
-- on after the load, ends the game.
local logger = veldrin.log.create_logger('deep_notice_check')
local steps = _host:require('test_saves.saves').new('mods.deep_notice_check.step', 'deep', logger,
                                                     'deep notice check')

veldrin.on_game_loop('deep_notice_check', function()
  steps.save_load_then_exit('deep_notice_check')
end)

return {}
