/*
 * Checks that highlighting an entity holds it until it is unhighlighted, both for an ordinary
 * entity and for one allocated in the authoring store. The fixture captures the log while a test
 * runs, and the tests compare the highlight state with the number of matching log lines. The log
 * text is therefore part of what is tested, and rewording a message breaks the counts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/renderer/highlights.h"
#include "client/renderer/tests/renderer_fixture.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "dm/store.h"
#include "om/entity.h"

namespace veldrin::client {
namespace {

class HighlightsTest : public testing::RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    log_ = std::make_unique<veldrin::testing::LogFile>();
    level_ =
        std::make_unique<veldrin::testing::ScopedCategoryLevel>(log::categories.client.core, 5);
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp, with the base fixture last.
    level_.reset();
    log_.reset();
    RendererTest::TearDown();
  }
  int CountLogged(const std::string& text) const {
    int count = 0;
    // Each comparison adds 0 or 1, so a line counts once however often it contains the text.
    for (const std::string& line : log_->Messages()) count += line.find(text) != std::string::npos;
    return count;
  }

  std::unique_ptr<veldrin::testing::LogFile> log_;
  std::unique_ptr<veldrin::testing::ScopedCategoryLevel> level_;
};

// Without a render entity there is no model to select; the entity is still
// held, and the bookkeeping is the same.
TEST_F(HighlightsTest, HoldsEachEntityOnceUntilUnhighlighted) {
  Highlights highlights(*renderHost_);
  const std::shared_ptr<om::Entity> entity = MakeEntity();
  const uint32_t id = entity->GetObjectId();
  highlights.HighlightEntity(nullptr, csg::Point3(1, 0, 0));
  highlights.HighlightEntity(entity, csg::Point3(1, 0, 0));
  highlights.HighlightEntity(entity, csg::Point3(0, 1, 0));
  EXPECT_TRUE(highlights.IsHighlighted(id));
  EXPECT_EQ(CountLogged("not highlighting "), 1);
  EXPECT_EQ(CountLogged(".  already highlighted!"), 1);

  highlights.UnhighlightEntity(id);
  // One call is enough after two highlights of the same entity, so highlights are not counted.
  EXPECT_FALSE(highlights.IsHighlighted(id));
  // Has to be counted before the repeated call below: its "not unhighlighting" message contains
  // this text too and would raise the count to 2.
  EXPECT_EQ(CountLogged("unhighlighting " + std::to_string(id)), 1);
  highlights.UnhighlightEntity(id);
  EXPECT_EQ(
      CountLogged("not unhighlighting " + std::to_string(id) + ". could not find in highlight map"),
      1);
}

// An entity of the client's own store is held and let go alike.
TEST_F(HighlightsTest, FindsAuthoredEntitiesInTheClientsOwnStore) {
  Highlights highlights(*renderHost_);
  const std::shared_ptr<om::Entity> authored = authoring_->AllocObject<om::Entity>(5000);
  highlights.HighlightEntity(authored, csg::Point3(1, 1, 1));
  EXPECT_TRUE(highlights.IsHighlighted(5000));
  highlights.UnhighlightEntity(5000);
  EXPECT_FALSE(highlights.IsHighlighted(5000));
  EXPECT_EQ(CountLogged("unhighlighting 5000"), 1);
}

}  // namespace
}  // namespace veldrin::client
