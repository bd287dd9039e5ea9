-- The AI library the engine calls; every call is noted in `ai_calls`.
local ai = {}

local function note(text)
  if ai_calls then table.insert(ai_calls, text) end
end

function ai:format_args(args)
  local keys = {}
  for key in pairs(args) do table.insert(keys, tostring(key)) end
  table.sort(keys)
  return '{' .. table.concat(keys, ',') .. '}'
end

function ai:add_ai_graph_node(node)
  note('add_ai_graph_node ' .. tostring(node))
end

function ai.process_action_arguments(name, context, args, template)
  note('process_action_arguments ' .. name .. ' ' .. context)
  return true
end

return ai
