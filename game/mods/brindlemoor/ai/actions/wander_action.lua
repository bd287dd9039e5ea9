-- Walks to a random place near by: thinking finds an A* path to a random
-- standable point (the think output), running follows it.
local veldrin = _host:require('veldrin.server')

local logger = veldrin.log.create_logger('brindlemoor.wander')

local wander = {
  does = 'brindlemoor:wander',
  -- How far, along x and z, a walker looks for a place to go.
  RANGE = 10,
  -- Places tried in one think whose search comes to nothing before the
  -- action gives up until it thinks again.
  MAX_TRIES = 5,
  -- A multiple of the base walk speed.
  SPEED = 1,
}

local WanderAction = {}
WanderAction.__index = WanderAction

-- The action index holds the constructor; the frame makes one action per
-- unit from it.
function wander:create_action(entity, name, ai)
  return setmetatable({
    name = 'wander',
    does = self.does,
    args = {},
    priority = 2,
    think_output = { path = 'userdata' },
  }, WanderAction)
end

-- A standable point at most RANGE away along x and z.
function wander.pick_destination(entity, from)
  local rng = _veldrin.math.get_default_rng()
  local target = _veldrin.csg.Point3(from.x + rng:get_int(-wander.RANGE, wander.RANGE), from.y,
                                     from.z + rng:get_int(-wander.RANGE, wander.RANGE))
  return _physics:get_standable_point(entity, target)
end

local function unit_region(p)
  local region = _veldrin.csg.Region3()
  region:add_cube(_veldrin.csg.Cube3(p, _veldrin.csg.Point3(p.x + 1, p.y + 1, p.z + 1)))
  return region
end

function WanderAction:_aim(entity)
  local finder = self._finder
  if self._destination_id ~= nil then
    finder:remove_destination(self._destination_id)
  end
  self._destination = wander.pick_destination(entity, self._from)
  self._destination_id = finder:add_destination(unit_region(self._destination))
  -- The logger turns them into text only when the line is written.
  logger:detail('%s looks for a way to %s', entity, self._destination)
end

-- A walker that is not in the world (yet) goes nowhere this time; it
-- thinks again once what it does instead has run.
function WanderAction:start_thinking(ai, entity, args)
  self._path = nil
  self._tries = 1
  self._from = ai.CURRENT.location
  if self._from == nil then
    logger:detail('%s is not in the world', entity)
    return
  end
  local finder = _veldrin.sim.create_astar_path_finder(entity, 'wander')
  if finder == nil then
    return
  end
  self._finder = finder
  finder:set_source(self._from)
  finder:set_solved_cb(function(path)
    self._path = path
    ai:set_think_output({ path = path })
    return true
  end)
  finder:set_search_exhausted_cb(function()
    if self._tries >= wander.MAX_TRIES then
      logger:info('%s found no way to anywhere in %d tries', tostring(entity), self._tries)
      return
    end
    self._tries = self._tries + 1
    self:_aim(entity)
  end)
  self:_aim(entity)
  finder:start()
end

function WanderAction:_drop_finder()
  if self._finder ~= nil then
    self._finder:destroy()
  end
  self._finder = nil
  self._destination_id = nil
end

-- The path stays for the run, which comes after thinking has stopped.
function WanderAction:stop_thinking(ai, entity, args)
  self:_drop_finder()
end

-- Suspended until the walker arrives or the follower gives up.
function WanderAction:run(ai, entity, args)
  local path = self._path
  if path == nil then
    return
  end
  local outcome
  local waiting = false
  local function finish(result)
    if outcome ~= nil then
      return
    end
    outcome = result
    if waiting then
      ai:resume(result)
    end
  end
  local follower = _veldrin.sim.FollowPath(entity, wander.SPEED, path)
  self._follower = follower
  follower:set_arrived_cb(function()
    finish('arrived')
  end)
  follower:set_aborted_cb(function(reason)
    finish('aborted: ' .. tostring(reason))
  end)
  follower:start()
  while outcome == nil do
    waiting = true
    ai:suspend('following a path')
    waiting = false
  end
  follower:stop()
  self._follower = nil
  if outcome ~= 'arrived' then
    logger:info('%s stopped wandering: %s', tostring(entity), outcome)
  end
end

function WanderAction:stop(ai, entity, args)
  if self._follower ~= nil then
    self._follower:stop()
    self._follower = nil
  end
end

function WanderAction:destroy()
  self:stop()
  self:_drop_finder()
  self._path = nil
end

return wander
