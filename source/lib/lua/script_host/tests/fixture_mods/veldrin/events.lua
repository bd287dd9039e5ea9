-- The engine mod's events: listeners by event name.
local events = {}
local listeners = {}
local none = {}  -- shared by the events nobody listens to, never changed
function events.listen(event, listener)
  listeners[event] = listeners[event] or {}
  table.insert(listeners[event], listener)
end

function events.trigger(sender, event, args)
  for _, listener in ipairs(listeners[event] or none) do
    listener(sender, args)
  end
end

function events.trigger_async(sender, event, args)
  events.trigger(sender, event, args)
end

return events
