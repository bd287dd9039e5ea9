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

-- In a compound action's stage arguments and output template, 'ai.BACK(n)'
-- stands for the think output n stages back and 'ai.ARGS' for the
-- compound action's arguments; tables come back as filled copies.
function ai:replace_placeholders(compound, value)
  note('replace_placeholders')
  local function replace(v)
    if type(v) == 'string' then
      local back = v:match('^ai%.BACK%((%-?%d+)%)$')
      if back then return compound:_get_previous_think_output(tonumber(back)) end
      if v == 'ai.ARGS' then return compound:_get_args() end
      return v
    end
    if type(v) ~= 'table' then return v end
    local copy = {}
    for key, entry in pairs(v) do copy[key] = replace(entry) end
    return copy
  end
  return replace(value)
end

return ai
