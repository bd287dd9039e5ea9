-- A Lua component whose saved data a script fills; its "_sv" is that data.
local Notes = {}
Notes.__index = Notes

return function()
  return setmetatable({}, Notes)
end
