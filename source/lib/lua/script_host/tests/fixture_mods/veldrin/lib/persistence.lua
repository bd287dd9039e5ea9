-- The engine mod's persistence: a controller's saved variables are the
-- data table of its data store.
local persistence = {}

function persistence.initialize_data_store(controller)
  controller._sv = controller.__saved_variables:get_data()
end

function persistence.restore_data_store(controller, data)
  controller._sv = data
  controller._sv.restored = true
end

-- Tests read what reset handed over from `forced_with`.
function persistence.force_set_save_data(controller, data)
  controller.forced_with = data
end

-- Tests read the locks from the global `locked`.
function persistence.lock_data_store(controller)
  if locked then table.insert(locked, controller) end
end

return persistence
