#pragma once

#include <clocale>
#include <locale>
#include <stdexcept>

namespace veldrin::testing {

// Runs a test under de_DE.UTF-8, whose decimal comma shows any text written
// on the global locale instead of the classic one.
class GermanLocale {
 public:
  // False when the locale is missing. The C library's numbers stay classic,
  // as start-up keeps them, so Lua's own do too.
  bool Install() {
    previous_ = std::locale();
    try {
      std::locale::global(std::locale("de_DE.UTF-8"));
    } catch (const std::runtime_error&) {
      return false;
    }
    std::setlocale(LC_NUMERIC, "C");
    return true;
  }

  void Restore() {
    std::locale::global(previous_);
    std::setlocale(LC_ALL, "C");
  }

 private:
  std::locale previous_;
};

}  // namespace veldrin::testing
