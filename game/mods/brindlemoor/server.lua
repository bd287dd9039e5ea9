-- The game's main module on the server: the global `brindlemoor`.
local brindlemoor = {
  constants = _host:require('brindlemoor.lib.constants'),
  threads = _host:require('brindlemoor.lib.threads'),
  ai = _host:require('brindlemoor.lib.ai'),
  physics = _host:require('brindlemoor.lib.physics'),
}

return brindlemoor
