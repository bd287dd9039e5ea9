-- The server half of the damaged saves check (damaged_saves_test.sh copies
-- it into its game). In a new game a walker holds a second one in its
-- container; each game then plays on for twenty ticks and, after a load
-- the client asked for, says which game it plays. The test reads the
-- "damaged saves check:" lines.
local veldrin = _host:require('veldrin.server')
local logger = veldrin.log.create_logger('damaged_saves_check')
local STEP_KEY = 'mods.damaged_saves_check.step'

local damaged_saves_check = {}

local function check(text, ...)
  logger:write(0, 'damaged saves check: ' .. text, ...)
end

local function data()
  return damaged_saves_check.__saved_variables:get_data()
end

local function walker()
  return data().walker_id and _veldrin.sim.get_entity(data().walker_id)
end

local ticks = 0
veldrin.on_game_loop('damaged_saves_check', function()
  ticks = ticks + 1
  if ticks == 2 and not _host:read_object('damaged_saves_check', 'set_up') then
    local holder = _veldrin.sim.create_entity('damaged_saves_check:walker')
    local held = _veldrin.sim.create_entity('damaged_saves_check:walker')
    holder:get_component('entity_container'):add_child(held)
    data().walker_id = holder:get_id()
    check('set up')
    _host:write_object('damaged_saves_check', 'set_up', { walker = holder:get_id() })
  end
  local step = _host:get_config(STEP_KEY) or 'new_game'
  if ticks == 20 and step:find('^loading_') then
    check('played on at step %s with %s', step, walker() and 'the walker' or 'no walker')
    _host:write_object('damaged_saves_check', 'played_on', { step = step })
  end
end)

veldrin.events.listen(veldrin, 'veldrin:game_loaded', function()
  check('loaded, the walker %s', walker() and 'is back' or 'is gone')
end)

return damaged_saves_check
