// Icon requests: the queue, the cache, failures and the file written.
#include "client/renderer/icon_generator.h"

#include <png.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "client/renderer/icon_image.h"
#include "client/renderer/tests/terrain_fixture.h"
#include "core/system.h"
#include "resources/resource_manager.h"

namespace veldrin::client {
namespace {

// Keeps the tasks instead of running them, so a test decides which one gets its image, and when.
class QueueingRenderer : public game_engine::testing::RecordingRenderer {
 public:
  void QueueStagedRenderTask(std::shared_ptr<game_engine::StagedRenderTask> task) override {
    tasks.push_back(std::move(task));
  }
  std::vector<std::shared_ptr<game_engine::StagedRenderTask>> tasks;
};

struct Answer {
  std::string path;
  bool ok;
};

class IconGeneratorTest : public testing::TerrainRendererTest {
 protected:
  IconGenerator::Callback Record() {
    return [this](const std::string& path, bool ok) { answers_.push_back({path, ok}); };
  }
  // A render with a 40 x 20 block of opaque pixels.
  static std::string Picture() {
    // Four bytes per pixel, all zero and so transparent. The loops set only the byte at offset 3,
    // the alpha, and leave the colour black.
    std::string pixels(size_t(kIconRenderSize) * kIconRenderSize * 4, '\0');
    for (int y = 100; y < 120; ++y)
      for (int x = 90; x < 130; ++x) pixels[(size_t(y) * kIconRenderSize + x) * 4 + 3] = char(255);
    return pixels;
  }

  QueueingRenderer queue_;
  // The staging callback notes the uri and supplies no subject. It uses staged_, which is declared
  // later, so it may only run once the fixture is fully constructed.
  IconGenerator generator_{
      queue_, res::ResourceManager::GetInstance(), core::System::GetInstance().GetTempDirectory(),
      [this](const std::string& uri,
             const std::shared_ptr<game_engine::RenderNode>&) -> std::unique_ptr<IconSubject> {
        staged_.push_back(uri);
        return nullptr;
      }};
  std::vector<Answer> answers_;
  std::vector<std::string> staged_;
};

TEST_F(IconGeneratorTest, AWrittenIconIsAnsweredFromTheCacheAfterwards) {
  generator_.GenerateIcon("icon_test:b/c", Record());
  generator_.GenerateIcon("icon_test:b/c", Record());
  ASSERT_EQ(queue_.tasks.size(), 2u);  // requests in flight are not merged
  EXPECT_EQ(queue_.tasks[0]->GetSize(), (csg::Point<int, 2>(256, 256)));
  EXPECT_EQ(queue_.tasks[0]->GetFormat(), game_engine::StagedRenderTask::RAW_PIXELS);

  // Only the first task gets its image, so the second request stays unanswered and the count below
  // is 1.
  queue_.tasks[0]->OnImage(Picture());
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_TRUE(answers_[0].ok);
  EXPECT_EQ(answers_[0].path, "saved_objects/generated_icons/icon_test.b.c.png");
  // The answered path is relative to the temp directory given to the generator.
  const auto file = core::System::GetInstance().GetTempDirectory() / answers_[0].path;
  std::ifstream in(file, std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  png_image image{};
  // libpng's simplified API needs the version set in an otherwise zeroed struct before reading
  // begins.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
  // The 40 x 20 block is cropped to a square on its longer side, hence 40 in both directions.
  EXPECT_EQ(image.width, 40u);
  EXPECT_EQ(image.height, 40u);
  // Only the header was read, so the state that libpng allocated must be released by hand.
  png_image_free(&image);

  // The answer arrives during this call and the queue stays at two tasks, which shows that nothing
  // is rendered again.
  generator_.GenerateIcon("icon_test:b/c", Record());
  ASSERT_EQ(answers_.size(), 2u);
  EXPECT_EQ(answers_[1].path, answers_[0].path);
  EXPECT_TRUE(answers_[1].ok);
  EXPECT_EQ(queue_.tasks.size(), 2u);
  std::filesystem::remove(file);
}

TEST_F(IconGeneratorTest, FailuresAnswerEmptyAndAreTriedAgain) {
  const auto root = Root();
  const auto camera = root->AddCamera("icon camera");
  const struct {
    const char* name;
    const char* uri;
    bool preRender;
    std::string image;
  } kCases[] = {
      {"an unknown uri", "icon_test:nowhere", true, Picture()},
      {"nothing read back", "icon_test:b/c", false, ""},
      {"a picture of one pixel", "icon_test:b/c", false,
       [] {
         std::string pixels(size_t(kIconRenderSize) * kIconRenderSize * 4, '\0');
         // A single opaque pixel gives a crop with a side of 0, which cannot be encoded as a PNG.
         pixels[3] = char(255);
         return pixels;
       }()},
      {"a short picture", "icon_test:b/c", false, std::string(16, '\xff')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Starting each case empty makes index 0 its own entry and drops the previous case's retry
    // task, which never gets an image.
    answers_.clear();
    queue_.tasks.clear();
    generator_.GenerateIcon(c.uri, Record());
    ASSERT_EQ(queue_.tasks.size(), 1u);
    // The unknown uri is paired with a good picture, so its failure has to come from the lookup in
    // PreRender and not from the image.
    if (c.preRender) {
      queue_.tasks[0]->PreRender(root, camera);
      queue_.tasks[0]->PostRender(root, camera);
    }
    queue_.tasks[0]->OnImage(c.image);
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_EQ(answers_[0].path, "");
    EXPECT_FALSE(answers_[0].ok);
    generator_.GenerateIcon(c.uri, Record());
    // A second task shows that the failure was not cached. Three cases also share one uri, so a
    // remembered failure would leave the later ones without a task.
    EXPECT_EQ(queue_.tasks.size(), 2u);
  }
  // The lookup failed before anything was staged.
  EXPECT_TRUE(staged_.empty());
}

}  // namespace
}  // namespace veldrin::client
