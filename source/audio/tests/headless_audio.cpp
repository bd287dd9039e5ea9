// Set from a static object, so the environment is in place before any test
// makes an audio object (OpenAL reads it once, at its first device). Tests
// that listen to what is mixed use the loopback device instead.
#include <cstdlib>

namespace veldrin::audio::testing {
namespace {

struct NullDriver {
  NullDriver() { setenv("ALSOFT_DRIVERS", "null", 1); }
};

const NullDriver driver;

}  // namespace
}  // namespace veldrin::audio::testing
