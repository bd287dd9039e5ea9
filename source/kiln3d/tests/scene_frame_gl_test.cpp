/*
 * Checks that one frame reset of the renderer empties the scene and grid query caches of two
 * scenes and leaves the scenes themselves in place.
 */
#include <gtest/gtest.h>

#include "kiln3d/engine_config.h"
#include "kiln3d/modules.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/tests/engine_fixture.h"

namespace Kiln3D::testing {
namespace {

class SceneFrameTest : public EngineTest {};

TEST_F(SceneFrameTest, TheRenderersFrameResetEmptiesEveryScenesQueryCaches) {
  // Switched on before the queries, so that their results can be cached.
  Modules::config().sceneQueryCache = true;
  SceneManager& scenes = Modules::sceneMan();
  scenes.addScene("second", 1);
  Frustum frustum;
  frustum.buildViewFrustum(Matrix4f(), 90.0f, 1.0f, 1.0f, 100.0f);
  // Both kinds of query run in both scenes, as each scene has its own two caches.
  for (int32_t id : {0, 1}) {
    scenes.getScene(id)->queryScene(frustum, 1, 1, true);
    scenes.getScene(id)->querySceneGrid(frustum, 1, true);
  }
  renderer().resetFrameCaches();
  for (int32_t id : {0, 1}) {
    EXPECT_EQ(scenes.getScene(id)->sceneQueryCache().usedCount(), 0);
    EXPECT_EQ(scenes.getScene(id)->gridQueryCache().usedCount(), 0);
  }
  EXPECT_EQ(scenes.sceneCount(), 2u);
}

}  // namespace
}  // namespace Kiln3D::testing
