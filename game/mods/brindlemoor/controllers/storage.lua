-- A place that holds items, up to its capacity. Items are entities, kept
-- by id in the saved data.
local constants = _host:require('brindlemoor.lib.constants')

local Storage = {}
Storage.__index = Storage

function Storage:create()
  if self._sv.items == nil then
    self._sv.items = {}
  end
  if self._sv.capacity == nil then
    self._sv.capacity = constants.storage.DEFAULT_CAPACITY
  end
end

local function mark_changed(self)
  local datastore = rawget(self, '__saved_variables')
  if datastore ~= nil then
    datastore:mark_changed()
  end
end

-- The items by entity id.
function Storage:get_items()
  return self._sv.items
end

function Storage:get_capacity()
  return self._sv.capacity
end

function Storage:get_num_items()
  local count = 0
  for _ in pairs(self._sv.items) do
    count = count + 1
  end
  return count
end

function Storage:is_full()
  return self:get_num_items() >= self._sv.capacity
end

-- False when the storage is full; adding an item it holds changes nothing.
function Storage:add_item(item)
  local id = item:get_id()
  if self._sv.items[id] ~= nil then
    return true
  end
  if self:is_full() then
    return false
  end
  self._sv.items[id] = item
  mark_changed(self)
  return true
end

-- The item that was held under the id, or nil.
function Storage:remove_item(id)
  local item = self._sv.items[id]
  if item ~= nil then
    self._sv.items[id] = nil
    mark_changed(self)
  end
  return item
end

return function()
  return setmetatable({}, Storage)
end
