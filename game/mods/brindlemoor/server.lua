-- The game's main module on the server: the global `brindlemoor`.
local veldrin = _host:require('veldrin.server')

local brindlemoor = {
  constants = _host:require('brindlemoor.lib.constants'),
  threads = _host:require('brindlemoor.lib.threads'),
  ai = _host:require('brindlemoor.lib.ai'),
  physics = _host:require('brindlemoor.lib.physics'),
  new_game = _host:require('brindlemoor.lib.new_game'),
}

-- The engine raises it on this module once a new game's modules exist.
veldrin.events.listen(brindlemoor, 'veldrin:new_game', function()
  brindlemoor.new_game.create_world()
end)

return brindlemoor
