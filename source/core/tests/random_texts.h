#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace veldrin::testing {

// `count` texts of up to `maxLength` characters drawn from `alphabet`, each
// after `prefix`, the same for the same seed: a small alphabet of the
// characters a pattern treats specially reaches its edges quickly.
inline std::vector<std::string> RandomTexts(std::string_view prefix, std::string_view alphabet,
                                            size_t count, size_t maxLength, uint32_t seed = 1) {
  std::mt19937 draw(seed);
  std::uniform_int_distribution<size_t> length(0, maxLength);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::vector<std::string> texts;
  for (size_t i = 0; i < count; ++i) {
    std::string text(prefix);
    for (size_t n = length(draw); n > 0; --n) text += alphabet[pick(draw)];
    texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace veldrin::testing
