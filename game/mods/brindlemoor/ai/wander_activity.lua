-- The activity "brindlemoor:wander", the root of every walker's AI: walk
-- somewhere (priority 2), or stroll there and rest (priority 2, two
-- stages), or else stand still for a while (priority 1).
local wander = _host:require('brindlemoor.ai.actions.wander_action')
local idle = _host:require('brindlemoor.ai.actions.idle_action')
local stroll = _host:require('brindlemoor.ai.actions.stroll_action')

local activity = {
  NAME = 'brindlemoor:wander',
}

-- A constructor of the same action for another activity.
local function doing(constructor, does)
  return setmetatable({ does = does }, { __index = constructor })
end

-- { key, activity, constructor } for each entry of the action index.
activity.ACTIONS = {
  { 'wander', activity.NAME, wander },
  { 'idle', activity.NAME, idle },
  { 'stroll', activity.NAME, stroll },
  { 'wander', stroll.STAGES[1].name, doing(wander, stroll.STAGES[1].name) },
  { 'idle', stroll.STAGES[2].name, doing(idle, stroll.STAGES[2].name) },
}

function activity.add_actions(index)
  for _, entry in ipairs(activity.ACTIONS) do
    index:add_action(entry[1], entry[2], entry[3])
  end
end

return activity
