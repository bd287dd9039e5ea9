-- The client half of the bytes check: asks the server for an answer that
-- holds an infinity and notes how it settled; once the server's store has
-- changed for a while, saves the game as "bytes" and loads that save;
-- once the server has checked the loaded world, ends the game.
local logger = veldrin.log.create_logger('bytes_check')
local steps = _host:require('test_saves.saves').new('mods.bytes_check.step', 'bytes', logger,
                                                     'bytes check')

local function check(text, ...)
  logger:write(0, 'bytes check: ' .. text, ...)
end

local asked = false
veldrin.on_game_loop('bytes_check', function()
  if steps.at('new_game') and not asked then
    asked = true
    _veldrin.call('bytes_check:infinity')
      :done(function(result)
        check('infinity answered: done %s', tostring(result and result[2]))
      end)
      :fail(function(result)
        check('infinity answered: failed %s', tostring(result and result.error))
      end)
  elseif steps.at('new_game') and _host:read_object('bytes_check', 'set_up') then
    steps.save_and_load()
  elseif steps.at('loading') and _host:read_object('bytes_check', 'loaded') then
    steps.set('done')
    check('exiting')
    _veldrin.call('veldrin:exit')
  end
end)

return {}
