#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dm/tracer_buffered.h"
#include "lib/json/node.h"
#include "lib/marshall/tests/marshall_fixture.h"
#include "om/entity.h"

namespace veldrin::om::testing {

// A real host and the server's store with its tracers (0 at once, 6
// buffered), the fixture mods with the engine's events module, and a test
// mod for component definitions. Entities reach Lua as their object ids.
class ComponentTest : public marshall::testing::MarshallTest {
 protected:
  static constexpr int kSync = 0;
  static constexpr int kBuffered = 6;

  void SetUp() override;
  void TearDown() override;

  // The first entity of a store is its root (object id 1).
  std::shared_ptr<Entity> NewEntity(const std::string& uri = "");

  // Writes mods/testmod/<name>.json and reads it back through the resource
  // manager.
  json::Node Definition(const std::string& name, const std::string& text);
  // What a definition's "components" give a new entity of that uri: each
  // component added and loaded, then each finished.
  void LoadComponents(Entity& entity, const json::Node& definition);

  // Records every raising of `event` as "event sender entity", the sender
  // being "veldrin" for the engine module.
  void Listen(const std::string& event);
  // What was heard since the last call.
  std::vector<std::string> Heard();

  std::shared_ptr<dm::TracerBuffered> buffered_;
};

}  // namespace veldrin::om::testing
