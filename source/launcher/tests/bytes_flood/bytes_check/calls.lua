-- The functions of the bytes check (the manifest names the side of each):
-- each call gets a new handler.
return function()
  local handler = {}

  -- An answer JSON cannot hold.
  function handler:infinity(session, future)
    return { 1, math.huge }
  end

  -- What the page's calls were answered: logged for the test.
  function handler:page_report(session, future, name, status, text)
    veldrin.log.create_logger('bytes_check')
      :write(0, 'bytes page: %s: %s %s', tostring(name), tostring(status), tostring(text))
    return {}
  end

  return handler
end
