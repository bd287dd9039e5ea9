#pragma once

#include <clocale>
#include <locale>
#include <stdexcept>

namespace veldrin::app {

// Makes the user's locale global, but with classic number punctuation, so
// that no log line, JSON text, save file or Lua text form ever gets digit
// grouping or a decimal comma. Header-only: the launcher sees nothing of
// the engine library but its entry point.
inline void MakeUserLocaleGlobal() {
  std::setlocale(LC_ALL, "");
  try {
    std::locale::global(std::locale("").combine<std::numpunct<char>>(std::locale::classic()));
  } catch (const std::runtime_error&) {
    std::locale::global(std::locale::classic());
  }
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace veldrin::app
