-- A Lua component whose saved data changes on every game pass, so that
-- the client's replica of it changes as often.
local veldrin = _host:require('veldrin.server')

local Churn = {}
Churn.__index = Churn

-- A new component and one loaded with a game both follow the loop.
local function follow_game_loop(self)
  if self._listener == nil then
    self._listener = veldrin.on_game_loop('mem_check:churn', function(now)
      self:churn(now)
    end)
  end
end

function Churn:create()
  if self._sv.passes == nil then
    self._sv.passes = 0
  end
  follow_game_loop(self)
end

function Churn:post_activate()
  follow_game_loop(self)
end

function Churn:destroy()
  if self._listener ~= nil then
    self._listener:destroy()
    self._listener = nil
  end
end

-- Each change reaches the client as a new copy of the whole table.
local HISTORY = 32

function Churn:churn(now)
  local sv = self._sv
  sv.passes = sv.passes + 1
  sv.now = now
  sv.recent = { now = now, passes = sv.passes, tag = 'churn' }
  local history = {}
  for i = 1, HISTORY do
    history[i] = sv.passes - i
  end
  sv.history = history
  local datastore = rawget(self, '__saved_variables')
  if datastore ~= nil then
    datastore:mark_changed()
  end
end

return function()
  return setmetatable({}, Churn)
end
