#pragma once

namespace Protocol {
class Value;
}
namespace veldrin::math {
class RandomNumberGenerator;
}

namespace veldrin::type_registry {

// A generator travels as its whole state text, "RandomNumberGenerator(" and
// 624 words, in extension 207 of the cell.
void SaveRandomNumberGenerator(Protocol::Value* cell, const math::RandomNumberGenerator& rng);
// Throws the generator's own stream errors (a cell without the extension has
// an empty text: "Bad stream header ...").
void LoadRandomNumberGenerator(const Protocol::Value& cell, math::RandomNumberGenerator& rng);

}  // namespace veldrin::type_registry
