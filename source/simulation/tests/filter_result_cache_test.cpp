// Cached filter answers: when the filter is asked again, what a consideration
// logs, bad filters, and the query tracking dump.
#include "simulation/jobs/filter_result_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/caching_allocator.h"
#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/config_fixture.h"
#include "core/tests/log_file.h"
#include "dm/store.h"
#include "om/components/mob.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "simulation/tests/test_services.h"

namespace veldrin::simulation {
namespace {

using Cache = FilterResultCache;

class FilterResultCacheTest : public veldrin::testing::ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    // The settings are loaded before the tracking is reset and before a cache is made, so the
    // first cache finds them when it reads its key.
    Load(core::Config::GetInstance(), settings_);
    // The tracking state is shared by caches and outlives them, so it is reset on both sides of a
    // test; otherwise counts and the time of the last dump would carry over.
    detail::ResetFilterQueryTracking();
    om::RegisterObjectTypes(store_);
    SetSimulationServices(&services_);
  }
  void TearDown() override {
    // The global pointer refers to a member of this fixture and must be cleared before the fixture
    // dies. The tests hold their caches in local variables, which are gone by now, so no cache
    // outlives the services it allocates from.
    SetSimulationServices(nullptr);
    detail::ResetFilterQueryTracking();
    ConfigFixture::TearDown();
  }

  // `entities_` keeps the walker alive to the end of the test, so a caller may pass `Walker()`
  // straight on without storing it. The Mob is required: without one ConsiderEntity answers false
  // and does not ask the filter.
  std::shared_ptr<om::Entity> Walker(const std::string& uri = "walker") {
    const auto entity = store_.AllocObject<om::Entity>();
    entity->SetUri(uri);
    entity->AddComponent<om::Mob>()->MoveTo(csg::Point3(1, 2, 3));
    entities_.push_back(entity);
    return entity;
  }
  // The filter captures the fixture and counts into `calls_`, so a rise in that count is a cache
  // miss and an unchanged count is a hit.
  std::shared_ptr<Cache> Counting(int32_t flags, bool answer = true) {
    const auto cache = std::make_shared<Cache>(flags);
    cache->SetFilterFn("counting", [this, answer](const std::shared_ptr<om::Entity>&) {
      ++calls_;
      return answer;
    });
    return cache;
  }

  std::vector<std::string> settings_;
  testing::TestServices services_;
  dm::Store store_{1, "game"};
  std::vector<std::shared_ptr<om::Entity>> entities_;
  int calls_ = 0;
};

// One thing done to the entity or the cache between considerations.
enum class Step { Consider, Move, ChangeOwner, ClearAll, ClearEntry, ClearOtherEntry, NewFilter };

struct InvalidationCase {
  const char* name;
  int32_t flags;
  std::vector<Step> steps;
  int calls;  // filter calls over the whole run
};

TEST_F(FilterResultCacheTest, TheFilterIsAskedOnlyWhenItsAnswerMayHaveChanged) {
  using S = Step;
  // To follow a row, count the Considers that miss. In "both", the first one asks (1), the one
  // after the move asks (2), the one after the new owner asks (3) and the last is a hit: 3. In "on
  // owner, cleared entries", the first Consider, the one after ClearEntry and the one after
  // ClearAll ask, while clearing another entry changes nothing: also 3.
  const InvalidationCase cases[] = {
      {"flags 0 keep the answer",
       0,
       {S::Consider, S::Move, S::ChangeOwner, S::Consider, S::Consider},
       1},
      {"clear", 0, {S::Consider, S::ClearAll, S::Consider, S::Consider}, 2},
      {"clear entry", 0, {S::Consider, S::ClearEntry, S::Consider}, 2},
      {"clearing another entry", 0, {S::Consider, S::ClearOtherEntry, S::Consider}, 1},
      {"a new filter", 0, {S::Consider, S::NewFilter, S::Consider}, 2},
      {"on move, moved",
       Cache::INVALIDATE_ON_MOVE,
       {S::Consider, S::Consider, S::Move, S::Consider, S::Consider},
       2},
      {"on move, new owner",
       Cache::INVALIDATE_ON_MOVE,
       {S::Consider, S::ChangeOwner, S::Consider},
       1},
      {"on owner, new owner",
       Cache::INVALIDATE_ON_PLAYER_ID_CHANGED,
       {S::Consider, S::Consider, S::ChangeOwner, S::Consider, S::Move, S::Consider},
       2},
      {"on owner, cleared entries are asked once again",
       Cache::INVALIDATE_ON_PLAYER_ID_CHANGED,
       {S::ChangeOwner, S::Consider, S::ClearEntry, S::Consider, S::Consider, S::ClearAll,
        S::Consider, S::Consider, S::ClearOtherEntry, S::Consider},
       3},
      {"on owner, a new filter is asked once for the same owner",
       Cache::INVALIDATE_ON_PLAYER_ID_CHANGED,
       {S::ChangeOwner, S::Consider, S::NewFilter, S::Consider, S::Consider, S::ChangeOwner,
        S::Consider},
       3},
      {"both",
       Cache::INVALIDATE_ON_MOVE | Cache::INVALIDATE_ON_PLAYER_ID_CHANGED,
       {S::Consider, S::Move, S::Consider, S::ChangeOwner, S::Consider, S::Consider},
       3},
  };
  for (const InvalidationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter belongs to the fixture and is shared by the rows, so it restarts here; walker
    // and cache are made anew below, so no entry passes from one row to the next.
    calls_ = 0;
    const auto walker = Walker();
    const auto cache = Counting(c.flags);
    // The x that Walker starts at. Moves then go to 1.5, 2.0 and so on, so every Move is a real
    // change of place.
    double x = 1;
    int owner = 0;
    for (Step step : c.steps) {
      switch (step) {
        case S::Consider:
          EXPECT_TRUE(cache->ConsiderEntity(walker));
          break;
        case S::Move:
          walker->GetComponent<om::Mob>()->MoveTo(csg::Point3(x += 0.5, 2, 3));
          break;
        case S::ChangeOwner:
          // Counting up gives player_1, player_2 and so on, so the owner differs from the one
          // before.
          walker->SetPlayerId("player_" + std::to_string(++owner));
          break;
        case S::ClearAll:
          EXPECT_EQ(cache->ClearCache(), cache);
          break;
        case S::ClearEntry:
          EXPECT_EQ(cache->ClearCacheEntry(walker->GetObjectId()), cache);
          break;
        case S::ClearOtherEntry:
          // An id for which this cache has no entry, as it has considered just the one walker. The
          // call must leave the walker's entry alone.
          EXPECT_EQ(cache->ClearCacheEntry(walker->GetObjectId() + 1000), cache);
          break;
        case S::NewFilter:
          // The replacement counts into the same `calls_`, so the expected number covers both
          // filters.
          EXPECT_EQ(cache->SetFilterFn("again",
                                       [this](const auto&) {
                                         ++calls_;
                                         return true;
                                       }),
                    cache);
          // Setting a filter empties the table at once, not at the next consideration.
          EXPECT_EQ(cache->GetEntryCount(), 0u);
          break;
      }
    }
    EXPECT_EQ(calls_, c.calls);
  }
}

// NaN compares unequal even to itself, so the stored location does not match the current one
// although the walker stands still: three considerations, three calls.
TEST_F(FilterResultCacheTest, ANanLocationIsNeverTheSameAgain) {
  const auto walker = Walker();
  walker->GetComponent<om::Mob>()->MoveTo(
      csg::Point3(std::numeric_limits<double>::quiet_NaN(), 0, 0));
  const auto cache = Counting(Cache::INVALIDATE_ON_MOVE);
  for (int i = 0; i < 3; ++i) cache->ConsiderEntity(walker);
  EXPECT_EQ(calls_, 3);
}

TEST_F(FilterResultCacheTest, EntitiesWithoutAMobOrWithoutLifeAnswerFalseAndLeaveNoEntry) {
  const auto cache = Counting(0);
  const auto bare = store_.AllocObject<om::Entity>();
  EXPECT_FALSE(cache->ConsiderEntity(bare));
  EXPECT_FALSE(cache->ConsiderEntity(nullptr));
  EXPECT_EQ(cache->GetEntryCount(), 0u);
  // Both were turned down before the filter was reached, though it would have answered true.
  EXPECT_EQ(calls_, 0);
}

TEST_F(FilterResultCacheTest, ABadFilterFailsTheConsiderationAndLeavesAFalseEntry) {
  const auto walker = Walker();
  const auto unset = std::make_shared<Cache>(0);
  // Calling an empty std::function throws bad_function_call. The count of 1 that follows shows
  // that the entry is made before the filter is called and stays when it throws.
  EXPECT_THROW(unset->ConsiderEntity(walker), std::bad_function_call);
  EXPECT_EQ(unset->GetEntryCount(), 1u);

  // A filter that fails once: the entry made for it still answers false,
  // from the cache, until it is cleared.
  bool fail = true;
  const auto cache = std::make_shared<Cache>(Cache::INVALIDATE_ON_MOVE);
  cache->SetFilterFn("flaky", [&](const auto&) {
    if (fail) throw std::runtime_error("filter broke");
    return true;
  });
  EXPECT_THROW(cache->ConsiderEntity(walker), std::runtime_error);
  fail = false;
  // The filter would say true by now, so false can come only from the entry. It is a hit even with
  // INVALIDATE_ON_MOVE, as the walker has not moved since the failed attempt.
  EXPECT_FALSE(cache->ConsiderEntity(walker));
  cache->ClearCacheEntry(walker->GetObjectId());
  EXPECT_TRUE(cache->ConsiderEntity(walker));
}

TEST_F(FilterResultCacheTest, AFilterMayGrowOrClearItsOwnCache) {
  const auto walker = Walker();
  const auto cache = std::make_shared<Cache>(0);
  bool inside = false;
  bool clear = false;
  cache->SetFilterFn("reentrant", [&](const auto&) {
    ++calls_;
    // Ends the recursion: the considerations made inside the filter come back here, and without
    // this return each would start fifty more.
    if (inside) return true;
    inside = true;
    // Enough new entries to move the table's storage.
    for (int i = 0; i < 50; ++i) cache->ConsiderEntity(Walker());
    // Removes the entry of the very consideration that is still waiting for this filter's answer,
    // along with the fifty new ones.
    if (clear) cache->ClearCache();
    inside = false;
    return true;
  });
  EXPECT_TRUE(cache->ConsiderEntity(walker));
  // One outer walker and fifty inner ones: 51 entries, and one call for each.
  EXPECT_EQ(cache->GetEntryCount(), 51u);
  EXPECT_EQ(calls_, 51);
  // The walker's answer landed in its entry: a hit now.
  EXPECT_TRUE(cache->ConsiderEntity(walker));
  EXPECT_EQ(calls_, 51);

  clear = true;
  cache->ClearCacheEntry(walker->GetObjectId());
  // The answer still reaches the caller although its entry was cleared meanwhile, and it is not
  // put back into the table: the count is 0, not 1.
  EXPECT_TRUE(cache->ConsiderEntity(walker));
  EXPECT_EQ(cache->GetEntryCount(), 0u);
}

TEST_F(FilterResultCacheTest, EntriesComeFromTheSimulationsAllocator) {
  // Measured before the cache exists, so its first allocation counts too. The test asks just for
  // growth, since the exact size depends on the table and the allocator.
  const uint64_t before = services_.allocator.GetTotalSize();
  const auto cache = Counting(0);
  for (int i = 0; i < 100; ++i) cache->ConsiderEntity(Walker());
  EXPECT_GT(services_.allocator.GetTotalSize(), before);
}

TEST_F(FilterResultCacheTest, EachConsiderationLogsItsPathAtSpam) {
  veldrin::testing::LogFile log;
  // Raises the category to 9 so that spam messages are written, for the life of this object.
  veldrin::testing::ScopedCategoryLevel level(log::categories.simulation.pathfinder.bfs, 9);
  const auto walker = Walker();
  walker->SetPlayerId("player_1");
  std::ostringstream printed;
  printed << walker;
  const std::string who = printed.str();
  // The false answer is what prints as (0), and the owner flag is what adds the line about the
  // player id.
  const auto cache = Counting(Cache::INVALIDATE_ON_PLAYER_ID_CHANGED, false);
  cache->ConsiderEntity(walker);
  cache->ConsiderEntity(walker);
  cache->ClearCacheEntry(7);
  std::ostringstream address;
  // The filter lines name the cache by its address, so the expected text has to be built from the
  // pointer at run time.
  address << static_cast<const void*>(cache.get());
  const std::string prefix = "[ filter result cache \"counting\" ] ";
  const std::string filter = prefix + "filter " + address.str();
  std::vector<std::string> messages;
  for (const auto& entry : log.Entries())
    if (entry.category == "simulation.pathfinder.bfs")
      messages.push_back(entry.message.substr(entry.message.find_first_not_of(' ')));
  // Four lines for the miss, two for the hit and one for the clearing. The leading padding was
  // stripped above, so the texts compare without it.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          prefix + "considering " + who,
                          filter + " cache miss for " + who + "!",
                          filter + " updating cached result player id (player_1) for " + who,
                          filter + " new cache result result (0) for " + who,
                          prefix + "considering " + who,
                          filter + " using cached result (0) for " + who,
                          prefix + "clearing cache entry for entity 7",
                      }));
}

class FilterResultCacheTrackingTest : public FilterResultCacheTest {
 protected:
  // Set in the constructor because SetUp, which loads the settings, runs before the test body;
  // setting it there would be too late.
  FilterResultCacheTrackingTest() { settings_ = {"track_filter_queries=true"}; }
};

TEST_F(FilterResultCacheTrackingTest, FalseAnswersAreCountedPerUriAndDumped) {
  veldrin::testing::LogFile log;
  const auto logs = Walker("logs");
  const auto rock = Walker("rock");
  // Reads the log afresh at every call and, unlike the test above, keeps the leading spaces, which
  // the last check counts.
  const auto bfsMessages = [&] {
    std::vector<std::string> messages;
    for (const auto& entry : log.Entries())
      if (entry.category == "simulation.pathfinder.bfs") messages.push_back(entry.message);
    return messages;
  };
  const std::string header =
      "--- filter result cache queries --------------------------------------------";
  const auto logsOnly = [](const std::shared_ptr<om::Entity>& entity) {
    return entity->GetUri() == "logs";
  };
  {
    const auto cache = std::make_shared<Cache>(0);
    // A second cache neither reads the key nor logs.
    const auto other = std::make_shared<Cache>(0);
    EXPECT_EQ(bfsMessages(),
              (std::vector<std::string>{"filter result cache query tracking is ON"}));
    cache->SetFilterFn("logs only", logsOnly);
    // The first query dumps at once (the clock is far past 5000 ms); a uri
    // with true answers only is not listed.
    cache->ConsiderEntity(logs);
    // The two messages are the "tracking is ON" line and the header. "logs" answered true, so no
    // row follows.
    EXPECT_EQ(bfsMessages().size(), 2u);
    EXPECT_EQ(bfsMessages().back(), header);
    // Within 5 s nothing more is dumped.
    cache->ConsiderEntity(rock);
    EXPECT_EQ(bfsMessages().size(), 2u);
  }
  // Forgets the counts and the time of the last dump, and lets the next cache read the key again.
  // So "rock" is dumped at once below with 1 item; with the earlier query kept it would be 2.
  detail::ResetFilterQueryTracking();
  const auto cache = std::make_shared<Cache>(0);
  cache->SetFilterFn("logs only", logsOnly);
  cache->ConsiderEntity(rock);
  const std::vector<std::string> messages = bfsMessages();
  // The log still holds the first part: ON and header from before the reset, then ON, header and
  // the row for "rock". Hence 5 messages, with the second header at index 3 and the row at index
  // 4.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[3], header);
  // Padded as every log column is: the spaces before the value.
  EXPECT_EQ(messages[4], std::string(76, ' ') + "rock : " + std::string(7, ' ') + "1 items : " +
                             std::string(7, ' ') + "0 needed? : " + std::string(30, '#'));
}

}  // namespace
}  // namespace veldrin::simulation
