-- One of the walker's many Lua components; it holds nothing.
local Part = {}
Part.__index = Part

return function()
  return setmetatable({}, Part)
end
