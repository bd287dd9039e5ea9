-- The module environment of every host: `require` goes through the host,
-- which finds scripts in the mods and runs each once. The stock one
-- searches the file system, which the host has switched off.
function require(name)
  return _host:require(name)
end

function require_script(path)
  return _host:require_script(path)
end

return true
