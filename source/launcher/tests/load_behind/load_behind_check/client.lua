-- A mod of the behind-load test only (load_behind_test.sh copies it into
-- its game): saves "behind", then three times holds one client frame
-- 600 ms and asks in that frame for the save's load, as a slow frame
-- leaves the client more than ten updates behind the server when it
-- loads; after the third load it ends the game. A load makes a new script
-- host, so the count of loads lives in the configuration, which outlives
-- it. The test reads the "load behind check:" lines of the log.
local FRAMES = 20
local LOADS = 3
local HOLD_SECONDS = 0.6
local SAVED_KEY = 'mods.load_behind_check.saved'
local ASKED_KEY = 'mods.load_behind_check.loads_asked'
local logger = veldrin.log.create_logger('load_behind_check')

local function check(text, ...)
  logger:write(0, 'load behind check: ' .. text, ...)
end

local function give_up(text, ...)
  check('failed: ' .. text, ...)
  _host:exit(1)
end

local function loads_asked()
  return _host:get_config(ASKED_KEY) or 0
end

-- A frame as slow as a big screenshot's: the server's updates pile up
-- unread meanwhile.
local function hold_frame()
  local start = _host:get_realtime()
  while _host:get_realtime() - start < HOLD_SECONDS do
  end
end

local loaded_here = false
veldrin.events.listen(veldrin, 'veldrin:game_loaded', function()
  loaded_here = true
  check('load %d ended', loads_asked())
end)

local busy = false
local count = 0
veldrin.on_game_loop('load_behind_check', function()
  count = count + 1
  if busy or count < FRAMES then
    return
  end
  local asked = loads_asked()
  if not _host:get_config(SAVED_KEY) then
    busy = true
    _veldrin.call('veldrin:client:save_game', 'behind', { name = 'behind' })
      :done(function()
        _host:set_config(SAVED_KEY, true)
        check('saved')
        busy = false
      end)
      :fail(function(result)
        give_up('save: %s', tostring(type(result) == 'table' and result.error or result))
      end)
  elseif asked < LOADS and (asked == 0 or loaded_here) then
    busy = true
    hold_frame()
    _host:set_config(ASKED_KEY, asked + 1)
    check('load %d asked after a frame held %d ms', asked + 1, HOLD_SECONDS * 1000)
    -- A load that works never fails, not even as this host goes.
    _veldrin.call('veldrin:client:load_game', 'behind')
      :fail(function(result)
        give_up('load %d: %s', asked + 1,
                tostring(type(result) == 'table' and result.error or result))
      end)
  elseif asked == LOADS and loaded_here then
    busy = true
    check('exiting')
    _veldrin.call('veldrin:exit')
  end
end)

return {}
