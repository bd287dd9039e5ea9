-- Helpers about entities that the engine and the mods share.
local entities = {}

-- The Lua component that holds what an entity carries, when it has one.
entities.CARRY_COMPONENT = 'brindlemoor:carry_block'

-- What the entity carries, nil for nothing (or for an entity that is gone).
function entities.get_carrying(entity)
  if entity == nil or not entity:is_valid() then
    return nil
  end
  local carry = entity:get_component(entities.CARRY_COMPONENT)
  if type(carry) ~= 'table' or type(carry.get_carrying) ~= 'function' then
    return nil
  end
  return carry:get_carrying()
end

return entities
