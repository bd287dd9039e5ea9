// Load-time behaviour of the engine library.
#include "app/user_locale.h"

namespace {

// A host other than the launcher gets the same global locale when it loads
// the library.
__attribute__((constructor)) void OnLibraryLoad() { veldrin::app::MakeUserLocaleGlobal(); }

}  // namespace
