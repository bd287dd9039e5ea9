// The counts of component lookups by name: the switch is read once per
// process, so each case runs in a child process of its own.
#include "om/component_requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "dm/store.h"
#include "om/components/mob.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"

namespace veldrin::om {
namespace {

void OnThreadNamed(const char* name, const std::function<void()>& work) {
  std::thread([&] {
    log::SetCurrentThreadName(name);
    work();
  }).join();
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Lookups on the server and on the client, then client lookups: one past a
// second, one 50 ms later, one past a second again. Returns the lines of
// the reports that reach the log.
std::vector<std::string> ReportsOfLookups(bool counting) {
  core::Config::GetInstance().Set("count_get_component_requests", counting);
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.om.entity, 1);
  dm::Store store(1, "game");
  RegisterObjectTypes(store);
  const std::shared_ptr<Entity> entity = store.AllocObject<Entity>();
  OnThreadNamed("server", [&] {
    entity->AddComponent("mob");
    for (int i = 0; i < 5; ++i) entity->GetComponent("mob");
  });
  OnThreadNamed("client", [&] {
    entity->GetComponent("mob");
    entity->GetComponent("mob");
    entity->GetComponent("terrain");
    // Answered from the cache: not a lookup by name.
    entity->GetComponent<Mob>();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    entity->GetComponent("terrain");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    entity->GetComponent("mob");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    entity->GetComponent("terrain");
  });

  std::vector<std::string> reports;
  for (const std::string& message : log.Messages()) {
    for (const char* end : {"get component running totals...", " : mob", " : terrain"}) {
      if (EndsWith(message, end)) reports.push_back(message);
    }
  }
  return reports;
}

// Exits 0 when the report lines end as `expected`, else writes them and
// exits 1.
void ExpectReports(bool counting, const std::vector<std::string>& expected) {
  const std::vector<std::string> reports = ReportsOfLookups(counting);
  bool same = reports.size() == expected.size();
  for (size_t i = 0; same && i < reports.size(); ++i) same = EndsWith(reports[i], expected[i]);
  if (!same) {
    for (const std::string& report : reports) std::fprintf(stderr, "%s\n", report.c_str());
  }
  std::exit(same ? 0 : 1);
}

TEST(ComponentRequests, ClientLookupsByNameAreReportedOnceASecondAndOnlyWhenAsked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The server's lookups and the cached typed one are not counted; the
  // lookup 50 ms after a report makes none.
  EXPECT_EXIT(ExpectReports(true, {"get component running totals...", "2 : mob", "2 : terrain",
                                   "get component running totals...", "3 : mob", "3 : terrain"}),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ExpectReports(false, {}), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace veldrin::om
