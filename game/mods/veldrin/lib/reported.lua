-- One failing listener is reported with its traceback and the others
-- still run: what the server's and the client's update share.
local reported = {}

local traceback
local function keep_traceback(message)
  traceback = debug.traceback()
  return message
end

local function run_reported(where, fn, ...)
  local args = { ... }
  local count = select('#', ...)
  local ok, message = xpcall(function()
    return fn(unpack(args, 1, count))
  end, keep_traceback)
  if not ok then
    _host:report_error(where .. ': ' .. tostring(message), traceback or '')
  end
end

function reported.deliver(trigger, sender, event, args)
  run_reported('async event ' .. tostring(event), trigger, sender, event, args)
end

-- Called for every listener on every update and every event: no closure,
-- table or text is made unless the listener fails. The arguments are taken
-- before the call, so a listener may raise events of its own.
local listener_fn, listener_a, listener_b
local function call_listener()
  local fn, a, b = listener_fn, listener_a, listener_b
  listener_fn, listener_a, listener_b = nil, nil, nil
  return fn(a, b)
end

local function run_listener(kind, name, fn, a, b)
  listener_fn, listener_a, listener_b = fn, a, b
  local ok, message = xpcall(call_listener, keep_traceback)
  if not ok then
    _host:report_error(kind .. ' ' .. tostring(name) .. ': ' .. tostring(message), traceback or '')
  end
end

-- A game loop listener gets the game time; an event's listener its object
-- (when it has one) and the event's arguments.
function reported.run_listener(name, fn, now)
  run_listener('game loop listener', name, fn, now)
end

function reported.run_event_listener(event, fn, a, b)
  run_listener('listener of', event, fn, a, b)
end

return reported
