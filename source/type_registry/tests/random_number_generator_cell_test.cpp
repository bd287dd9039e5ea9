/*
 * Checks that a generator loaded from a cell continues the saved sequence, and that a bad state
 * text throws and leaves the target as it was. Generators are compared by their draws, so two of
 * them must be kept in step.
 */
#include "type_registry/random_number_generator_cell.h"

#include <gtest/gtest.h>

#include <string>

#include "core/exception.h"
#include "core/random_number_generator.h"
#include "protocols/store.pb.h"

namespace veldrin::type_registry {
namespace {

TEST(GeneratorCell, ARestoredGeneratorContinuesWhereTheSavedOneStood) {
  math::RandomNumberGenerator saved(1234);
  for (int i = 0; i < 1000; ++i) saved.GetInt(0, 1 << 30);  // in the middle of a block
  Protocol::Value cell;
  SaveRandomNumberGenerator(&cell, saved);
  EXPECT_FALSE(cell.has_type_id());
  const std::string& state = cell.GetExtension(Protocol::RandomNumberGenerator::extension).state();
  EXPECT_EQ(state.rfind("RandomNumberGenerator(", 0), 0u);
  // The bounds follow from the format: 22 characters of header, 624 words each followed by a
  // space, and a closing bracket. One-digit words give 22 + 624 * 2 + 1 = 1271, ten-digit words 22
  // + 624 * 11 + 1 = 6887.
  ASSERT_GE(state.size(), 1271u);
  EXPECT_LE(state.size(), 6887u);
  EXPECT_EQ(state.substr(state.size() - 2), " )");

  // Another seed, so equal draws have to come from the loaded state.
  math::RandomNumberGenerator restored(99);
  LoadRandomNumberGenerator(cell, restored);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(restored.GetInt(0, 1 << 30), saved.GetInt(0, 1 << 30));
}

TEST(GeneratorCell, ABadStateTextThrowsAndLeavesTheGenerator) {
  // Twins from one seed. The reference is never loaded into, so it shows what an untouched
  // generator draws next.
  math::RandomNumberGenerator reference(5), generator(5);
  const struct {
    const char* name;
    bool hasExtension;
    std::string state;
    const char* error;
  } cases[] = {
      {"no extension", false, "",
       "Bad stream header when attempting to deserialize "
       "RandomNumberGenerator"},
      {"wrong header", true, "RandomNumberGenerater(1 )", "Bad stream header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Protocol::Value cell;
    if (c.hasExtension)
      cell.MutableExtension(Protocol::RandomNumberGenerator::extension)->set_state(c.state);
    try {
      LoadRandomNumberGenerator(cell, generator);
      ADD_FAILURE() << "no exception";
    } catch (const core::Exception& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
  }

  // A state whose last character is not ")".
  Protocol::Value cell;
  // Everything before the last character is valid, so the load fails after it has read the words,
  // when a half-restored generator would be possible.
  SaveRandomNumberGenerator(&cell, reference);
  std::string state = cell.GetExtension(Protocol::RandomNumberGenerator::extension).state();
  state.back() = ']';
  cell.MutableExtension(Protocol::RandomNumberGenerator::extension)->set_state(state);
  try {
    LoadRandomNumberGenerator(cell, generator);
    ADD_FAILURE() << "no exception";
  } catch (const core::Exception& e) {
    EXPECT_STREQ(e.what(),
                 "Bad stream footer when attempting to deserialize RandomNumberGenerator");
  }
  EXPECT_EQ(generator.GetInt(0, 1000000), reference.GetInt(0, 1000000));
}

}  // namespace
}  // namespace veldrin::type_registry
