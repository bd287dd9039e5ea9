-- Physics settings of the game that the engine asks for.
local physics = {}

-- Whether path followers jump straight to their stop point instead of
-- walking there ("mods.brindlemoor.enable_blink", off by default).
function physics:blink_enabled()
  return _host:get_config('mods.brindlemoor.enable_blink') == true
end

return physics
