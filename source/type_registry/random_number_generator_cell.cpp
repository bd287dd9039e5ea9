/*
 * Stores a generator as text by way of the generator's own stream operators, so neither direction
 * here knows how the state is laid out.
 */
#include "type_registry/random_number_generator_cell.h"

#include <locale>
#include <sstream>

#include "core/random_number_generator.h"
#include "protocols/store.pb.h"

namespace veldrin::type_registry {

// Writes just the extension; the cell's type id stays as it was.
void SaveRandomNumberGenerator(Protocol::Value* cell, const math::RandomNumberGenerator& rng) {
  Protocol::RandomNumberGenerator* message =
      cell->MutableExtension(Protocol::RandomNumberGenerator::extension);
  std::ostringstream text;
  text.imbue(std::locale::classic());  // no digit grouping, whatever the user's locale
  text << rng;
  message->set_state(text.str());
}

void LoadRandomNumberGenerator(const Protocol::Value& cell, math::RandomNumberGenerator& rng) {
  const Protocol::RandomNumberGenerator& message =
      cell.GetExtension(Protocol::RandomNumberGenerator::extension);
  std::istringstream text(message.state());
  // Matches the save, so the digits are read as they were written.
  text.imbue(std::locale::classic());
  text >> rng;
}

}  // namespace veldrin::type_registry
