-- AI threads for the tests: each owns a coroutine on a stack of its own,
-- so it can suspend beneath native calls. A suspended thread runs the
-- callbacks handed to interrupt, then suspends again.
local threads = {}
local by_id = {}
local current = nil
local next_id = 1

local Thread = {}
Thread.__index = Thread

function threads:create(fn)
  local thread = setmetatable({_id = next_id, _data = {}}, Thread)
  next_id = next_id + 1
  thread._co = coroutine.create(fn, true)
  by_id[thread._id] = thread
  return thread
end

function threads:get_current_thread()
  return current
end

function threads:get_thread(id)
  return by_id[id]
end

function Thread:get_id()
  return self._id
end

function Thread:is_running()
  return current == self
end

function Thread:_step(...)
  local previous = current
  current = self
  local ok, err = coroutine.resume(self._co, ...)
  current = previous
  if not ok then error(err, 0) end
end

function Thread:start(...)
  self:_step(...)
end

function Thread:suspend(reason)
  assert(current == self, 'suspend of a thread that is not running')
  self._suspended = reason
  repeat
    coroutine.yield()
    local pending = self._pending
    if pending then
      self._pending = nil
      pending()
    end
  until not self._suspended
end

function Thread:resume(reason)
  self.resumed_with = reason
  if not self._suspended then return end
  self._suspended = nil
  self:_step()
end

function Thread:interrupt(fn)
  if current == self or not self._suspended then
    fn()
    return
  end
  self._pending = fn
  self:_step()
end

function Thread:get_thread_data(key)
  return self._data[key]
end

function Thread:set_thread_data(key, value)
  self._data[key] = value
end

return threads
