-- The "brindlemoor:ai" controller as the engine reaches it.
local AiComponent = {}
AiComponent.__index = AiComponent

local function note(text)
  if ai_calls then table.insert(ai_calls, text) end
end

function AiComponent:create_execution_frame(activity, text, args)
  note('create_execution_frame ' .. activity .. ' ' .. text)
  if make_frame then return make_frame(activity, text, args) end
  return nil
end

function AiComponent:set_status_text_key(key, data)
  note('set_status_text_key ' .. key .. ' ' .. type(data))
end

function AiComponent:_unregister_execution_frame(activity, frame)
  note('_unregister_execution_frame ' .. activity .. ' ' .. frame:get_state())
  if unregister_raises then error('_unregister_execution_frame raises') end
end

function AiComponent:get_entity_state_is_stale()
  return entity_state_is_stale == true
end

return function()
  return setmetatable({}, AiComponent)
end
