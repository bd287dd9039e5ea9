-- What a controller becomes once destroyed; lifetimes are not tracked.
local destroyed = {}

function destroyed.__on_controller_destroyed(controller)
  controller.__destroyed = (controller.__destroyed or 0) + 1
end

function destroyed.__is_tracking_enabled()
  return false
end

return destroyed
