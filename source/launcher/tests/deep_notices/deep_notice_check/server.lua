-- The server half of the deep notice check (deep_notices_test.sh copies it
-- into its game): in a new game, 20,000 values whose finalizer raises are let
-- go between passes; a mod list's synchronous trace adds a mod from its
-- callback, two notices deep, and the third removes the mod list or
-- destroys its entity; a terrain's synchronous tile trace removes the
-- terrain or destroys its entity while its tiles add a region; a notice
-- callback resumes a coroutine whose changes notify again. Then 5,000
-- more raising values are let go just before the client saves; after the
-- load the game plays on. The test reads the "deep notice check:" lines.
local veldrin = _host:require('veldrin.server')
local logger = veldrin.log.create_logger('deep_notice_check')
local sim, csg = _veldrin.sim, _veldrin.csg
local SYNC = _veldrin.dm.TraceCategories.SYNC_TRACE

local deep_notice_check = {}

local function check(text, ...)
  logger:write(0, 'deep notice check: ' .. text, ...)
end

local function data()
  return deep_notice_check.__saved_variables:get_data()
end

local finalized = 0
local function let_go_raising(count)
  for _ = 1, count do
    local value = newproxy(true)
    getmetatable(value).__gc = function()
      finalized = finalized + 1
      error('deep notice check: a finalizer raises')
    end
  end
end

-- The traces live for the whole run.
local kept = {}

local function mod_lists()
  local ends = {
    {'removes the mod list', function(e) e:remove_component('mod_list') end},
    {'destroys its entity', function(e) sim.destroy_entity(e) end},
  }
  for _, case in ipairs(ends) do
    local id = sim.create_entity('brindlemoor:test:block'):get_id()
    local mods = sim.get_entity(id):add_component('mod_list')
    local depth = 0
    local trace = mods:trace_mods('deep notice check', SYNC):on_added(function()
      depth = depth + 1
      if depth < 3 then
        mods:add_mod('mod_' .. depth, depth)
      elseif depth == 3 then
        case[2](sim.get_entity(id))
      end
    end)
    kept[#kept + 1] = trace
    mods:add_mod('mod_0', 0)
    local now = sim.get_entity(id)
    check('the third notice %s: depth %d, entity %s, mod_list %s', case[1], depth,
          tostring(now ~= nil), tostring(now ~= nil and now:get_component('mod_list') ~= nil))
  end
end

local function region(x1)
  local r = csg.Region3()
  r:add_cube(csg.Cube3(csg.Point3(0, 0, 0), csg.Point3(x1, 1, 1), 0))
  return r
end

local function tiles()
  local ends = {
    {'removes the terrain', function(e) e:remove_component('terrain') end},
    {'destroys its entity', function(e) sim.destroy_entity(e) end},
  }
  for _, case in ipairs(ends) do
    local id = sim.create_entity('brindlemoor:test:block'):get_id()
    local terrain = sim.get_entity(id):add_component('terrain')
    local heard = 0
    local trace = terrain:trace_tiles('deep notice check', SYNC):on_added(function()
      heard = heard + 1
      if heard == 1 then case[2](sim.get_entity(id)) end
    end)
    kept[#kept + 1] = trace
    -- Four tiles wide: the change goes on past the first notice.
    terrain:get_tiles():add_region(region(100))
    terrain = nil
    local now = sim.get_entity(id)
    check('a tile notice %s: heard %d, entity %s, terrain %s', case[1], heard,
          tostring(now ~= nil), tostring(now ~= nil and now:get_component('terrain') ~= nil))
  end
end

-- A notice callback resumes a coroutine whose changes notify again: those
-- callbacks run on a free thread, neither on the callback thread, which is
-- in the middle of the resume, nor on the coroutine; one of them raises.
local function resumed_notices()
  local id = sim.create_entity('brindlemoor:test:block'):get_id()
  local mods = sim.get_entity(id):add_component('mod_list')
  local callback_thread, co, first, second
  local heard = {}
  local trace = mods:trace_mods('deep notice check', SYNC):on_added(function(name)
    if name ~= 'start' then
      heard[#heard + 1] = coroutine.running()
      if name == 'raises' then error('deep notice check: a notice raises in a coroutine') end
      return
    end
    callback_thread = coroutine.running()
    co = coroutine.create(function()
      mods:add_mod('first', 1)
      coroutine.yield('yielded')
      mods:add_mod('raises', 2)
      mods:add_mod('last', 3)
      return 'finished'
    end)
    first = select(2, coroutine.resume(co))
    second = select(2, coroutine.resume(co))
  end)
  kept[#kept + 1] = trace
  mods:add_mod('start', 0)
  local free = #heard == 3
  for _, thread in ipairs(heard) do
    free = free and thread ~= callback_thread and thread ~= co
  end
  check('notices from a coroutine the callback thread resumes: heard %d, on a free thread %s, '
        .. 'the coroutine %s then %s', #heard, tostring(free), tostring(first), tostring(second))
end

_host:require('test_saves.server_steps').run('deep_notice_check', data, check, function(pass)
  if pass == 2 then
    let_go_raising(20000)
  elseif pass == 4 then
    collectgarbage('collect')
    check('finalizers raised: %s, the passes go on', tostring(finalized >= 20000))
    mod_lists()
    tiles()
    resumed_notices()
  elseif pass == 6 then
    let_go_raising(5000)
    return true
  end
  return false
end)

return deep_notice_check
