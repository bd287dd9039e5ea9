/*
** Thrown on the own C stack of a coroutine that is collected or closed
** while suspended beneath native calls, where it waits, so that the
** destructors of the native frames run; caught at the coroutine's base.
** Code that catches every exception rethrows this one unchanged (luabind's
** handlers do). Kept apart from lua_extras.h, so that only the code that
** names it includes it.
*/
#ifndef lua_unwind_h
#define lua_unwind_h

struct __attribute__((visibility("default"))) lua_unwind {};

#endif
