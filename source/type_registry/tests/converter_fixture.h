#pragma once

#include <memory>

#include "dm/store.h"
#include "dm/tracer_buffered.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"
#include "lib/marshall/convert.h"
#include "lib/typeinfo/dispatcher.h"
#include "protocols/store.pb.h"

namespace veldrin::type_registry::testing {

inline constexpr int kStoreMode = 0;
inline constexpr int kRemoteMode = marshall::Convert::REMOTE;

// A "server" host with the fixture mods, its store "game" with a
// synchronous and a buffered tracer, the object model's types and the Lua
// classes of every value type (a bare stand-in for those that have none).
class ConverterTest : public lua::testing::ScriptHostTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  typeinfo::Dispatcher Dispatcher(int flags) const { return typeinfo::Dispatcher(*store_, flags); }
  // A cell as it arrives: written, sent as bytes and read again.
  static Protocol::Value Sent(const Protocol::Value& cell);
  luabind::object Nil() const;

  std::unique_ptr<dm::Store> store_;

 private:
  std::shared_ptr<dm::TracerBuffered> buffered_;
  std::string threadName_;
};

}  // namespace veldrin::type_registry::testing
