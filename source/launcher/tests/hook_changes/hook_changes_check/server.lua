-- A mod of the hook changes test only (hook_changes_test.sh copies it into
-- its game). A few game passes in, it stores values whose hooks, asked by
-- the client's update while it walks them, make a map, make a data store,
-- change a map, empty the map being walked and let a map go with a full
-- collection; it converts to JSON a table whose member's hook rehashes it;
-- it modifies a data store from a coroutine; and it gives the server module
-- a hook that raises while its update is missing, three times. After 40
-- passes it ends the game. The test reads the "hook changes:" lines of the
-- log.
local veldrin = _host:require('veldrin.server')
local logger = veldrin.log.create_logger('hook_changes_check')

local function check(text, ...)
  logger:write(0, 'hook changes: ' .. text, ...)
end

-- Kept for the whole run, so that they go on being sent to the client.
local numbers = _veldrin.sim.alloc_number_map()
local stores = {}
local lost = nil

local armed = false
local told = {}
local function hooked(name, change)
  return setmetatable({}, { __index = function(_, key)
    if not armed or key ~= '__type' then return nil end
    local ok, message = pcall(change)
    if told[name] == nil then told[name] = ok and 'done' or tostring(message) end
    if not ok then error(message, 0) end
  end })
end

local cases = {
  { 'make a map', function() _veldrin.sim.alloc_number_map() end },
  { 'make a data store', function() _veldrin.sim.create_datastore() end },
  { 'change a map', function() numbers:add(3, 'three') end },
  { 'let a map go', function()
    lost = nil
    collectgarbage('collect')
  end },
}

local function store_hooked()
  lost = _veldrin.sim.alloc_number_map()
  for _, case in ipairs(cases) do
    local store = _veldrin.sim.create_datastore()
    store:set_data({ a = hooked(case[1], case[2]) })
    stores[#stores + 1] = store
  end
  numbers:add(1, hooked('empty the map walked', function() numbers:clear() end))
  numbers:add(2, 'two')
  armed = true
end

local function walk_rehashed()
  local parent = {}
  parent.a = setmetatable({}, { __index = function(_, key)
    if key == '__saved_variables' then
      parent.a = nil
      for i = 1, 100 do parent['k' .. i] = i end
    end
  end })
  local ok, message = pcall(_host.set_config, _host, 'hook_changes_check.rehashed', parent)
  check('a hook that rehashes the table walked fails the walk: %s',
        tostring(not ok and tostring(message):find("invalid key to 'next'", 1, true) ~= nil))
end

local function modify_from_a_coroutine()
  local store = _veldrin.sim.create_datastore()
  store:set_data({ n = 1 })
  local ran_on
  local co = coroutine.create(function()
    store:modify(function(data)
      ran_on = coroutine.running()
      data.n = data.n + 1
    end)
  end)
  local ok = coroutine.resume(co)
  check('a modify from a coroutine runs on it: %s',
        tostring(ok and ran_on == co and store:get_data().n == 2))
end

local raised = 0
local function hook_the_module()
  local update = rawget(veldrin, 'update')
  veldrin.update = nil
  setmetatable(veldrin, { __index = function(_, key)
    if key ~= 'update' then return nil end
    raised = raised + 1
    if raised == 3 then
      setmetatable(veldrin, nil)
      veldrin.update = update
    end
    error('no update here', 0)
  end })
end

local passes = 0
veldrin.on_game_loop('hook_changes_check', function()
  passes = passes + 1
  if passes == 5 then
    store_hooked()
    walk_rehashed()
    modify_from_a_coroutine()
  elseif passes == 10 then
    hook_the_module()
  elseif passes == 20 then
    armed = false
    for _, case in ipairs(cases) do check('%s: %s', case[1], tostring(told[case[1]])) end
    check('empty the map walked: %s, the map holds %d and %d',
          tostring(told['empty the map walked']), numbers:contains(1) and 1 or 0,
          numbers:contains(2) and 2 or 0)
    check('the lost map is gone: %s', tostring(lost == nil))
  elseif passes == 40 then
    check('the module hook raised %d times, 40 passes, the game steps on', raised)
    _host:exit(0)
  end
end)

return {}
