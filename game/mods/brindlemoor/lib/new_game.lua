-- The test game's world, made when a new game starts: a flat field of
-- grass with a rim of dirt, three walkers and one block. Each part that
-- fails is reported with the file and line where it failed, and the rest
-- is still made.
local veldrin = _host:require('veldrin.server')

local new_game = {}

local logger = veldrin.log.create_logger('brindlemoor.new_game')

new_game.BLOCK_TYPES_FILE = '/brindlemoor/terrain/block_types.json'
new_game.GENERATION_FILE = '/brindlemoor/terrain/terrain_generation.json'
-- The tag of "grass" in the block types file.
new_game.GROUND_TAG = 1
-- The field is SIZE x 1 x SIZE voxels, centred on the origin, with its
-- voxels at y = 0, so that entities stand at y = 1.
new_game.SIZE = 64
new_game.WALKER_URI = 'brindlemoor:test:walker'
new_game.BLOCK_URI = 'brindlemoor:test:block'
new_game.WALKER_SPOTS = { { -6, 0 }, { 0, 6 }, { 6, 0 } }
new_game.BLOCK_SPOT = { 0, -8 }
-- On the root entity: the game time that the user interface shows.
new_game.CLOCK_COMPONENT = 'brindlemoor:clock'

-- The first place in the game's own scripts on the stack, as "file:line".
local function script_location(level)
  while true do
    local info = debug.getinfo(level, 'Sl')
    if info == nil then
      return nil
    end
    if info.what ~= 'C' and info.source:sub(1, 1) == '@' then
      return info.short_src .. ':' .. tostring(info.currentline)
    end
    level = level + 1
  end
end

-- Runs fn(...); a failure is reported as "new game: <what>: <where>: <error>"
-- and gives nil, so the caller goes on with the next part.
local function attempt(what, fn, ...)
  local args = { ... }
  local count = select('#', ...)
  local traceback
  local ok, result = xpcall(function()
    return fn(unpack(args, 1, count))
  end, function(message)
    traceback = debug.traceback()
    local text = tostring(message)
    -- Lua's own errors carry their place already; the engine's do not.
    if not text:find('^[^:]+%.lua:%d+:') then
      local where = script_location(3)
      if where then
        text = where .. ': ' .. text
      end
    end
    return text
  end)
  if ok then
    return result
  end
  _host:report_error('new game: ' .. what .. ': ' .. result, traceback or '')
  return nil
end

local function point(x, y, z)
  return _veldrin.csg.Point3(x, y, z)
end

local function root_entity()
  return _veldrin.sim.get_entity(1)
end

-- The terrain's files configure its ring tesselator; without them the
-- field is still laid, all of one block type.
local function configure_terrain(terrain)
  terrain:set_block_types_config_file(new_game.BLOCK_TYPES_FILE)
  terrain:set_generation_file(new_game.GENERATION_FILE)
end

-- The field is one layer of ground; the tesselator gives it its rim.
local function lay_ground(terrain)
  local half = new_game.SIZE / 2
  local ground = _veldrin.csg.Region3()
  ground:add_cube(_veldrin.csg.Cube3(point(-half, 0, -half), point(half, 1, half), new_game.GROUND_TAG))
  local tesselator = terrain:get_terrain_ring_tesselator()
  terrain:add_tile(tesselator:tesselate(ground, nil))
end

-- Puts the entity under the root entity, standing on the terrain at
-- (x, z).
function new_game.place_entity(entity, x, z)
  local root = root_entity()
  root:add_component('entity_container'):add_child(entity)
  local terrain = root:get_component('terrain')
  local location = terrain:get_point_on_terrain(point(x, 0, z))
  entity:add_component('mob'):move_to_grid_aligned(location)
  return entity
end

function new_game.place_walker(x, z)
  local walker = _veldrin.sim.create_entity(new_game.WALKER_URI)
  return new_game.place_entity(walker, x, z)
end

function new_game.place_block(x, z)
  local block = _veldrin.sim.create_entity(new_game.BLOCK_URI)
  return new_game.place_entity(block, x, z)
end

function new_game.create_world()
  logger:info('creating the test world')
  local terrain = root_entity():add_component('terrain')
  attempt('adding the clock', function()
    return root_entity():add_component(new_game.CLOCK_COMPONENT)
  end)
  attempt('configuring the terrain', configure_terrain, terrain)
  attempt('laying the ground', lay_ground, terrain)
  local walkers = {}
  for i, spot in ipairs(new_game.WALKER_SPOTS) do
    walkers[#walkers + 1] = attempt('placing walker ' .. i, new_game.place_walker, spot[1], spot[2])
  end
  local block = attempt('placing the block', new_game.place_block, new_game.BLOCK_SPOT[1],
                        new_game.BLOCK_SPOT[2])
  logger:info('test world made: %d walkers, %s block', #walkers, block and 'one' or 'no')
  return walkers, block
end

return new_game
