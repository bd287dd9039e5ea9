-- A controller with neither a metatable nor a destroy of its own.
return function()
  return {}
end
