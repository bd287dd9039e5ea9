-- A mod of the container ends test only (container_ends_test.sh copies it
-- into its game). A few game passes in, it sets up synchronous traces whose
-- callbacks end what is changing, one, two and three notices deep, and ten
-- passes later sets them off: a child's end whose container's notice ends
-- more children and then the container's entity; an added material map
-- whose notice adds more and then removes the render info; a destination
-- region whose notice points the destination at further boxes. 30 passes
-- later the game ends with code 0. The test reads the "container check:"
-- lines.
local veldrin = _host:require('veldrin.server')
local logger = veldrin.log.create_logger('container_check')
local sim, csg = _veldrin.sim, _veldrin.csg
local SYNC = _veldrin.dm.TraceCategories.SYNC_TRACE
local BLOCK = 'brindlemoor:test:block'

local function check(text, ...)
  logger:write(0, 'container check: ' .. text, ...)
end

-- The traces live for the whole run.
local kept = {}
-- What each case does once the client has been sent its entities.
local triggers = {}

local function child_ends(depth)
  local parent_id = sim.create_entity(BLOCK):get_id()
  local container = sim.get_entity(parent_id):add_component('entity_container')
  local ids = {}
  for i = 1, 3 do
    local child = sim.create_entity(BLOCK)
    ids[i] = child:get_id()
    container:add_child(child)
  end
  local heard = 0
  local trace = container:trace_children('container check', SYNC)
  trace:on_removed(function()
    heard = heard + 1
    local ended = heard < depth and ids[heard + 1] or parent_id
    sim.destroy_entity(sim.get_entity(ended))
  end)
  kept[#kept + 1] = trace
  triggers[#triggers + 1] = function()
    sim.destroy_entity(sim.get_entity(ids[1]))
    local left = 0
    for i = depth + 1, 3 do
      if sim.get_entity(ids[i]) then left = left + 1 end
    end
    check('a child ends its parent %s deep: heard %s, parent %s, children left %s', depth,
          heard, tostring(sim.get_entity(parent_id) ~= nil), left)
  end
end

local function material_maps(depth)
  local id = sim.create_entity(BLOCK):get_id()
  local render_info = sim.get_entity(id):add_component('render_info')
  -- A full array: the addition's growth would move what the removal freed.
  render_info:add_material_map('m0')
  local heard = 0
  local trace = render_info:trace_material_maps('container check', SYNC)
  trace:on_added(function()
    heard = heard + 1
    if heard < depth then
      render_info:add_material_map('m' .. heard)
    else
      sim.get_entity(id):remove_component('render_info')
    end
  end)
  kept[#kept + 1] = trace
  triggers[#triggers + 1] = function()
    render_info:add_material_map('x')
    check('a material map removes its render info %s deep: heard %s, render_info %s', depth,
          heard, tostring(sim.get_entity(id):get_component('render_info') ~= nil))
  end
end

local function region_moves(depth)
  local id = sim.create_entity(BLOCK):get_id()
  local destination = sim.get_entity(id):add_component('destination')
  local boxes = {}
  for i = 0, depth do
    local box = sim.alloc_region3()
    box:modify(function(r)
      r:add_cube(csg.Cube3(csg.Point3(i * 10, 0, 0), csg.Point3(i * 10 + 1, 1, 1)))
    end)
    boxes[#boxes + 1] = box
  end
  local next_box, calls = 1, 0
  local trace = destination:trace_region('container check', SYNC)
  trace:on_changed(function()
    calls = calls + 1
    if next_box <= #boxes then
      next_box = next_box + 1
      destination:set_region(boxes[next_box - 1])
    end
  end)
  kept[#kept + 1] = trace
  triggers[#triggers + 1] = function()
    next_box = 2
    destination:set_region(boxes[1])
    local moved = calls
    for i = 1, #boxes do
      boxes[i]:modify(function(r) r:add_cube(csg.Cube3(csg.Point3(0, 5, 0), csg.Point3(1, 6, 1))) end)
    end
    check('a region moves its destination %s deep: heard %s, then %s', depth, moved, calls - moved)
  end
end

local passes = 0
veldrin.on_game_loop('container_check', function()
  passes = passes + 1
  if passes == 5 then
    for depth = 1, 3 do
      child_ends(depth)
      material_maps(depth)
      region_moves(depth)
    end
  elseif passes == 15 then
    collectgarbage('collect')
    for _, trigger in ipairs(triggers) do trigger() end
  elseif passes == 45 then
    check('30 passes, the game steps on')
    _host:exit(0)
  end
end)

return {}
