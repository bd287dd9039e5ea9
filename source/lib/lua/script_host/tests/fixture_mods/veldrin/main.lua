-- The engine mod's module, as the global `veldrin`.
return { events = _host:require('veldrin.events') }
