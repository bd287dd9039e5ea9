-- The test game on the client: a sun over the field, a camera that looks
-- down on it at 45 degrees, the game's screen, and the usual desktop moves
-- of that camera (the keys are listed in the README).
local logger = veldrin.log.create_logger('brindlemoor.client')
local Point3 = _veldrin.csg.Point3
local Keys = _veldrin.client.KeyboardInput

local camera_moves = {}

-- The walkers stand at y = 1, on the 64 by 64 field centred on the origin.
camera_moves.GROUND_Y = 1
-- Degrees above the ground; far enough for the whole field at 1280 by 720.
camera_moves.PITCH = 45
camera_moves.DISTANCE = 72
camera_moves.MIN_DISTANCE = 12
camera_moves.MAX_DISTANCE = 160
-- Orbiting never looks straight down (the camera's up would degenerate)
-- nor along the ground.
camera_moves.MIN_PITCH = 15
camera_moves.MAX_PITCH = 85
-- World units per second at the start distance, and the zoom factor per
-- wheel step.
camera_moves.PAN_SPEED = 40
camera_moves.ZOOM_STEP = 0.9
-- Degrees per pixel of a right-button drag.
camera_moves.ORBIT_SPEED = 0.3

local RIGHT_BUTTON = 2

local view = {
  focus = { x = 0, z = 0 },
  yaw = 0,
  pitch = camera_moves.PITCH,
  distance = camera_moves.DISTANCE,
}

local function clamp(value, low, high)
  return math.max(low, math.min(high, value))
end

-- The camera always looks at the focus on the ground, so that point is the
-- one under the screen's centre that an orbit turns around.
local function place_camera()
  local camera = _veldrin.renderer.get_camera()
  if camera == nil then
    return
  end
  local pitch, yaw = math.rad(view.pitch), math.rad(view.yaw)
  local across = view.distance * math.cos(pitch)
  camera:set_position(Point3(view.focus.x + across * math.sin(yaw),
                             camera_moves.GROUND_Y + view.distance * math.sin(pitch),
                             view.focus.z + across * math.cos(yaw)))
  camera:look_at(Point3(view.focus.x, camera_moves.GROUND_Y, view.focus.z))
end

-- forward and right are -1, 0 or 1; the pan follows the view's heading on
-- the ground and grows with the distance.
function camera_moves.pan(forward, right, seconds)
  local step = camera_moves.PAN_SPEED * seconds * view.distance / camera_moves.DISTANCE
  local yaw = math.rad(view.yaw)
  view.focus.x = view.focus.x + step * (right * math.cos(yaw) - forward * math.sin(yaw))
  view.focus.z = view.focus.z + step * (-right * math.sin(yaw) - forward * math.cos(yaw))
  place_camera()
end

-- steps > 0 comes closer.
function camera_moves.zoom(steps)
  view.distance = clamp(view.distance * camera_moves.ZOOM_STEP ^ steps, camera_moves.MIN_DISTANCE,
                        camera_moves.MAX_DISTANCE)
  place_camera()
end

function camera_moves.orbit(dx, dy)
  view.yaw = (view.yaw - dx * camera_moves.ORBIT_SPEED) % 360
  view.pitch = clamp(view.pitch + dy * camera_moves.ORBIT_SPEED, camera_moves.MIN_PITCH,
                     camera_moves.MAX_PITCH)
  place_camera()
end

-- The sun as the icon generator lights its pictures: a directional light
-- with shadows and ambient light, here stronger and behind the camera, so that the
-- sides the camera sees are lit.
local function add_sun()
  local sun = RenderRootNode:add_directional_light('sun')
  sun:set_radius_2(10000)
  sun:set_fov(360)
  sun:set_shadow_map_count(4)
  sun:set_shadow_split_lambda(0.95)
  sun:set_shadow_map_bias(0.001)
  sun:set_color(Point3(0.36, 0.35, 0.32))
  sun:set_ambient_color(Point3(0.08, 0.085, 0.095))
  sun:set_transform(0, 0, 0, -55, 30, 0, 1, 1, 1)
  return sun
end

local function key_axis(positive, negative)
  local value = 0
  for _, key in ipairs(positive) do
    if _veldrin.client.is_key_down(key) then
      value = value + 1
      break
    end
  end
  for _, key in ipairs(negative) do
    if _veldrin.client.is_key_down(key) then
      value = value - 1
      break
    end
  end
  return value
end

local FORWARD_KEYS = { Keys.KEY_UP, Keys.KEY_W }
local BACK_KEYS = { Keys.KEY_DOWN, Keys.KEY_S }
local RIGHT_KEYS = { Keys.KEY_RIGHT, Keys.KEY_D }
local LEFT_KEYS = { Keys.KEY_LEFT, Keys.KEY_A }

local function pan_with_held_keys(wallclock_ms)
  local forward = key_axis(FORWARD_KEYS, BACK_KEYS)
  local right = key_axis(RIGHT_KEYS, LEFT_KEYS)
  if forward ~= 0 or right ~= 0 then
    -- A long stall (a load, a dragged window) must not throw the view away.
    camera_moves.pan(forward, right, math.min(wallclock_ms, 100) / 1000)
  end
end

-- The page takes what it is over; the world takes the rest.
local function on_mouse(mouse)
  if mouse.wheel ~= 0 then
    camera_moves.zoom(mouse.wheel)
  end
  if mouse.dragging and mouse:button(RIGHT_BUTTON) and not mouse:down(RIGHT_BUTTON) then
    camera_moves.orbit(mouse.dx, mouse.dy)
  end
  return false
end

-- Marks the engine draws from the game's own resources: a stockpile and a
-- designation on the grass beside the walkers, the game's name over the
-- block and smoke rising from it.
local function add_marks()
  local csg, client = _veldrin.csg, _veldrin.client
  local function area(x0, z0, x1, z1)
    return csg.Region2(csg.Rect2(csg.Point2(x0, z0), csg.Point2(x1, z1)))
  end
  local on_grass = camera_moves.GROUND_Y + 0.02
  local stockpile = client.create_stockpile_node(RenderRootNode, area(10, 4, 16, 10),
                                                 csg.Color4(235, 205, 100, 120),
                                                 csg.Color4(235, 205, 100, 230))
  stockpile:set_position(Point3(0, on_grass, 0))
  local designation = client.create_designation_node(RenderRootNode, area(-16, 4, -10, 10),
                                                     csg.Color4(240, 240, 240, 230),
                                                     csg.Color4(200, 80, 40, 150))
  designation:set_position(Point3(0, on_grass, 0))
  local name = RenderRootNode:add_text_node('Brindlemoor')
  name:set_position(Point3(0, camera_moves.GROUND_Y + 12, -8))
  name:set_scale(Point3(3, 3, 3))
  local smoke = client.create_cubemitter(RenderRootNode,
                                         '/brindlemoor/data/effects/block_smoke.cubemitter.json')
  smoke:set_transform(0, camera_moves.GROUND_Y + 2, -8, 0, 0, 0, 1, 1, 1)
  return { stockpile = stockpile, designation = designation, name = name, smoke = smoke }
end

local sun = add_sun()
local marks = add_marks()
place_camera()

local input = _veldrin.client.capture_input()
input:on_input(function(event)
  if event.type == _veldrin.client.Input.MOUSE then
    return on_mouse(event.mouse)
  end
  return false
end)

local frames = _veldrin.client.trace_render_frame()
frames:on_frame_start('brindlemoor:camera keys', function(now, interpolate, frame_time, wallclock_ms)
  pan_with_held_keys(wallclock_ms)
end)

local shown = false
veldrin.on_game_loop('brindlemoor:game_screen', function()
  if not shown then
    shown = true
    _veldrin.call('veldrin:show_game_screen')
  end
end)

logger:info('camera, sun and game screen set up')

-- The module keeps the light, the marks, the capture and the frame hook
-- alive: a collected Lua reference would take them away.
return {
  camera_moves = camera_moves,
  sun = sun,
  marks = marks,
  input = input,
  frames = frames,
}
