-- A mod of the notice ends test only (notice_ends_test.sh copies it into
-- its game). A few game passes in, it sets up synchronous traces whose
-- callbacks end what is changing, and ten passes later sets them off: a
-- component's end removes it again, adds it again or adds another
-- component while its entity removes it; a destination's adjacent trace
-- gives it another adjacent box, removes it or destroys its entity while
-- the destination writes that box. 30 passes later the game ends with
-- code 0. The test reads the "notice check:" lines.
local veldrin = _host:require('veldrin.server')
local logger = veldrin.log.create_logger('notice_check')
local sim, csg = _veldrin.sim, _veldrin.csg
local SYNC = _veldrin.dm.TraceCategories.SYNC_TRACE

local function check(text, ...)
  logger:write(0, 'notice check: ' .. text, ...)
end

-- The traces and entities live for the whole run.
local kept = {}

local function has(entity, name)
  return entity:get_component(name) ~= nil
end

-- What each case does once the client has been sent its entity: until
-- then the updates to send hold a new component too.
local triggers = {}

local function removals()
  local ends = {
    {'removes it again', function(e) e:remove_component('unit_info') end},
    {'adds it again', function(e) e:add_component('unit_info') end},
    {'adds another', function(e) e:add_component('item') end},
  }
  for _, case in ipairs(ends) do
    local id = sim.create_entity('brindlemoor:test:block'):get_id()
    local trace = sim.get_entity(id):add_component('unit_info')
        :trace_display_name('notice check', SYNC)
    trace:on_destroyed(function() case[2](sim.get_entity(id)) end)
    kept[#kept + 1] = trace
    triggers[#triggers + 1] = function()
      local entity = sim.get_entity(id)
      entity:remove_component('unit_info')
      check('the end %s: unit_info %s, item %s', case[1], tostring(has(entity, 'unit_info')),
            tostring(has(entity, 'item')))
    end
  end
end

local function adjacent_writes()
  local ends = {
    {'gives another adjacent box',
     function(e) e:get_component('destination'):set_adjacent(sim.alloc_region3()) end},
    {'removes the destination', function(e) e:remove_component('destination') end},
    {'destroys the entity', function(e) sim.destroy_entity(e) end},
  }
  for _, case in ipairs(ends) do
    local id = sim.create_entity('brindlemoor:test:block'):get_id()
    local region = sim.alloc_region3()
    region:modify(function(r) r:add_cube(csg.Cube3(csg.Point3(0, 0, 0), csg.Point3(3, 1, 3))) end)
    local d = sim.get_entity(id):add_component('destination')
    d:set_region(region)
    d:set_auto_update_adjacent(true)
    local trace = d:trace_adjacent('notice check', SYNC)
    local done = false
    trace:on_changed(function()
      if done then return end
      done = true
      case[2](sim.get_entity(id))
    end)
    kept[#kept + 1] = trace
    triggers[#triggers + 1] = function()
      region:modify(function(r) r:add_cube(csg.Cube3(csg.Point3(5, 0, 0), csg.Point3(6, 1, 1))) end)
      local now = sim.get_entity(id)
      check('the adjacent trace %s: entity %s, destination %s', case[1], tostring(now ~= nil),
            tostring(now ~= nil and has(now, 'destination')))
    end
  end
end

local passes = 0
veldrin.on_game_loop('notice_check', function()
  passes = passes + 1
  if passes == 5 then
    removals()
    adjacent_writes()
  elseif passes == 15 then
    -- Nothing but the entities' maps holds their components now.
    collectgarbage('collect')
    for _, trigger in ipairs(triggers) do trigger() end
  elseif passes == 45 then
    check('30 passes, the game steps on')
    _host:exit(0)
  end
end)

return {}
