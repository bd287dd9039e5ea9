/*
 * Checks how Cursors picks the pointer to show, without a window or real files. FakeSource serves
 * cursor files from a map, FakePlatform hands out unique handles and records what is applied, and
 * FakeBrowser says which points the interface covers. Tests change the stack of cursors or the
 * browser's wish, then call UpdateCursor and compare the current handle, so identity and call
 * counts stand in for what a user would see.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/ui/cursor_file.h"
#include "client/ui/cursors.h"
#include "client/ui/tests/cursor_bytes.h"
#include "client/ui/tests/fake_browser.h"

namespace veldrin::client {
namespace {

// A white 2 by 2 picture. The hot spot must stay inside it, so hotX can be 0 or 1.
std::string GoodCursor(int hotX) {
  return testing::CursorFile(
      {{2, 2, hotX, 0, testing::Bitmap32(2, 2, std::vector<uint32_t>(4, 0xFFFFFFFF))}});
}

// Cursors are counted, never shown: a handle is any unique address.
class FakePlatform : public CursorPlatform {
 public:
  // The address of a fresh int serves as the handle, unique as long as it lives. The deleter uses
  // this platform, so the platform must outlive the cursors it made.
  Cursor Create(const CursorImage& image) override {
    ++created;
    auto* handle = reinterpret_cast<GLFWcursor*>(new int(image.hotX));
    return Cursor(handle, [this](GLFWcursor* cursor) {
      ++destroyed;
      delete reinterpret_cast<int*>(cursor);
    });
  }
  void Apply(GLFWcursor* cursor) override { applied.push_back(cursor); }

  int created = 0, destroyed = 0;
  std::vector<GLFWcursor*> applied;
};

class FakeSource : public CursorSource {
 public:
  // Adds ".cur" to a uri without a dot, so "a" and "a.cur" name the same file. The uri "missing"
  // plays a path that cannot be resolved and throws.
  std::string Canonical(const std::string& uri) override {
    if (uri == "missing") throw std::runtime_error("cannot resolve missing");
    return uri.find('.') == std::string::npos ? uri + ".cur" : uri;
  }
  std::string Read(const std::string& path) override {
    ++reads;
    return files.at(path);
  }
  std::map<std::string, std::string> files = {{"a.cur", GoodCursor(0)},
                                              {"b.cur", GoodCursor(1)},
                                              {"brindlemoor:cursors:hover.cur", GoodCursor(0)},
                                              {"brindlemoor:cursors:default.cur", GoodCursor(1)},
                                              {"broken.cur", "not a cursor"}};
  int reads = 0;
};

class CursorsTest : public ::testing::Test {
 protected:
  // The default point lies outside the area x < 100 that one test gives to the interface.
  GLFWcursor* Shown(std::pair<int, int> mouse = {500, 500}) {
    cursors_.UpdateCursor(mouse);
    return cursors_.GetCurrentCursor();
  }

  testing::FakeBrowser browser_;
  FakePlatform platform_;
  FakeSource source_;
  // Declared last and so destroyed first, while the platform its cursors' deleters refer to is
  // still there.
  Cursors cursors_{browser_, platform_, source_};
};

TEST_F(CursorsTest, AFileLoadsOnceAndTheNewestEntryShows) {
  const int first = cursors_.SetCursor("a");
  const int second = cursors_.SetCursor("a");
  EXPECT_NE(first, second);
  EXPECT_EQ(source_.reads, 1);
  EXPECT_EQ(platform_.created, 1);
  GLFWcursor* a = Shown();
  ASSERT_NE(a, nullptr);
  cursors_.SetCursor("b");
  EXPECT_NE(Shown(), a);
  // Ids are handed out one after another, so second + 1 is the entry of "b". The unknown id 999
  // below is ignored.
  cursors_.RemoveCursor(second + 1);
  cursors_.RemoveCursor(first);
  cursors_.RemoveCursor(999);
  // The changes are a, b and a again, which makes the three applied cursors counted below.
  EXPECT_EQ(Shown(), a) << "the second entry of a is left";
  // Applied only when the wanted cursor changes.
  EXPECT_EQ(platform_.applied.size(), 3u);
}

TEST_F(CursorsTest, WithAnEmptyStackTheHoverCursorShowsOnlyWhenAsked) {
  cursors_.LoadDefaultCursors();
  GLFWcursor* fallback = Shown();
  ASSERT_NE(fallback, nullptr);
  cursors_.SetShowHoverCursor(true);
  GLFWcursor* hover = Shown();
  EXPECT_NE(hover, fallback);
  cursors_.SetShowHoverCursor(false);
  EXPECT_EQ(Shown(), fallback);
}

TEST_F(CursorsTest, OverTheInterfaceTheBrowsersCursorOrElseTheDefault) {
  cursors_.LoadDefaultCursors();
  cursors_.SetCursor("a");
  GLFWcursor* a = Shown();
  browser_.covers = [](int x, int) { return x < 100; };
  EXPECT_NE(Shown({10, 10}), a);
  GLFWcursor* fallback = cursors_.GetCurrentCursor();
  EXPECT_NE(fallback, nullptr);
  // Any non-null address unlike the other handles will do, as FakePlatform only records what it is
  // given.
  auto* browserCursor = reinterpret_cast<GLFWcursor*>(&browser_);
  cursors_.OnBrowserCursorChanged(browserCursor);
  EXPECT_EQ(Shown({10, 10}), browserCursor);
  EXPECT_EQ(Shown({200, 10}), a);
  cursors_.OnBrowserCursorChanged(nullptr);
  EXPECT_EQ(Shown({10, 10}), fallback);
}

TEST_F(CursorsTest, AnUnloadableFileHidesTheCursorAndIsRetried) {
  cursors_.LoadDefaultCursors();
  EXPECT_NE(Shown(), nullptr);
  // An undecodable file still gets an id and an entry on the stack; that entry hides the pointer
  // instead of falling through to the one beneath.
  const int id = cursors_.SetCursor("broken");
  EXPECT_EQ(Shown(), nullptr);
  EXPECT_EQ(platform_.applied.back(), nullptr);
  cursors_.SetCursor("broken");
  EXPECT_EQ(source_.reads, 4) << "two defaults, then each failed load reads again";
  cursors_.RemoveCursor(id);
  // Unlike a broken file, a uri that cannot be resolved throws out of SetCursor.
  EXPECT_THROW(cursors_.SetCursor("missing"), std::runtime_error);
  EXPECT_EQ(Shown(), nullptr) << "the second broken entry is still on top";
}

TEST(CursorsLifetime, TheLastOwnerDestroysTheCursor) {
  testing::FakeBrowser browser;
  FakePlatform platform;
  FakeSource source;
  {
    Cursors cursors(browser, platform, source);
    const int id = cursors.SetCursor("a");
    cursors.RemoveCursor(id);
    // Removing the stack entry does not free the cursor; leaving the scope ends the cache and with
    // it the last owner.
    EXPECT_EQ(platform.destroyed, 0) << "the cache still holds it";
  }
  EXPECT_EQ(platform.created, 1);
  EXPECT_EQ(platform.destroyed, 1);
}

}  // namespace
}  // namespace veldrin::client
