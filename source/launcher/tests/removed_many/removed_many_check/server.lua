-- The server half of the removed components check (removed_many_test.sh
-- copies it into its game, with a walker template and manifest that list
-- 1,025 Lua components, "removed_many_check:part_0" and on). In a new game
-- a script removes every one of them from a walker of that template; after
-- the client's save and load it counts those still removed, then plays on.
-- The test reads the "removed many check:" lines.
local veldrin = _host:require('veldrin.server')
local logger = veldrin.log.create_logger('removed_many_check')
local PARTS = 1025

local removed_many_check = {}

local function check(text, ...)
  logger:write(0, 'removed many check: ' .. text, ...)
end

local function data()
  return removed_many_check.__saved_variables:get_data()
end

local function removed(walker)
  local count = 0
  for i = 0, PARTS - 1 do
    if walker:get_component('removed_many_check:part_' .. i) == nil then
      count = count + 1
    end
  end
  return count
end

local ticks, after_load = 0, nil
veldrin.on_game_loop('removed_many_check', function()
  if after_load then
    after_load = after_load + 1
    if after_load == 20 then
      check('played on after the load')
      _host:write_object('removed_many_check', 'played_on', { played_on = true })
    end
    return
  end
  if data().set_up then
    return
  end
  ticks = ticks + 1
  if ticks == 2 then
    local walker = _veldrin.sim.create_entity('removed_many_check:walker')
    for i = 0, PARTS - 1 do
      walker:remove_component('removed_many_check:part_' .. i)
    end
    data().walker_id = walker:get_id()
    data().set_up = true
    check('removed %d', removed(walker))
    _host:write_object('removed_many_check', 'set_up', { set_up = true })
  end
end)

veldrin.events.listen(veldrin, 'veldrin:game_loaded', function()
  local walker = _veldrin.sim.get_entity(data().walker_id)
  check('after the load: %s', walker and ('removed ' .. removed(walker)) or 'the walker is gone')
  after_load = 0
end)

return removed_many_check
