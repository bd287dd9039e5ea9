-- The client half of the saved fields check: once the server's half has set
-- its fields, saves the game as "fields" and loads that save; once the
-- server has played on after the load, and this half's own game loop ran
-- again, ends the game.
local logger = veldrin.log.create_logger('saved_fields_check')
local steps = _host:require('test_saves.saves').new('mods.saved_fields_check.step', 'fields',
                                                     logger, 'saved fields check')

local frames = 0
veldrin.on_game_loop('saved_fields_check', function()
  if steps.at('new_game') and _host:read_object('saved_fields_check', 'set_up') then
    steps.save_and_load(function()
      logger:write(0, 'saved fields check: saved')
    end)
  elseif steps.at('loading') then
    frames = frames + 1
    if frames >= 10 and _host:read_object('saved_fields_check', 'played_on') then
      steps.set('done')
      logger:write(0, 'saved fields check: the client played on after the load')
      _veldrin.call('veldrin:exit')
    end
  end
end)

return {}
