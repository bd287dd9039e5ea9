-- What an entity carries, kept in its saved variables as the game's carry
-- block keeps it, so that every change reaches the component's traces.
local CarryBlock = {}
CarryBlock.__index = CarryBlock

function CarryBlock:get_carrying()
  return self._sv.carrying
end

function CarryBlock:set_carrying(item)
  self._sv.carrying = item
  self.__saved_variables:mark_changed()
end

return function()
  return setmetatable({}, CarryBlock)
end
