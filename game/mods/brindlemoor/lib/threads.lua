-- AI threads: coroutines on stacks of their own, so that they can be
-- suspended beneath the engine's native calls and protected calls. A
-- thread that is not running sits parked inside this module, which is
-- what lets interrupt run a function in its call chain.
--
-- Resumes are queued and run from the game loop, so nothing re-enters the
-- code that asked for them (a frame in the middle of a state change).
local veldrin = _host:require('veldrin.server')

local threads = {}

local logger = veldrin.log.create_logger('brindlemoor.threads')

local PARKED = {}
local START, RESUME, INTERRUPT = 'start', 'resume', 'interrupt'

local by_id = {}
local by_co = setmetatable({}, { __mode = 'k' })
local next_id = 1
-- The queued resumes, in order: their threads and reasons side by side.
-- Two pairs of arrays take turns, so that queueing makes no table; a pass
-- that fails half-way leaves its pair behind and the next one makes new.
local queued_threads, queued_reasons, queued_count = {}, {}, 0
local spare_threads, spare_reasons = {}, {}

local Thread = {}
Thread.__index = Thread

-- Engine calls pass the module table first; the game's code does not.
local function drop_self(first, ...)
  if first == threads then
    return ...
  end
  return first, ...
end

-- Also called as threads:get_current_thread(); it takes no arguments.
function threads.get_current_thread()
  local co = coroutine.running()
  return co and by_co[co] or nil
end

function threads.get_thread(...)
  local id = drop_self(...)
  return by_id[id]
end

local function forget(thread)
  by_id[thread._id] = nil
  thread._finished = true
end

-- Waits inside the coroutine for a resume (or the start), running every
-- interrupt that arrives meanwhile. An interrupt's error unwinds the
-- thread's own code from here.
local function park(thread, wanted)
  while true do
    thread._parked = true
    local kind, payload = coroutine.yield(PARKED)
    thread._parked = false
    if kind == INTERRUPT then
      local fn = payload
      payload = nil
      fn()
      fn = nil
    elseif kind == wanted then
      return payload
    else
      logger:debug('thread %d ignores a %s while waiting for %s', thread._id, tostring(kind), wanted)
    end
  end
end

-- Hands control to the thread until it parks again or ends; a thread
-- that dies of an error is reported and forgotten, and the others go on.
local function continue(thread, kind, payload)
  local co = thread._co
  local ok, result = coroutine.resume(co, kind, payload)
  payload = nil
  if not ok then
    forget(thread)
    _host:report_error('thread ' .. thread._id .. ' (' .. thread._name .. ') died: ' .. tostring(result),
                       debug.traceback(co))
    return
  end
  if coroutine.status(co) == 'dead' then
    logger:debug('thread %d (%s) finished', thread._id, thread._name)
    forget(thread)
  elseif result ~= PARKED then
    logger:warning('thread %d (%s) yielded outside suspend; it stays stopped', thread._id, thread._name)
  end
end

-- A new thread that runs fn(...) once started.
function threads.create_thread(...)
  local name, fn = drop_self(...)
  assert(type(fn) == 'function', 'create_thread: the thread needs a function')
  local thread = setmetatable({
    _id = next_id,
    _name = tostring(name),
    _data = {},
    _parked = false,
    _started = false,
    _finished = false,
  }, Thread)
  next_id = next_id + 1
  thread._co = coroutine.create(function()
    _host:set_thread_name(thread._name)
    local args = park(thread, START)
    return fn(unpack(args, 1, args.n))
  end, true)
  by_id[thread._id] = thread
  by_co[thread._co] = thread
  _veldrin.register_thread(thread._co)
  continue(thread)
  return thread
end

function Thread:get_id()
  return self._id
end

function Thread:get_name()
  return self._name
end

function Thread:is_running()
  return coroutine.running() == self._co
end

function Thread:is_finished()
  return self._finished
end

function Thread:get_thread_data(key)
  return self._data[key]
end

function Thread:set_thread_data(key, value)
  self._data[key] = value
end

function Thread:start(...)
  if self._started then
    error('thread ' .. self._id .. ' (' .. self._name .. ') is already started', 2)
  end
  self._started = true
  continue(self, START, { n = select('#', ...), ... })
end

-- Parks the running thread until a resume arrives; returns the resume's
-- reason. Only the thread itself can suspend.
function Thread:suspend(reason)
  if not self:is_running() then
    error('cannot suspend thread ' .. self._id .. ' (' .. self._name .. ') from outside it', 2)
  end
  self._suspend_reason = reason or 'no reason'
  logger:spam('thread %d suspending (%s)', self._id, self._suspend_reason)
  local resumed = park(self, RESUME)
  self._suspend_reason = nil
  return resumed
end

function Thread:get_suspend_reason()
  return self._suspend_reason
end

-- Continues the thread from the next game loop on; asking twice before
-- then resumes it once.
function Thread:resume(reason)
  if self._finished then
    logger:debug('resume of finished thread %d ignored', self._id)
    return
  end
  if self._resume_queued then
    return
  end
  self._resume_queued = true
  queued_count = queued_count + 1
  queued_threads[queued_count] = self
  queued_reasons[queued_count] = reason or 'no reason'
end

-- Runs fn in the thread's call chain before returning: at once when the
-- thread is the one running, else at the point where it is parked.
function Thread:interrupt(fn)
  if self:is_running() then
    return fn()
  end
  local status = coroutine.status(self._co)
  if status ~= 'suspended' or not self._parked then
    error('cannot interrupt thread ' .. self._id .. ' (' .. self._name .. '): it is ' ..
          (status == 'suspended' and 'suspended outside brindlemoor.threads' or status), 2)
  end
  continue(self, INTERRUPT, fn)
  fn = nil
end

-- The resumes queued before this pass; those asked for meanwhile wait for
-- the next one.
local function run_queued()
  local pending, reasons, count = queued_threads, queued_reasons, queued_count
  queued_threads, queued_reasons, queued_count = spare_threads or {}, spare_reasons or {}, 0
  spare_threads, spare_reasons = nil, nil
  for i = 1, count do
    local thread, reason = pending[i], reasons[i]
    pending[i], reasons[i] = nil, nil
    thread._resume_queued = false
    if thread._finished then
      logger:debug('queued resume of finished thread %d dropped', thread._id)
    elseif not thread._started then
      logger:debug('queued resume of thread %d dropped: it is not started', thread._id)
    elseif thread._parked and thread._suspend_reason ~= nil then
      continue(thread, RESUME, reason)
    else
      logger:debug('queued resume of thread %d dropped: it is not suspended', thread._id)
    end
  end
  spare_threads, spare_reasons = pending, reasons
end

threads._game_loop_listener = veldrin.on_game_loop('brindlemoor threads', run_queued)

return threads
