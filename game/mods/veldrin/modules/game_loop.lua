-- Functions called once per server game loop, in the order they were
-- added. As with events, a pass works on the list as it was when it
-- began.
local game_loop = {}

local listeners = {}

local Listener = {}
Listener.__index = Listener

function Listener:destroy()
  if not self._alive then
    return
  end
  self._alive = false
  local kept = {}
  for _, listener in ipairs(listeners) do
    if listener ~= self then
      kept[#kept + 1] = listener
    end
  end
  listeners = kept
end

function Listener:is_alive()
  return self._alive
end

function game_loop.on_game_loop(name, fn)
  assert(type(fn) == 'function' or type(fn) == 'userdata' or type(fn) == 'table',
         'on_game_loop: nothing to call for ' .. tostring(name))
  local listener = setmetatable({ _name = tostring(name), _fn = fn, _alive = true }, Listener)
  local grown = {}
  for i, existing in ipairs(listeners) do
    grown[i] = existing
  end
  grown[#grown + 1] = listener
  listeners = grown
  return listener
end

-- `call(name, fn, now)` runs one listener; the caller reports its failures.
function game_loop._run(call, now)
  for _, listener in ipairs(listeners) do
    if listener._alive then
      call(listener._name, listener._fn, now)
    end
  end
end

return game_loop
