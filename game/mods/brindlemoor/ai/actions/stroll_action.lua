-- A walk and then a rest, as one action of two stages: the first stage's
-- frame does "brindlemoor:wander:walk" (the wander action), the second
-- "brindlemoor:wander:rest" (the idle action).
local stroll = {
  does = 'brindlemoor:wander',
  STAGES = {
    { name = 'brindlemoor:wander:walk', args = {} },
    { name = 'brindlemoor:wander:rest', args = {} },
  },
  -- Where the stroll goes: the path that the walk stage found.
  THINK_OUTPUT = { path = 'ai.BACK(2).path' },
}

-- What the compound action shows of itself; the stages do the work.
local base = {}

function base:create_action(entity, name, ai)
  return {
    name = 'stroll',
    does = stroll.does,
    args = {},
    priority = 2,
    think_output = { path = 'userdata' },
  }
end

function stroll:create_action(entity, name, ai)
  return _veldrin.ai.CompoundAction(entity, 'stroll', base, stroll.STAGES, stroll.THINK_OUTPUT,
                                     nil, false)
end

stroll.base = base

return stroll
