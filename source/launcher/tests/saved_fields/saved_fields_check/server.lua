-- The server half of the saved fields check (saved_fields_test.sh copies it
-- into its game). In a new game a script sets, on an entity of its own
-- template, the entity's player, the unit's display name (without a custom
-- name), an item added at run time, a tilt, a navigation preference
-- outside what a definition may give and a Lua component's data, among
-- them a chain of 100,000 tables. After the client's save and load it
-- compares each with what it set, then plays on. The test reads the
-- "saved fields check:" lines.
local veldrin = _host:require('veldrin.server')
local logger = veldrin.log.create_logger('saved_fields_check')

local saved_fields_check = {}

local function check(text, ...)
  logger:write(0, 'saved fields check: ' .. text, ...)
end

local function data()
  return saved_fields_check.__saved_variables:get_data()
end

-- Laid on its side.
local function tilt()
  return _veldrin.csg.Quaternion(_veldrin.csg.Point3(0, 0, 1), math.pi / 2)
end

-- Field, getter and value set, compared as text.
local function fields(walker)
  local mob = walker:get_component('mob')
  local unit = walker:get_component('unit_info')
  local item = walker:get_component('item')
  local shape = walker:get_component('movement_modifier_shape')
  local notes = walker:get_component('saved_fields_check:notes')
  local function rotation()
    local q = mob:get_rotation()
    return string.format('%.6f %.6f %.6f %.6f', q.w, q.x, q.y, q.z)
  end
  return {
    {'player_id', function() return walker:get_player_id() end},
    {'unit_info.display_name', function() return unit and unit:get_display_name() end},
    {'item.category', function() return item and item:get_category() end},
    {'item.stacks', function() return item and item:get_stacks() end},
    {'mob.rotation', rotation},
    {'movement_modifier_shape.nav_preference_modifier',
     function() return shape and string.format('%.3f', shape:get_nav_preference_modifier()) end},
    {'saved_fields_check:notes data', function()
      local sv = notes and notes._sv
      return sv and string.format('%s %s %s', tostring(sv.text), tostring(sv.nested and sv.nested.n),
                                  tostring(sv.list and #sv.list))
    end},
    {'saved_fields_check:notes deep chain', function()
      local t, depth = notes and notes._sv.deep, 0
      while type(t) == 'table' do
        depth = depth + 1
        t = t.next
      end
      return depth
    end},
  }
end

local function set_up()
  local walker = _veldrin.sim.create_entity('saved_fields_check:walker')
  walker:set_player_id('player_2')
  walker:get_component('unit_info'):set_display_name('Alice')
  walker:add_component('item')
  walker:get_component('item'):set_category('tool')
  walker:get_component('mob'):set_rotation(tilt())
  walker:add_component('movement_modifier_shape')
  local shape = walker:get_component('movement_modifier_shape')
  shape:set_modifier(0.5)
  shape:set_nav_preference_modifier(0.9)
  local notes = walker:get_component('saved_fields_check:notes')._sv
  notes.text = 'noted'
  notes.nested = { n = 7 }
  notes.list = { 1, 2, 3 }
  -- Far deeper than a walk with a call per level could go.
  notes.deep = {}
  local t = notes.deep
  for _ = 2, 100000 do
    t.next = {}
    t = t.next
  end
  data().walker_id = walker:get_id()
  local values = {}
  for _, row in ipairs(fields(walker)) do
    values[row[1]] = tostring(row[2]())
  end
  data().values = values
end

_host:require('test_saves.server_steps').run('saved_fields_check', data, check, function(pass)
  if pass ~= 2 then
    return false
  end
  local ok, message = pcall(set_up)
  check(ok and 'set' or ('setting failed: ' .. tostring(message)))
  return true
end, function()
  local walker = _veldrin.sim.get_entity(data().walker_id)
  if not walker then
    check('after the load: the walker is gone')
  else
    for _, row in ipairs(fields(walker)) do
      local now, before = tostring(row[2]()), data().values[row[1]]
      if now == before then
        check('after the load: %s as saved', row[1])
      else
        check('after the load: %s is %s, saved %s', row[1], now, before)
      end
    end
  end
  _host:write_object('saved_fields_check', 'loaded', { loaded = true })
end)

return saved_fields_check
