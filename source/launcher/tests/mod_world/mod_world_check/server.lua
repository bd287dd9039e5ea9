-- The server half of the mod world check (mod_world_test.sh copies it into
-- its game). In a new game: listeners that raise before others, a probe
-- entity whose marker component a script removes, and a controller
-- destroyed while this module's saved data names it. After the client's
-- save and load: the marker stays removed and the destroyed controller
-- still refuses its methods. The test reads the "mod world check:" lines.
local veldrin = _host:require('veldrin.server')
local logger = veldrin.log.create_logger('mod_world_check')

local mod_world_check = {}

local MARKER = 'mod_world_check:marker'

local function check(text, ...)
  logger:write(0, 'mod world check: ' .. text, ...)
end

local function data()
  return mod_world_check.__saved_variables:get_data()
end

-- The first listener of each event raises; the second counts.
local heard = {}
local function listen_twice(sender, event)
  veldrin.events.listen(sender, event, function()
    error('broke on ' .. event)
  end)
  veldrin.events.listen(sender, event, function()
    heard[event] = (heard[event] or 0) + 1
  end)
end

local function describe_face(gone)
  if type(gone) ~= 'table' then
    return type(gone)
  end
  local pong = gone:ping()
  return 'table destroyed ' .. tostring(rawget(gone, '__destroyed')) .. ' ping ' .. tostring(pong)
end

-- Each part runs on its own, so that one failing leaves the others to
-- show what they show.
local function part(name, fn)
  local ok, message = pcall(fn)
  if not ok then
    check('%s failed: %s', name, tostring(message))
  end
end

local function set_up()
  part('the events', function()
    local sender = {}
    listen_twice(sender, 'plain')
    listen_twice(sender, 'queued')
    listen_twice(veldrin, 'veldrin:entity:post_create')
    veldrin.events.trigger(sender, 'plain')
    veldrin.events.trigger_async(sender, 'queued')
    check('the raiser went on')
  end)
  part('the probe', function()
    local probe = _veldrin.sim.create_entity('mod_world_check:probe')
    probe:remove_component(MARKER)
    data().probe_id = probe:get_id()
  end)
  part('the pinger', function()
    local pinger = _veldrin.sim.create_datastore():create_controller('mod_world_check:pinger')
    data().gone = pinger
    pinger:destroy()
    check('before the save: %s', describe_face(data().gone))
  end)
end

local ticks = 0
veldrin.on_game_loop('mod_world_check', function()
  if data().set_up then
    return
  end
  ticks = ticks + 1
  if ticks == 1 then
    set_up()
  elseif ticks == 2 then
    check('heard plain %s, queued %s, post_create %s', tostring(heard.plain),
          tostring(heard.queued), tostring(heard['veldrin:entity:post_create']))
    data().set_up = true
    _host:write_object('mod_world_check', 'set_up', { set_up = true })
  end
end)

veldrin.events.listen(veldrin, 'veldrin:game_loaded', function()
  local probe = _veldrin.sim.get_entity(data().probe_id)
  check('after the load: marker %s', tostring(probe and probe:get_component(MARKER)))
  check('after the load: %s', describe_face(data().gone))
  _host:write_object('mod_world_check', 'loaded', { loaded = true })
end)

return mod_world_check
