-- Loaded once the modules exist; tests count the loads.
strict_loads = (strict_loads or 0) + 1
return {}
