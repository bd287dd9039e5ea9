-- How a controller keeps its saved data: the table in "_sv" is the data
-- object of the controller's datastore, saved with the game and handed
-- back after a load.
local persistence = {}

-- Controllers whose data a load is restoring; weak, so a controller that is
-- dropped meanwhile goes away.
local locked = setmetatable({}, { __mode = 'k' })

local function datastore_of(controller)
  local datastore = rawget(controller, '__saved_variables')
  if datastore == nil then
    error('controller has no datastore in __saved_variables', 3)
  end
  return datastore
end

-- A new controller: "_sv" becomes its datastore's data, an empty table when
-- the datastore has none yet.
function persistence.initialize_data_store(controller)
  if locked[controller] ~= nil then
    _host:log('veldrin.persistence', 3, 'not initializing the data of a controller a load is restoring')
    return
  end
  local data = datastore_of(controller):get_data()
  if type(data) ~= 'table' then
    data = {}
  end
  rawset(controller, '_sv', data)
end

-- Between a load's initialize and its restore a controller is locked: its
-- data must come from the save, so only the restore or force_set_save_data
-- replace "_sv" then.
function persistence.lock_data_store(controller)
  locked[controller] = rawget(controller, '_sv')
end

function persistence.is_locked(controller)
  return locked[controller] ~= nil
end

function persistence.restore_data_store(controller, data)
  locked[controller] = nil
  if type(data) ~= 'table' then
    data = {}
  end
  rawset(controller, '_sv', data)
end

-- Used by a datastore's reset: replaces the data whatever the state.
function persistence.force_set_save_data(controller, data)
  locked[controller] = nil
  rawset(controller, '_sv', data)
end

return persistence
