#pragma once

#include <memory>
#include <string>
#include <vector>

#include <luabind/object.hpp>

#include "dm/store.h"
#include "dm/tracer_buffered.h"
#include "lib/json/node.h"
#include "lib/marshall/tests/marshall_fixture.h"
#include "om/entity.h"

namespace veldrin::om::testing {

// The server's store of a real host with the object types, a synchronous
// tracer (0) and a buffered one (6) as the simulation registers them, the
// fixture mods installed with the engine module as `veldrin`, and a second
// store to load saves into.
class OmStoreTest : public marshall::testing::MarshallTest {
 protected:
  static constexpr int kSync = 0;
  static constexpr int kBuffered = 6;

  void SetUp() override;
  void TearDown() override;

  // Writes fixture/<path> and makes the resource manager see it.
  void WriteModJson(const std::string& path, const std::string& text);
  // The merged document of fixture/<path>, through the resource manager.
  json::Node LookupJson(const std::string& path);
  // The component entry `name` of the entity definition at fixture/<path>.
  json::Node ComponentJson(const std::string& path, const std::string& name);

  std::shared_ptr<Entity> MakeEntity();

  // Saves the server's store and loads it into `client_` (a new one each
  // time), with the load's OnLoadObject pass; false with a test failure
  // when either step fails.
  bool SaveAndLoad();

  // Records the events `names` into the Lua list `heard` as
  // "<event> <sender>": sender "entity <id>" when it is the entity of the
  // event's args, "veldrin" for the engine module.
  void Listen(const std::vector<std::string>& names);
  std::vector<std::string> Heard();

  std::shared_ptr<dm::TracerBuffered> buffered_;
  std::unique_ptr<dm::Store> client_;
  dm::Store::ObjectMap loaded_;
};

}  // namespace veldrin::om::testing
