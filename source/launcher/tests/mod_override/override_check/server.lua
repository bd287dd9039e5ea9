-- A mod of the mod override test only (mod_override_test.sh copies it and
-- override_target into its game). Its manifest overrides a data file and
-- an entity of override_target; a few game passes in, this script reads
-- them through every spelling a script may use, creates the entity, and
-- ends the game with code 0. The test reads the "override check:" lines of
-- the log.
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
