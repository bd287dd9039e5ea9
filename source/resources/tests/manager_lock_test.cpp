// The manager's one lock: callbacks run outside it, so they may use the
// manager in every way, and threads share the manager safely.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "resources/animation.h"
#include "resources/tests/manager_fixture.h"

namespace veldrin::res {
namespace {

using test::ManagerTest;

const char kWalk[] =
    "{\"type\": \"animation\", \"frames\": [{\"b\": {\"pos\": [1, 2, 3], \"rot\": [1, 0, 0, 0]}},"
    " {\"b\": {\"pos\": [2, 2, 3], \"rot\": [1, 0, 0, 0]}}]}";

// Mod "m" with a document, an animation and a manifest to hotload; every
// document and the manifest hold "v": 1.
class ManagerCallbackTest : public ManagerTest {
 protected:
  void SetUp() override {
    WriteMod("m", "\"v\": 1, \"aliases\": {\"data\": \"file(data.json)\"}");
    WriteModFile("m", "data.json", "{\"v\": 1}");
    WriteModFile("m", "other.json", "{\"w\": 2}");
    WriteModFile("m", "walk.json", kWalk);
    WriteModFile("m", "hot/manifest.json",
                 "{\"mixintos\": {\"/m/other.json\": \"file(into.json)\"}}");
    WriteModFile("m", "hot/into.json", "{\"x\": 3}");
  }

  // Calls `inner` from inside the callback of each operation that takes
  // one, and gives what the callback then read from its own document.
  std::vector<int> ReadAfter(const std::function<void()>& inner) {
    std::vector<int> read;
    const auto callback = [&](const json::Node& node) {
      inner();
      read.push_back(node.Get<int>("v", -1));
    };
    Manager().LookupJson("m/data.json", callback);
    Manager().TryLookupJson("m:data", callback);
    Manager().LookupManifest("m", [&](const Manifest& manifest) { callback(manifest.node); });
    return read;
  }
};

TEST_F(ManagerCallbackTest, CallbacksMayUseTheManagerInEveryWay) {
  struct Case {
    const char* name;
    std::function<void()> inner;
  };
  const Case cases[] = {
      {"nested lookup", [&] { EXPECT_EQ(Json("m/other.json"), "{\"w\":2}"); }},
      {"paths", [&] { EXPECT_EQ(Manager().ConvertToCanonicalPath("m:data"), "m/data.json"); }},
      {"animation", [&] { EXPECT_NE(Manager().LookupAnimation("m/walk.json"), nullptr); }},
      {"empty the cache", [&] { Manager().ClearJsonCache(); }},
      {"apply a manifest", [&] { EXPECT_TRUE(Manager().ApplyManifest("m/hot/manifest.json")); }},
      {"module lists", [&] { EXPECT_EQ(Manager().GetModules().GetSize(), 1u); }},
      {"memory report",
       [&] {
         MemoryReport report;
         Manager().ComputeMemoryUsage(report);
         EXPECT_EQ(report.size(), 8u);
       }},
      // Frees the cached documents while the callbacks still read theirs.
      {"reset", [&] { Manager().Reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadAfter(c.inner), (std::vector<int>{1, 1, 1}));
  }
  // The manifest applied from a callback took effect, and the last reset
  // dropped it again.
  EXPECT_EQ(Json("m/other.json"), "{\"w\":2}");
  EXPECT_TRUE(Manager().ApplyManifest("m/hot/manifest.json"));
  EXPECT_EQ(Json("m/other.json"), "{\"w\":2,\"x\":3}");
}

TEST_F(ManagerCallbackTest, CallbackMayWaitForAnotherThreadThatUsesTheManager) {
  std::vector<std::thread> others;
  const auto waitForOtherThread = [&] {
    // Shared with the thread, which outlives this callback when it is late.
    auto found = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = found->get_future();
    others.emplace_back([this, found] { found->set_value(Json("m/other.json")); });
    // Were the lock still held, the other thread could only finish after
    // this callback gave up.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), "{\"w\":2}");
  };
  EXPECT_EQ(ReadAfter(waitForOtherThread), (std::vector<int>{1, 1, 1}));
  for (std::thread& other : others) other.join();
}

// Many documents with mixins and mixintos, looked up by several threads
// while another resets the manager and empties its cache.
class ManagerThreadsTest : public ManagerTest {
 protected:
  static constexpr int kFiles = 40;

  void SetUp() override {
    WriteMod("m", "\"aliases\": {\"base\": \"file(base.json)\"}");
    WriteModFile("m", "base.json", "{\"kind\": \"base\", \"list\": [0]}");
    WriteMod("patch", "\"mixintos\": {\"m:base\": \"file(into.json)\"}");
    WriteModFile("patch", "into.json", "{\"patched\": true}");
    settings_.modOrder = {"m", "patch"};
    for (int i = 0; i < kFiles; ++i) {
      const std::string mixin = i % 2 ? "m:base" : "file(base.json)";
      WriteModFile("m", Name(i),
                   "{\"mixins\": \"" + mixin + "\", \"i\": " + std::to_string(i) + ", \"list\": [" +
                       std::to_string(i) + "]}");
    }
    WriteModFile("m", "walk.json", kWalk);
  }

  static std::string Name(int i) { return "e" + std::to_string(i) + ".json"; }
};

TEST_F(ManagerThreadsTest, ThreadsLookingUpAtOnceSeeWhatOneThreadSees) {
  std::vector<std::string> expected;
  for (int i = 0; i < kFiles; ++i) expected.push_back(Json("m/" + Name(i)));
  ASSERT_EQ(expected[1],
            "{\"mixins\":\"m:base\",\"i\":1,\"list\":[0,1],\"kind\":\"base\",\"patched\":true}");
  const std::shared_ptr<Animation> walk = Manager().LookupAnimation("m/walk.json");
  ASSERT_NE(walk, nullptr);
  Manager().Reset();

  constexpr int kReaders = 4;
  constexpr int kEmptyings = 20;
  std::atomic<bool> emptied{false};
  std::vector<std::vector<std::string>> mismatches(kReaders);
  // What a reader finds wrong at one step of a round; "" when nothing.
  const auto check = [&](int reader, int round, int step) -> std::string {
    // Each reader walks the files in its own order.
    const int i = (step * (2 * reader + 1) + round) % kFiles;
    const std::string path = (i % 3 ? "/m/" : "m/") + Name(i);
    std::string text;
    try {
      Manager().LookupJson(path, [&](const json::Node& node) { text = node.Write(); });
      if (step % 10 == 0) {
        const std::shared_ptr<Animation> animation = Manager().LookupAnimation("m/walk.json");
        if (!animation || animation->GetDuration() != walk->GetDuration()) return "walk";
      }
    } catch (const std::exception& e) {
      return path + " threw: " + e.what();
    }
    return text == expected[i] ? "" : path + ": " + text;
  };
  std::vector<std::thread> threads;
  for (int reader = 0; reader < kReaders; ++reader) {
    threads.emplace_back([&, reader] {
      // At least one round, and on until the other thread is done.
      for (int round = 0; round == 0 || !emptied; ++round) {
        for (int step = 0; step < kFiles; ++step) {
          std::string wrong = check(reader, round, step);
          if (!wrong.empty()) mismatches[reader].push_back(std::move(wrong));
        }
      }
    });
  }
  // Resets and emptied caches only make the readers build again.
  threads.emplace_back([&] {
    for (int round = 0; round < kEmptyings; ++round) {
      if (round % 2) {
        Manager().ClearJsonCache();
      } else {
        Manager().Reset();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    emptied = true;
  });
  for (std::thread& thread : threads) thread.join();
  for (int reader = 0; reader < kReaders; ++reader) {
    EXPECT_EQ(mismatches[reader], std::vector<std::string>()) << "reader " << reader;
  }
}

}  // namespace
}  // namespace veldrin::res
