-- A mod of the walk errors test only (walk_errors_test.sh copies it into
-- its game): a few game passes in, it gives a data store a table whose
-- entry's hook rehashes it while the client's update walks it, and another
-- one a table whose "__fields" a hook gives as a table to the store's
-- check and as a number to the update, three levels down; it tries to
-- store in a map tables
-- whose "__fields" is no table, at the top and nested, and a
-- "__saved_variables" chain that never ends. After 30 passes it ends the
-- game. The test reads the "walk check:" lines of the log.
local veldrin = _host:require('veldrin.server')
local logger = veldrin.log.create_logger('walk_check')

local function check(text, ...)
  logger:write(0, 'walk check: ' .. text, ...)
end

-- Kept for the whole run, so that they go on being sent to the client.
local numbers = _veldrin.sim.alloc_number_map()
local rehashed = _veldrin.sim.create_datastore()
local fielded = _veldrin.sim.create_datastore()

local armed = false
local function rehashing()
  local t = {}
  t.a = setmetatable({}, { __index = function(_, k)
    if armed and k == '__type' then
      t.a = nil
      for i = 1, 100 do t[i] = i end
    end
  end })
  return t
end

local fields_reads = 0
local function fields_later_a_number()
  local hooked = setmetatable({}, { __index = function(_, k)
    if k ~= '__fields' then return nil end
    fields_reads = fields_reads + 1
    if fields_reads == 1 then return { x = 1 } end
    return 7
  end })
  return { a = { b = { c = hooked } } }
end

local function refused(value, text)
  local ok, message = pcall(function() numbers:add(9, value) end)
  return not ok and tostring(message):find(text, 1, true) ~= nil and not numbers:contains(9)
end

local function stores()
  rehashed:set_data(rehashing())
  armed = true
  fielded:set_data(fields_later_a_number())
  check('stored')
  for _, case in ipairs({ { 'text', "'text'", 'string' }, { 'number', '7', 'number' },
                          { 'coroutine', 'coroutine.create(function() end)', 'coroutine' } }) do
    local make = loadstring('return ' .. case[2])
    local message = '__fields is a ' .. case[3] .. ', not a table'
    check('a __fields %s is refused: %s, nested: %s', case[1],
          tostring(refused({ __fields = make() }, message)),
          tostring(refused({ a = { b = { __fields = make() } } }, message)))
  end
  local endless = {}
  endless.__index = function(_, k)
    if k == '__saved_variables' then return setmetatable({}, endless) end
  end
  check('an endless chain is refused: %s',
        tostring(refused({ setmetatable({}, endless) }, '__saved_variables chain longer than')))
end

local passes = 0
veldrin.on_game_loop('walk_check', function()
  passes = passes + 1
  if passes == 5 then
    stores()
  elseif passes == 30 then
    check('30 passes, the game steps on')
    _host:exit(0)
  end
end)

return {}
