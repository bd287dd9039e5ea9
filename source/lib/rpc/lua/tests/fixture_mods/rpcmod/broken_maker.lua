return function()
  error('no handler today')
end
