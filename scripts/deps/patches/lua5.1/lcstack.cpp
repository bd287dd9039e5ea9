/*
** Coroutines on their own C stack, switched with Boost.Context.
**
** Rules kept here: no C++ exception crosses a stack switch (a Lua error
** stays inside the coroutine's own protected call; any other exception is
** caught at the coroutine's base and rethrown on the resumer's side), and
** no switch happens inside a catch block. While a coroutine is suspended
** its error handler chain is detached, so an error raised on it from
** outside behaves as for a suspended coroutine of stock Lua.
**
** A coroutine collected or closed while suspended beneath native calls is
** unwound before its stack goes back: it is switched to once more, and a
** lua_unwind thrown where it waits runs the destructors of the native frames
** on its way to the coroutine's base, where it is caught. No collection
** step runs meanwhile (the collector may be in the middle of its sweep),
** and the coroutine cannot yield again.
**
** A yield where a plain coroutine could yield too (coroutine.yield with no
** native call beneath) returns to the stack's base as in a plain coroutine
** and switches there, so the resume that continues it returns through no
** frame: every return after a switch goes to an address the processor did
** not predict, and a few of them cost more than the switch itself.
*/
#include <pthread.h>
#include <sys/mman.h>

#include <exception>
#include <mutex>
#include <new>

#include <boost/context/detail/fcontext.hpp>

extern "C" {
#include "lua.h"
}
#include "lcstack.h"
#include "ldo.h"
#include "lgc.h"
#include "lstate.h"
#include "lua_unwind.h"

namespace bctx = boost::context::detail;

/* AddressSanitizer's fiber annotations and shadow reset; present only in
** sanitized processes. */
extern "C" {
void __sanitizer_start_switch_fiber(void** fake_stack_save, const void* bottom, size_t size)
    __attribute__((weak));
void __sanitizer_finish_switch_fiber(void* fake_stack_save, const void** bottom_old,
                                     size_t* size_old) __attribute__((weak));
void __asan_unpoison_memory_region(void const volatile* addr, size_t size) __attribute__((weak));
}

/* Only the pages a coroutine touches get memory; the rest is address
** space. The stack holds the call depth limit's worth of the largest
** library callback frames (string.gsub's, about 9 KiB a level) twice, so
** such recursions end where a plain coroutine's do. What the depth does
** not bound (large native frames, threads resumed from native code, long
** patterns) the reserves end: below the soft one calls fail with "C stack
** overflow", leaving room for an error handler; below the hard one not
** even that runs, leaving room to raise the error. The guard catches a
** frame that jumps past both unprobed.
**
** Stacks are reused: a finished or collected coroutine's stack waits in a
** bounded pool, guard and all, for the next coroutine to start on it. A
** pooled stack keeps the top part most coroutines stay within committed;
** one that was used deeper gives its other pages back first. Its struct
** luaX_CStack sits at the top of the mapping, above the stack. */
namespace {

const size_t kStackSize = 4 * 1024 * 1024;
const size_t kSoftReserve = 256 * 1024; /* calls refused below this */
const size_t kHardReserve = 128 * 1024; /* error handlers refused below */
const size_t kGuardSize = 64 * 1024;
const size_t kWarmSize = 64 * 1024; /* kept committed while pooled */
const int kPoolSize = 64;           /* stacks kept for reuse in the process */

void StartSwitch(void** fakeStack, const void* bottom, size_t size) {
  if (__sanitizer_start_switch_fiber) __sanitizer_start_switch_fiber(fakeStack, bottom, size);
}

void FinishSwitch(void* fakeStack, const void** bottomOld, size_t* sizeOld) {
  if (__sanitizer_finish_switch_fiber)
    __sanitizer_finish_switch_fiber(fakeStack, bottomOld, sizeOld);
}

}  // namespace

struct luaX_CStack {
  lua_State* L;            /* the coroutine it belongs to; NULL while pooled */
  luaX_CStack* nextFree;   /* in the pool */
  char* bottom;            /* of the usable part, above the guard */
  bctx::fcontext_t fiber;  /* where the coroutine goes on */
  bctx::fcontext_t caller; /* where it returns to */
  bool running;
  bool finished;
  bool deep;      /* used below its warm part since it was taken */
  bool beneath;   /* suspended beneath native calls, in luaX_yieldcstack */
  bool unwinding; /* being unwound: it goes on only to throw a lua_unwind */
  int nargs;      /* values passed by the current resume */
  int status;     /* result of the coroutine's protected run */
  std::exception_ptr foreign;
  /* the coroutine's own bookkeeping, kept while it is suspended */
  unsigned short nCcalls;
  unsigned short baseCcalls;
  struct lua_longjmp* errorJmp;
  /* sanitizer state */
  void* fiberFakeStack;
  const void* callerBottom;
  size_t callerSize;

  uintptr_t soft; /* luaX_cstacksoft while on it */
};

/* the model again, or the definition's unit looks it up by a call */
__thread uintptr_t luaX_cstacksoft __attribute__((tls_model("initial-exec"))) = UINTPTR_MAX;

namespace {

const size_t kHeaderSize = (sizeof(luaX_CStack) + 63) & ~size_t(63);

/* the own stack the running code is on, or NULL on its thread's stack */
__thread luaX_CStack* currentStack __attribute__((tls_model("initial-exec")));

/* The thread's own stack gets the reserves of an own stack, measured when
** the first check reaches luaX_cstackdeeper. Until then (and where the
** stack cannot be measured) threadHard is 0 and only the call depth
** guards it. */
__thread bool threadMeasured __attribute__((tls_model("initial-exec")));
__thread uintptr_t threadSoft __attribute__((tls_model("initial-exec")));
__thread uintptr_t threadHard __attribute__((tls_model("initial-exec")));

void MeasureThreadStack() {
  threadMeasured = true;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  size_t size = 0;
  const int got = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  if (got != 0 || low == nullptr || size == 0) return;
  /* a small stack keeps most of itself for calls */
  const size_t soft = size / 4 < kSoftReserve ? size / 4 : kSoftReserve;
  const size_t hard = size / 8 < kHardReserve ? size / 8 : kHardReserve;
  threadSoft = reinterpret_cast<uintptr_t>(low) + soft;
  threadHard = reinterpret_cast<uintptr_t>(low) + hard;
}

std::mutex poolLock;
luaX_CStack* poolHead; /* guarded by poolLock */
int poolCount;         /* guarded by poolLock */

size_t UsableSize(const luaX_CStack* cs) { return reinterpret_cast<const char*>(cs) - cs->bottom; }

/* Boost's jump_fcontext, entered by a jump with the return address pushed
** by hand. A call would leave the processor's return predictor an entry
** that no return takes, and every return after the switch would be
** mispredicted; so the side that goes on returns to where it predicts.
** The red zone is stepped over: the compiler may keep values there. */
inline __attribute__((always_inline)) bctx::transfer_t Switch(bctx::fcontext_t to, void* data) {
#if defined(__x86_64__)
  register bctx::fcontext_t rdi asm("rdi") = to;
  register void* rsi asm("rsi") = data;
  register bctx::fcontext_t rax asm("rax");
  register void* rdx asm("rdx");
  asm volatile(
      "leaq -128(%%rsp), %%rsp\n\t"
      "leaq 1f(%%rip), %%rax\n\t"
      "pushq %%rax\n\t"
      "jmp *jump_fcontext@GOTPCREL(%%rip)\n"
      "1:\n\t"
      "leaq 128(%%rsp), %%rsp"
      : "=r"(rax), "=r"(rdx), "+r"(rdi), "+r"(rsi)
      :
      : "rcx", "r8", "r9", "r10", "r11", "cc", "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4",
        "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14",
        "xmm15", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
  return bctx::transfer_t{rax, rdx};
#else
  return bctx::jump_fcontext(to, data);
#endif
}

/* Inline: a return from a frame entered before the switch would take the
** other side's prediction. */
inline __attribute__((always_inline)) void SwitchToCaller(luaX_CStack* cs) {
  StartSwitch(&cs->fiberFakeStack, cs->callerBottom, cs->callerSize);
  bctx::transfer_t t = Switch(cs->caller, nullptr);
  FinishSwitch(cs->fiberFakeStack, &cs->callerBottom, &cs->callerSize);
  cs->caller = t.fctx;
}

/* Runs the coroutine's resumes. A yield that returns, as in a plain
** coroutine, comes back here and waits for the next resume; one beneath
** native calls waits where it is (luaX_yieldcstack). */
void FiberEntry(bctx::transfer_t t) {
  luaX_CStack* cs = static_cast<luaX_CStack*>(t.data);
  cs->caller = t.fctx;
  FinishSwitch(nullptr, &cs->callerBottom, &cs->callerSize);
  lua_State* L = cs->L;
  for (;;) {
    int status;
    try {
      status = luaD_rawrunprotected(L, luaD_resume, L->top - cs->nargs);
    } catch (const lua_unwind&) {
      status = LUA_ERRRUN; /* its frames are gone, their destructors run */
    } catch (...) {
      cs->foreign = std::current_exception();
      status = LUA_ERRRUN;
    }
    if (status != 0 || L->status != LUA_YIELD) {
      cs->status = status;
      break;
    }
    SwitchToCaller(cs);
  }
  cs->finished = true;
  StartSwitch(nullptr, cs->callerBottom, cs->callerSize);
  Switch(cs->caller, nullptr);
  /* never resumed after finishing: a reused stack starts afresh */
}

luaX_CStack* MapCStack() {
  const size_t size = kGuardSize + kStackSize;
  void* mem = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mem == MAP_FAILED) return nullptr;
  if (mprotect(mem, kGuardSize, PROT_NONE) != 0) {
    munmap(mem, size);
    return nullptr;
  }
  char* end = static_cast<char*>(mem) + size;
  luaX_CStack* cs = new (end - kHeaderSize) luaX_CStack();
  cs->bottom = static_cast<char*>(mem) + kGuardSize;
  return cs;
}

void UnmapCStack(luaX_CStack* cs) {
  char* mapping = cs->bottom - kGuardSize;
  cs->~luaX_CStack();
  munmap(mapping, kGuardSize + kStackSize);
}

luaX_CStack* TakeCStack(lua_State* L) {
  luaX_CStack* cs;
  {
    std::lock_guard<std::mutex> hold(poolLock);
    cs = poolHead;
    if (cs != nullptr) {
      poolHead = cs->nextFree;
      --poolCount;
    }
  }
  if (cs == nullptr && (cs = MapCStack()) == nullptr) return nullptr;
  cs->L = L;
  cs->running = false;
  cs->finished = false;
  cs->deep = false;
  cs->beneath = false;
  cs->unwinding = false;
  cs->soft = reinterpret_cast<uintptr_t>(cs->bottom + kStackSize - kWarmSize);
  cs->fiber = bctx::make_fcontext(cs, UsableSize(cs), FiberEntry);
  return cs;
}

/* `dropped': the stack of a coroutine collected while suspended, whose
** native frames are dropped without running their destructors (nor
** AddressSanitizer's epilogues, which clear their poisoned bytes). */
void ReleaseCStack(luaX_CStack* cs, bool dropped) {
  cs->L = nullptr;
  cs->foreign = nullptr;
  if (cs->deep) madvise(cs->bottom, kStackSize - kWarmSize, MADV_DONTNEED);
  if (dropped && __asan_unpoison_memory_region)
    __asan_unpoison_memory_region(cs->bottom, UsableSize(cs));
  {
    std::lock_guard<std::mutex> hold(poolLock);
    if (poolCount < kPoolSize) {
      cs->nextFree = poolHead;
      poolHead = cs;
      ++poolCount;
      return;
    }
  }
  UnmapCStack(cs);
}

/* Goes on with the coroutine on its stack until it switches back. */
void RunOnCStack(luaX_CStack* cs) {
  cs->running = true;
  const uintptr_t resumerSoft = luaX_cstacksoft;
  luaX_CStack* const resumerStack = currentStack;
  luaX_cstacksoft = cs->soft;
  currentStack = cs;
  void* callerFakeStack = nullptr;
  StartSwitch(&callerFakeStack, cs->bottom, UsableSize(cs));
  bctx::transfer_t t = Switch(cs->fiber, cs);
  FinishSwitch(callerFakeStack, nullptr, nullptr);
  luaX_cstacksoft = resumerSoft;
  currentStack = resumerStack;
  cs->fiber = t.fctx;
  cs->running = false;
}

/* a coroutine left by a foreign exception is dead; its frames are gone */
void MarkDead(lua_State* L) {
  L->status = LUA_ERRRUN;
  L->ci = L->base_ci;
  L->base = L->top = L->ci->base;
  L->nCcalls = L->baseCcalls;
  L->allowhook = 1;
  L->errfunc = 0;
  L->errorJmp = NULL;
  L->noyield = 0;
}

}  // namespace

int luaX_cstackdeeper(void) {
  luaX_CStack* cs = currentStack;
  if (cs == nullptr) { /* the thread's stack */
    if (!threadMeasured) MeasureThreadStack();
    luaX_cstacksoft = threadSoft;
  } else if (!cs->deep) { /* left the warm part: the real limit from now on */
    cs->deep = true;
    cs->soft = reinterpret_cast<uintptr_t>(cs->bottom + kSoftReserve);
    luaX_cstacksoft = cs->soft;
  }
  return luaX_cstackbelow(luaX_cstacksoft);
}

int luaX_cstackspent(void) {
  const luaX_CStack* cs = currentStack;
  return luaX_cstackbelow(cs != nullptr ? reinterpret_cast<uintptr_t>(cs->bottom + kHardReserve)
                                        : threadHard);
}

void luaX_wantcstack(lua_State* co) { co->cstackwanted = 1; }

int luaX_oncstack(lua_State* L) { return L->cstack != nullptr && L->cstack->running; }

int luaX_resumecstack(lua_State* L, int nargs) {
  luaX_CStack* cs = L->cstack;
  if (cs == nullptr) {
    cs = TakeCStack(L);
    if (cs == nullptr) return LUA_ERRMEM;
    L->cstack = cs;
  }
  cs->nargs = nargs;
  RunOnCStack(cs);
  if (!cs->finished) return 0; /* yielded: L->status is LUA_YIELD */
  const int status = cs->status;
  std::exception_ptr foreign = cs->foreign;
  L->cstack = nullptr;
  ReleaseCStack(cs, false);
  if (foreign) {
    MarkDead(L);
    std::rethrow_exception(foreign);
  }
  return status;
}

int luaX_yieldcstack(lua_State* L, int nresults) {
  luaX_CStack* cs = L->cstack;
  L->base = L->top - nresults; /* the values the resumer takes */
  L->status = LUA_YIELD;
  cs->nCcalls = L->nCcalls;
  cs->baseCcalls = L->baseCcalls;
  cs->errorJmp = L->errorJmp;
  L->errorJmp = NULL;
  cs->beneath = true;
  SwitchToCaller(cs);
  cs->beneath = false;
  L->nCcalls = cs->nCcalls;
  L->baseCcalls = cs->baseCcalls;
  L->errorJmp = cs->errorJmp;
  L->status = 0;
  L->base = L->ci->base;
  if (cs->unwinding) throw lua_unwind();
  return cs->nargs;
}

int luaX_yieldbyreturn(lua_State* L, int nresults) {
  if (!luaX_oncstack(L) || L->nCcalls > L->baseCcalls || L->noyield > 0)
    return lua_yield(L, nresults);
  L->base = L->top - nresults; /* as lua_yield does in a plain coroutine */
  L->status = LUA_YIELD;
  return -1;
}

void luaX_freecstack(lua_State* L) {
  luaX_CStack* cs = L->cstack;
  if (cs == nullptr) return;
  L->cstack = nullptr;
  if (!cs->beneath) { /* waits at its base: no native frame to unwind */
    ReleaseCStack(cs, true);
    return;
  }
  global_State* g = G(L);
  const lu_mem threshold = g->GCthreshold;
  g->GCthreshold = MAX_LUMEM; /* no collection step inside the sweep */
  L->noyield++;               /* it runs to its base: a yield now is an error */
  cs->unwinding = true;
  RunOnCStack(cs);
  L->noyield--;
  g->GCthreshold = threshold;
  MarkDead(L);
  ReleaseCStack(cs, false);
}
