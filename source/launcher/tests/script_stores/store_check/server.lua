-- A mod of the script stores test only (script_stores_test.sh copies it
-- into its game): a few game passes in, it gives destinations a box they
-- watch as their adjacent region, and stores values that neither a save
-- nor a client update could write in each store a script has; later it
-- puts such a value into a table already stored, and after 30 passes
-- tells the client script to end the game. The test reads the
-- "store check:" lines of the log.
local veldrin = _host:require('veldrin.server')
local logger = veldrin.log.create_logger('store_check')

local function check(text, ...)
  logger:write(0, 'store check: ' .. text, ...)
end

-- Kept for the whole run, so that they go on being sent to the client.
local kept = {}

local function destinations()
  local variants = {
    region = function(d)
      d:set_auto_update_adjacent(true)
      d:set_region(d:get_adjacent())
    end,
    reserved = function(d)
      local region = _veldrin.sim.alloc_region3()
      region:modify(function(r) r:add_cube(_veldrin.csg.Cube3(_veldrin.csg.Point3(0, 0, 0),
                                                               _veldrin.csg.Point3(3, 1, 3))) end)
      d:set_region(region)
      d:set_auto_update_adjacent(true)
      d:set_reserved(d:get_adjacent())
    end,
    shared = function(d)
      local box = _veldrin.sim.alloc_region3()
      d:set_region(box)
      d:set_adjacent(box)
      d:set_auto_update_adjacent(true)
    end,
  }
  for _, name in ipairs({'region', 'reserved', 'shared'}) do
    local entity = _veldrin.sim.create_entity('brindlemoor:test:block')
    local d = entity:add_component('destination')
    variants[name](d)
    kept[#kept + 1] = entity
    check('destination %s returned, adjacent is its own box: %s', name,
          tostring(d:get_adjacent() ~= d:get_region() and d:get_adjacent() ~= d:get_reserved()))
  end
end

local function stores()
  local ds = _veldrin.sim.create_datastore()
  local entity = _veldrin.sim.create_entity('brindlemoor:test:block')
  local mods = entity:add_component('mod_list')
  local numbers = _veldrin.sim.alloc_number_map()
  local strings = _veldrin.sim.alloc_string_map()
  local points = _veldrin.sim.alloc_point3_map()
  local P3 = _veldrin.csg.Point3
  kept[#kept + 1] = {ds, entity, numbers, strings, points}
  local puts = {
    {'data_store', function(v) ds:set_data(v) end},
    {'mod_list', function(v) mods:add_mod('x', v) end},
    {'numbermap', function(v) numbers:add(1, v) end},
    {'stringmap', function(v) strings:add('x', v) end},
    {'point3map', function(v) points:add(P3(1, 2, 3), v) end},
  }
  local kinds = {
    {'coroutine', function() return coroutine.create(function() end) end},
    {'userdata', function() return newproxy() end},
    {'table', function()
      return setmetatable({}, {__index = function() error('no lookups here') end})
    end},
  }
  for _, put in ipairs(puts) do
    for _, kind in ipairs(kinds) do
      local ok, message = pcall(put[2], {inner = kind[2]()})
      local named = not ok and tostring(message):find(
          'cannot store a ' .. kind[1] .. ' in ' .. put[1] .. ': ', 1, true) ~= nil
      check('%s refused a %s: %s', put[1], kind[1], tostring(named))
    end
    put[2]({fine = true, entity = entity})
  end
  -- A table stored before it held what cannot be written.
  local later = {}
  ds:set_data(later)
  return ds, later
end

local passes = 0
local ds, later
veldrin.on_game_loop('store_check', function()
  passes = passes + 1
  if passes == 5 then
    destinations()
    ds, later = stores()
    check('stores done')
  elseif passes == 6 then
    later.co = coroutine.create(function() end)
    ds:mark_changed()
    check('a stored table holds a coroutine')
  elseif passes == 30 then
    check('30 passes, the game steps on')
    -- The configuration is the process's: the client reads it.
    _host:set_config('mods.store_check.done', true)
  end
end)

return {}
