/*
** Monotonic clock for the sampling hook (LUA_MASKSAMPLE).
*/
#ifndef lxclock_h
#define lxclock_h

#include <time.h>

/* jumps and Lua calls between two looks at the clock while sampling */
#define LUAI_SAMPLECHECK 250

static inline long long luaX_monotonicns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

#endif
