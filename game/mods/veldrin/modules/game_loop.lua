-- Functions called once per server game loop, in the order they were
-- added. As with events, a pass works on the list as it was when it
-- began.
local game_loop = {}

-- In the order they were added. Destroyed listeners stay, skipped, until
-- they are half the list; then a new list replaces it, so that neither an
-- addition nor a destruction copies the list each time.
local listeners = {}
local dead = 0

local Listener = {}
Listener.__index = Listener

local function compact()
  local kept = {}
  for _, listener in ipairs(listeners) do
    if listener._alive then
      kept[#kept + 1] = listener
    end
  end
  listeners = kept
  dead = 0
end

function Listener:destroy()
  if not self._alive then
    return
  end
  self._alive = false
  dead = dead + 1
  if dead * 2 > #listeners then
    compact()
  end
end

function Listener:is_alive()
  return self._alive
end

function game_loop.on_game_loop(name, fn)
  assert(type(fn) == 'function' or type(fn) == 'userdata' or type(fn) == 'table',
         'on_game_loop: nothing to call for ' .. tostring(name))
  local listener = setmetatable({ _name = tostring(name), _fn = fn, _alive = true }, Listener)
  listeners[#listeners + 1] = listener
  return listener
end

-- `call(name, fn, now)` runs one listener; the caller reports its failures.
-- Listeners added during the pass lie past its count; a compaction during
-- it makes a new list and leaves this one as it is.
function game_loop._run(call, now)
  local list = listeners
  for i = 1, #list do
    local listener = list[i]
    if listener._alive then
      call(listener._name, listener._fn, now)
    end
  end
end

return game_loop
