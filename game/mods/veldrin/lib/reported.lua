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

-- Called for every listener on every update: no closure, table or text
-- is made unless the listener fails.
local listener_fn, listener_now
local function call_listener()
  local fn, now = listener_fn, listener_now
  listener_fn, listener_now = nil, nil
  return fn(now)
end

function reported.run_listener(name, fn, now)
  listener_fn, listener_now = fn, now
  local ok, message = xpcall(call_listener, keep_traceback)
  if not ok then
    _host:report_error('game loop listener ' .. name .. ': ' .. tostring(message), traceback or '')
  end
end

return reported
