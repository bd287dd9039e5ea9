/*
 * Counts calls to OpenGL by replacing the loader's function pointers with wrappers that add one
 * and pass the call on. Two lists of entry points are included several times with different
 * macros, giving each function an index, a name and a wrapper. The pointers have to be loaded
 * before an object is made, and its destructor puts them back.
 */
#include "kiln3d/tests/counting_gl.h"

#include <cstddef>
#include <cstring>

#include "kiln3d/gl_loader.h"

namespace Kiln3D::testing {

namespace {

// Built from the same lists in the same order as kNames, so an index fits both the name and the
// counter.
enum EntryIndex : size_t {
#define KILN3D_GL_ENTRY(group, name, type) kIndex_##name,
#include "kiln3d/gl_functions.def"
#define KILN3D_GL11_ENTRY(name) kIndex_##name,
#include "kiln3d/gl11_functions.def"
  kEntryCount
};

const char* const kNames[] = {
#define KILN3D_GL_ENTRY(group, name, type) #name,
#include "kiln3d/gl_functions.def"
#define KILN3D_GL11_ENTRY(name) #name,
#include "kiln3d/gl11_functions.def"
};

uint64_t counts[kEntryCount];

// One wrapper per entry point: counts, then calls the real function.
template <size_t I, typename F>
struct Counted;
template <size_t I, typename R, typename... A>
struct Counted<I, R (*)(A...)> {
  // Each index has its own struct, so functions with the same signature do not share this pointer.
  static inline R (*real)(A...) = nullptr;
  static R call(A... args) {
    ++counts[I];
    return real(args...);
  }
};

}  // namespace

// One object at a time: a second would store a wrapper as the real function, which would then call
// itself.
CountingGl::CountingGl() {
  reset();
// Pointers that are null stay null, so code that tests for a function still finds it absent.
#define KILN3D_GL_ENTRY(group, name, type)          \
  if (gl::name) {                                   \
    Counted<kIndex_##name, type>::real = gl::name;  \
    gl::name = &Counted<kIndex_##name, type>::call; \
  }
#include "kiln3d/gl_functions.def"
#define KILN3D_GL11_ENTRY(name) KILN3D_COUNT_GL11(name, decltype(&::name))
#define KILN3D_COUNT_GL11(name, type)            \
  Counted<kIndex_##name, type>::real = gl::name; \
  gl::name = &Counted<kIndex_##name, type>::call;
#include "kiln3d/gl11_functions.def"
#undef KILN3D_COUNT_GL11
}

CountingGl::~CountingGl() {
// Restores a pointer only if it still holds the wrapper.
#define KILN3D_GL_ENTRY(group, name, type)             \
  if (gl::name == &Counted<kIndex_##name, type>::call) \
    gl::name = Counted<kIndex_##name, type>::real;
#include "kiln3d/gl_functions.def"
#define KILN3D_GL11_ENTRY(name) gl::name = Counted<kIndex_##name, decltype(&::name)>::real;
#include "kiln3d/gl11_functions.def"
}

// An unknown name gives 0, just like a function that was not called.
uint64_t CountingGl::count(const std::string& name) const {
  for (size_t i = 0; i < kEntryCount; ++i) {
    if (name == kNames[i]) return counts[i];
  }
  return 0;
}

uint64_t CountingGl::total() const {
  uint64_t sum = 0;
  for (uint64_t count : counts) sum += count;
  return sum;
}

void CountingGl::reset() {
  for (uint64_t& count : counts) count = 0;
}

}  // namespace Kiln3D::testing
