-- The server half of the memory check (mem_growth_test.sh copies it into
-- its game): 500 entities whose churn component changes its data on every
-- pass, and 20 entities made and 20 destroyed on every pass, in a new game
-- and in every game loaded from its save.
local veldrin = _host:require('veldrin.server')
local logger = veldrin.log.create_logger('mem_check')

local CHURNERS = 500
local PASSING = 20

local mem_check = {}

local function data()
  return mem_check.__saved_variables:get_data()
end

local function root_container()
  return _veldrin.sim.get_entity(1):add_component('entity_container')
end

local function place(entity, x, z)
  root_container():add_child(entity)
  entity:add_component('mob'):move_to_grid_aligned(_veldrin.csg.Point3(x, 1, z))
end

local function set_up()
  for i = 1, CHURNERS do
    place(_veldrin.sim.create_entity('mem_check:churner'), i % 40 - 20, math.floor(i / 40) - 20)
  end
  data().set_up = true
  logger:write(0, 'mem check: %d churners made', CHURNERS)
end

-- Those of the pass before go, as many come; the ones a save holds go in
-- the first pass after its load.
local function pass()
  for _, entity in ipairs(data().passing or {}) do
    _veldrin.sim.destroy_entity(entity)
  end
  local made = {}
  for i = 1, PASSING do
    local entity = _veldrin.sim.create_entity('mem_check:passing')
    place(entity, i - 10, 22)
    made[i] = entity
  end
  data().passing = made
end

veldrin.on_game_loop('mem_check', function()
  if not data().set_up then
    set_up()
  end
  pass()
end)

return mem_check
