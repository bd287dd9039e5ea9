-- Events by name and sender. A delivery works on the listeners as they
-- were when it began: listeners added or destroyed meanwhile count from
-- the next delivery on.
local events = {}

local reported = _host:require('veldrin.lib.reported')

-- listeners[event][sender key] = array of listener objects
local listeners = {}
-- asynchronous events waiting for the next update, in order
local queued = {}

local Listener = {}
Listener.__index = Listener

function Listener:destroy()
  if not self._alive then
    return
  end
  self._alive = false
  local by_sender = listeners[self._event]
  local list = by_sender and by_sender[self._key]
  if not list then
    return
  end
  -- A new array, so that a delivery iterating the old one is undisturbed.
  local kept = {}
  for _, listener in ipairs(list) do
    if listener ~= self then
      kept[#kept + 1] = listener
    end
  end
  if #kept == 0 then
    by_sender[self._key] = nil
    if next(by_sender) == nil then
      listeners[self._event] = nil
    end
  else
    by_sender[self._key] = kept
  end
end

function Listener:is_alive()
  return self._alive
end

-- Engine objects reach Lua as a new userdata on every call, so a userdata
-- sender is known by its class and id rather than by identity.
local function sender_key(sender)
  if type(sender) ~= 'userdata' then
    return sender == nil and events or sender
  end
  local ok, key = pcall(function()
    return 'userdata:' .. tostring(sender:get_type_id()) .. ':' .. tostring(sender:get_id())
  end)
  if ok then
    return key
  end
  return sender
end

-- Calls fn(args), or fn(object, args) when an object is given as well.
function events.listen(sender, event, object, fn)
  assert(type(event) == 'string', 'events.listen: the event name must be a string')
  if fn == nil then
    object, fn = nil, object
  end
  assert(type(fn) == 'function', 'events.listen: the listener must be a function')
  local listener = setmetatable({
    _event = event,
    _key = sender_key(sender),
    _object = object,
    _fn = fn,
    _alive = true,
  }, Listener)
  local by_sender = listeners[event]
  if not by_sender then
    by_sender = {}
    listeners[event] = by_sender
  end
  local list = by_sender[listener._key]
  local grown = {}
  if list then
    for i, existing in ipairs(list) do
      grown[i] = existing
    end
  end
  grown[#grown + 1] = listener
  by_sender[listener._key] = grown
  return listener
end

function events.trigger(sender, event, args)
  local by_sender = listeners[event]
  local list = by_sender and by_sender[sender_key(sender)]
  if not list then
    return
  end
  if args == nil then
    args = {}
  end
  -- Arrays are replaced, never changed, so this one is the snapshot. One
  -- failing listener is reported and the others still hear the event.
  for _, listener in ipairs(list) do
    if listener._object ~= nil then
      reported.run_event_listener(event, listener._fn, listener._object, args)
    else
      reported.run_event_listener(event, listener._fn, args)
    end
  end
end

function events.trigger_async(sender, event, args)
  queued[#queued + 1] = { sender = sender, event = event, args = args }
end

-- Delivers the asynchronous events raised before this call; those raised
-- while they are delivered wait for the next one. `deliver` runs one
-- delivery, so the caller decides how a failing listener is reported.
function events._deliver_queued(deliver)
  -- Nothing raised: no new queue either, as this runs every update.
  if queued[1] == nil then
    return
  end
  local pending = queued
  queued = {}
  for _, entry in ipairs(pending) do
    deliver(events.trigger, entry.sender, entry.event, entry.args)
  end
end

return events
