extern "C" int lua_gettop(void*) { return 7; }
