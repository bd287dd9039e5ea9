-- The client half of the saved fields check: once the server's half has set up,
-- saves the game as "fields" and loads that save; once both halves played on
-- after the load, ends the game.
local logger = veldrin.log.create_logger('saved_fields_check')
local steps = _host:require('test_saves.saves').new('mods.saved_fields_check.step', 'fields', logger,
                                                     'saved fields check')

veldrin.on_game_loop('saved_fields_check', function()
  steps.save_load_then_exit('saved_fields_check')
end)

return {}
