-- The AI of an entity: its action index, its run stack and one AI thread
-- that thinks about and runs the root activity, over and over.
local veldrin = _host:require('veldrin.server')
local threads = _host:require('brindlemoor.lib.threads')
local wander_activity = _host:require('brindlemoor.ai.wander_activity')

local logger = veldrin.log.create_logger('brindlemoor.ai')

local ROOT_ACTIVITY = wander_activity.NAME

-- Without the engine's AI there is nothing to run; said once per process
-- rather than once per entity.
local reported_missing_ai = false
local function engine_ai()
  local engine = _veldrin.ai
  if engine == nil and not reported_missing_ai then
    reported_missing_ai = true
    logger:warning('_veldrin.ai is missing: entities get no AI thread')
  end
  return engine
end

local AiController = {}
AiController.__index = AiController

local function world_location(entity)
  if entity == nil or not entity:is_valid() then
    return nil
  end
  local mob = entity:get_component('mob')
  return mob and mob:get_world_grid_location() or nil
end

function AiController:post_activate()
  local engine = engine_ai()
  if engine == nil or self._thread ~= nil then
    return
  end
  self._frames = {}
  self._action_index = engine.ActionIndex()
  wander_activity.add_actions(self._action_index)
  self._run_stack = engine.ExecutionFrameStack()
  self._thread = threads.create_thread('ai ' .. tostring(self._entity), function()
    self:_run_root()
  end)
  self._thread:start()
end

function AiController:get_action_index()
  return self._action_index
end

-- A frame for the activity, run on the AI thread that asks for it (the
-- entity's own thread when none does).
function AiController:create_execution_frame(activity, requester, parent)
  local engine = engine_ai()
  if engine == nil then
    return nil
  end
  local thread = threads.get_current_thread() or self._thread
  local frame = engine.ExecutionFrame(thread, parent, self._run_stack, self._entity, self._action_index,
                                      activity, requester or '')
  frame:create_execution_units()
  local frames = self._frames[activity]
  if frames == nil then
    frames = {}
    self._frames[activity] = frames
  end
  frames[frame:get_id()] = frame
  return frame
end

function AiController:_unregister_execution_frame(activity, frame)
  local frames = self._frames and self._frames[activity]
  if frames == nil then
    return
  end
  frames[frame:get_id()] = nil
  if next(frames) == nil then
    self._frames[activity] = nil
  end
end

function AiController:get_execution_frames(activity)
  return self._frames and self._frames[activity] or {}
end

function AiController:set_status_text_key(key, data)
  self._sv.status_text_key = key
  self._sv.status_text_data = data
  local datastore = rawget(self, '__saved_variables')
  if datastore ~= nil then
    datastore:mark_changed()
  end
end

function AiController:get_status_text_key()
  return self._sv.status_text_key, self._sv.status_text_data
end

-- Whether the entity has moved since the root frame began to think.
function AiController:get_entity_state_is_stale()
  local now = world_location(self._entity)
  local then_ = self._think_location
  if now == nil or then_ == nil then
    return false
  end
  return now ~= then_
end

local think_traceback
local function keep_think_traceback(message)
  think_traceback = debug.traceback()
  return message
end

-- An action that raises as the root frame starts thinking costs the walker
-- this pass, not its AI thread: the error is reported and the next pass
-- thinks again. The frame's own aborts and unwinds still go on.
function AiController:_start_thinking(frame)
  local state = _veldrin.ai.EntityState(self._entity)
  local ok, message = xpcall(function()
    frame:start_thinking({}, state)
  end, keep_think_traceback)
  if ok then
    return true
  end
  if tostring(message):find('veldrin_policy_rethrow', 1, true) then
    error(message, 0)
  end
  _host:report_error('ai ' .. tostring(self._entity) .. ': start_thinking: ' .. tostring(message),
                     think_traceback or '')
  return false
end

-- Waits on the AI thread until the frame is ready; false when it halted.
function AiController:_think(frame, thread)
  local progress = { kind = nil }
  frame:set_think_progress_cb(function(_, kind)
    progress.kind = kind
    if (kind == 'ready' or kind == 'halted') and progress.waiting then
      thread:resume(kind)
    end
  end)
  self._think_location = world_location(self._entity)
  if not self:_start_thinking(frame) then
    return false
  end
  while frame:get_state() ~= 'ready' and progress.kind ~= 'halted' and not self._stopped do
    progress.waiting = true
    thread:suspend('waiting for ' .. ROOT_ACTIVITY .. ' to be ready')
    progress.waiting = false
  end
  return frame:get_state() == 'ready'
end

function AiController:_run_root()
  local thread = threads.get_current_thread()
  local frame = self:create_execution_frame(ROOT_ACTIVITY, 'root', self)
  self._root_frame = frame
  while not self._stopped do
    if self:_think(frame, thread) then
      frame:run()
      -- A frame thinks again only from stopped.
      if not self._stopped then
        frame:stop()
      end
    elseif not self._stopped then
      frame:stop_thinking()
    end
    if self._stopped then
      break
    end
    -- One pass per game loop at most, so that actions that end at once
    -- cannot hold the server.
    thread:resume('next pass')
    thread:suspend('next pass')
  end
end

function AiController:destroy()
  self._stopped = true
  local frame = self._root_frame
  self._root_frame = nil
  if frame ~= nil then
    frame:destroy()
  end
  -- A thread parked in its loop then sees the stop and ends.
  if self._thread ~= nil then
    self._thread:resume('destroyed')
  end
  self._thread = nil
end

return function()
  return setmetatable({}, AiController)
end
