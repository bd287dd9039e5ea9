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

_host:require('test_saves.server_steps').run('removed_many_check', data, check, function(pass)
  if pass ~= 2 then
    return false
  end
  local walker = _veldrin.sim.create_entity('removed_many_check:walker')
  for i = 0, PARTS - 1 do
    walker:remove_component('removed_many_check:part_' .. i)
  end
  data().walker_id = walker:get_id()
  check('removed %d', removed(walker))
  return true
end, function()
  local walker = _veldrin.sim.get_entity(data().walker_id)
  check('after the load: %s', walker and ('removed ' .. removed(walker)) or 'the walker is gone')
end)

return removed_many_check
