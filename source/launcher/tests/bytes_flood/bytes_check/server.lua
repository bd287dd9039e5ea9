-- The server half of the bytes check (bytes_flood_test.sh copies it into
-- its game): a data store whose text is the bytes 255 254, not UTF-8,
-- changes once a second, so every change crosses to the client; the
-- module's saved data holds the same bytes. After the client's save and
-- load both come back byte for byte. The test reads the "bytes check:"
-- lines and the log.
local veldrin = _host:require('veldrin.server')
local logger = veldrin.log.create_logger('bytes_check')

local bytes_check = {}

local BYTES = '\255\254'

local function check(text, ...)
  logger:write(0, 'bytes check: ' .. text, ...)
end

local function data()
  return bytes_check.__saved_variables:get_data()
end

local function intact(text)
  return type(text) == 'string' and text == BYTES
end

local changes = 0
local next_change = nil
veldrin.on_game_loop('bytes_check', function()
  local now = _host:get_realtime()
  if data().set_up or (next_change and now < next_change) then
    return
  end
  next_change = now + 1
  if not data().store then
    data().store = _veldrin.sim.create_datastore()
    data()[BYTES] = BYTES
  end
  changes = changes + 1
  data().store:set_data({ text = BYTES, change = changes, [BYTES] = changes })
  if changes == 6 then
    check('the store changed %d times', changes)
    data().set_up = true
    _host:write_object('bytes_check', 'set_up', { set_up = true })
  end
end)

veldrin.events.listen(veldrin, 'veldrin:game_loaded', function()
  local saved = data().store and data().store:get_data() or {}
  check('after the load: store text intact %s, key intact %s, saved data intact %s',
        tostring(intact(saved.text)), tostring(saved[BYTES] == 6), tostring(intact(data()[BYTES])))
  _host:write_object('bytes_check', 'loaded', { loaded = true })
end)

return bytes_check
