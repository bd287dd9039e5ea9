-- A storage whose items and capacity the tests set in its saved variables.
local Storage = {}
Storage.__index = Storage

function Storage:get_items()
  return self._sv.items or {}
end

function Storage:get_capacity()
  if self._sv.capacity == nil then return 4 end
  return self._sv.capacity
end

return function()
  return setmetatable({}, Storage)
end
