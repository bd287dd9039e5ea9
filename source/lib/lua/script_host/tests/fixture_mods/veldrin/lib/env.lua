-- Set up once in the resource compiler's own host.
env_loads = (env_loads or 0) + 1
