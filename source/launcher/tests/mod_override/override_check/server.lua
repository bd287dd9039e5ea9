-- A mod of the mod override test only (mod_override_test.sh copies it,
-- override_target and the merge_a, merge_b and merge_c mods into its
-- game). Its manifest overrides a data file and an entity of
-- override_target; the three merge mods override and mix into each
-- other's files, some by a spelling with "." in it. A few game passes in,
-- this script reads them through every spelling a script may use, creates
-- the entities, and ends the game with code 0. The test reads the
-- "override check:" lines of the log.
local veldrin = _host:require('veldrin.server')
local logger = veldrin.log.create_logger('override_check')

local function check(text, ...)
  logger:write(0, 'override check: ' .. text, ...)
end

-- Whose file a spelling gives.
local function from(path)
  local document = _veldrin.res.load_json(path, true)
  return document and tostring(document.from) or 'nothing'
end

-- The document's list, joined.
local function list(path)
  local document = _veldrin.res.load_json(path, true)
  if not document or type(document.list) ~= 'table' then return 'nothing' end
  local items = {}
  for _, item in ipairs(document.list) do items[#items + 1] = tostring(item) end
  return table.concat(items, ', ')
end

-- Each mixinto reaches the file that is read for its target, whichever
-- mod's override that is and by whichever spelling it is read.
local function read_merged()
  for _, path in ipairs({'/merge_a/data/a.json', '/merge_a/./data/a.json',
                         'merge_b/data/b.json', '/merge_b/./data/./b.json', 'merge_c:thing',
                         '/merge_c/./entities/thing'}) do
    check('load_json %s: %s', path, list(path))
  end
  for _, uri in ipairs({'merge_c:thing', '/merge_c/./entities/thing'}) do
    local entity = _veldrin.sim.create_entity(uri)
    check('the entity %s has a mob: %s', uri, tostring(entity:get_component('mob') ~= nil))
    _veldrin.sim.destroy_entity(entity)
  end
end

local function read()
  for _, path in ipairs({'/override_target/data/which.json', 'override_target/data/which.json',
                         'override_target:thing', '/override_target/entities/thing'}) do
    check('load_json %s: %s', path, from(path))
    check('convert_to_canonical_path %s: %s', path,
          tostring(_veldrin.res.convert_to_canonical_path(path)))
  end
  local entity = _veldrin.sim.create_entity('override_target:thing')
  check('the created entity has a mob: %s', tostring(entity:get_component('mob') ~= nil))
  _veldrin.sim.destroy_entity(entity)
  read_merged()
end

local passes = 0
veldrin.on_game_loop('override_check', function()
  passes = passes + 1
  if passes == 5 then
    local ok, message = pcall(read)
    if not ok then
      check('failed: %s', tostring(message))
      _host:exit(1)
    end
    _host:exit(0)
  end
end)

return {}
