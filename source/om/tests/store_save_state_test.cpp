/*
 * Tests a snapshot of one store object: Save takes it by object id, and Load writes it back into
 * the object with that id. The object has to exist in the store when Load runs, because loading
 * restores its contents and does not create it. Failures arrive as std::logic_error, whose text
 * the tests compare.
 */
#include "om/store_save_state.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "dm/boxed.h"
#include "dm/store.h"

namespace veldrin::dm {
namespace {

using TextBox = Boxed<std::string, 5>;

std::string Printed(const StoreSaveState& state) {
  std::ostringstream out;
  out << state;
  return out.str();
}

// Returns a fixed text when nothing is thrown, so an unexpected success shows up as a plain
// mismatch against the expected message.
std::string LoadError(const StoreSaveState& state, Store& store) {
  try {
    state.Load(store);
  } catch (const std::logic_error& error) {
    return error.what();
  }
  return "(loaded)";
}

TEST(StoreSaveState, PutsAnObjectBackToItsSnapshot) {
  Store store(1, "game");
  store.RegisterAllocator<TextBox>();
  auto box = store.AllocObject<TextBox>();
  box->Set(std::string(90, 'x'));
  StoreSaveState state;
  state.Save(store, box->GetObjectId());
  box->Set("changed");
  state.Load(store);
  EXPECT_EQ(box->Get(), std::string(90, 'x'));
  EXPECT_EQ(Printed(state), "[SaveState id:" + std::to_string(box->GetObjectId()) +
                                " size:" + std::to_string(state.GetBytes().size()) + " bytes]");
}

TEST(StoreSaveState, AStateThatCannotBeLoadedSaysWhy) {
  Store store(1, "game");
  StoreSaveState unknown;
  // Saving an id that the store does not hold does not throw. It leaves a state of zero bytes that
  // keeps the id, and the error appears at Load.
  unknown.Save(store, 42);
  EXPECT_EQ(Printed(unknown), "[SaveState id:42 size:0 bytes]");
  EXPECT_EQ(LoadError(unknown, store), "error while loading: failed to parse save state.");

  store.RegisterAllocator<TextBox>();
  auto box = store.AllocObject<TextBox>();
  StoreSaveState state;
  state.Save(store, box->GetObjectId());
  // With the last reference gone the object leaves the store. The saved bytes are still there, so
  // this time the lookup fails, not the parsing.
  box.reset();
  EXPECT_EQ(LoadError(state, store),
            "error while loading: no such object " + std::to_string(state.GetId()));
}

}  // namespace
}  // namespace veldrin::dm
