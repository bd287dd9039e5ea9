#pragma once

#include <exception>
#include <string>

#include "core/config.h"

namespace veldrin::lua {

// A setting of the host: a missing key or a value of another type gives
// the fallback.
template <typename T>
T ReadSetting(const std::string& key, const T& fallback) {
  try {
    return core::Config::GetInstance().Get<T>(key, fallback);
  } catch (const std::exception&) {
    return fallback;
  }
}

}  // namespace veldrin::lua
