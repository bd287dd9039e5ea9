-- A mod of the data folder test only (folder_lock_test.sh copies it into
-- its game): saves "kept", tells the test through its saved objects, waits
-- until the test has tried a second game on the same folder, then saves
-- "kept_again" and ends the game. The test reads the "folder lock check:"
-- lines of the log.
local FRAMES = 20
local FOLDER = 'folder_lock_check'
local logger = veldrin.log.create_logger('folder_lock_check')

local function check(text, ...)
  logger:write(0, 'folder lock check: ' .. text, ...)
end

local function save(id, on_saved)
  _veldrin.call('veldrin:client:save_game', id, { name = id })
    :done(function()
      check('saved %s', id)
      on_saved()
    end)
    :fail(function(result)
      check('failed: save %s: %s', id, tostring(type(result) == 'table' and result.error or result))
      _host:exit(1)
    end)
end

local step = 'playing'
local count = 0
veldrin.on_game_loop('folder_lock_check', function()
  count = count + 1
  if step == 'playing' and count >= FRAMES then
    step = 'saving'
    save('kept', function()
      step = 'waiting'
      _host:write_object(FOLDER, 'saved', { saved = true })
    end)
  elseif step == 'waiting' and _host:read_object(FOLDER, 'second_started') then
    step = 'saving_again'
    save('kept_again', function()
      step = 'done'
      check('exiting')
      _veldrin.call('veldrin:exit')
    end)
  end
end)

return {}
