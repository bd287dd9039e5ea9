// The host's casts of data-model objects into Lua, with real objects.
#include <gtest/gtest.h>

#include <memory>

#include "core/tests/failed_checks.h"
#include "dm/boxed.h"
#include "dm/store.h"
#include "lib/lua/luabind.h"
#include "lib/marshall/tests/marshall_fixture.h"

namespace veldrin::lua {
namespace {

using IntBox = dm::Boxed<int, 5>;

class ObjectCastsTest : public marshall::testing::MarshallTest {
 protected:
  void SetUp() override {
    MarshallTest::SetUp();
    // The store exists only after the base SetUp, and AllocObject in the tests below needs the
    // allocator.
    store_->RegisterAllocator<IntBox>();
  }
};

TEST_F(ObjectCastsTest, ObjectsBecomeWhatTheCastOfTheirTypeMakes) {
  int calls = 0;
  // The 5 is the type number given to IntBox, which is how a box finds this cast.
  host_->AddObjectToLuaConvertor(
      5, [&calls](lua_State* state, const std::shared_ptr<dm::Object>& object) {
        ++calls;
        return luabind::object(state, object->GetObjectId());
      });
  const std::shared_ptr<IntBox> box = store_->AllocObject<IntBox>();
  const luabind::object value = host_->CastObjectToLua(box);
  EXPECT_EQ(luabind::object_cast<int>(value), box->GetObjectId());
  // A null pointer gives an invalid object without running the cast, so the count stays at 1 from
  // the real box.
  EXPECT_FALSE(host_->CastObjectToLua(std::shared_ptr<IntBox>()).is_valid());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ScriptHost::GetScriptHostForObject(*box), host_.get());

  // Failed checks throw from here on and their text is kept, so a second cast for type 5 can be
  // seen to be refused, even a null one.
  veldrin::testing::FailedChecks checks{veldrin::testing::FailedChecks::Then::Throw};
  EXPECT_THROW(host_->AddObjectToLuaConvertor(5, nullptr), veldrin::testing::FailedCheck);
  ASSERT_EQ(checks.texts.size(), 1u);
  EXPECT_EQ(checks.texts[0].rfind("Assertion Failed: !object_cast_table_[type](", 0), 0u)
      << checks.texts[0];
}

TEST_F(ObjectCastsTest, ATypeWithoutACastFailsItsCheck) {
  const std::shared_ptr<IntBox> box = store_->AllocObject<IntBox>();
  // This test registers no cast for type 5, and a real object then crashes instead of giving an
  // invalid value as a null pointer does.
  testing::ExpectCrash([&] { host_->CastObjectToLua(box); });
}

}  // namespace
}  // namespace veldrin::lua
