-- Globals are declared by main chunks and native code. An assignment to an
-- undeclared global from inside a function is logged once per name (it
-- still happens); reading a missing global gives nil, as the engine probes
-- optional ones such as decoda_break_on_error.
local mt = getmetatable(_G)
if mt == nil then
  mt = {}
  setmetatable(_G, mt)
end

if mt.__strict then
  return mt.__strict
end

local declared = {}
local reported = {}

local function declares(level)
  local info = debug.getinfo(level, 'S')
  return info == nil or info.what ~= 'Lua'
end

mt.__newindex = function(t, name, value)
  if not declared[name] then
    if not declares(3) and not reported[name] then
      reported[name] = true
      local info = debug.getinfo(2, 'Sl')
      local where = info and (info.short_src .. ':' .. tostring(info.currentline)) or '?'
      _host:log('veldrin.strict', 3,
                'assigning undeclared global "' .. tostring(name) .. '" at ' .. where)
    end
    declared[name] = true
  end
  rawset(t, name, value)
end

mt.__strict = { declared = declared }
return mt.__strict
