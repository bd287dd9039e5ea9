/*
 * Lets terrain renderers run without GL by playing the part of the client around them. Services
 * hands out slots that store the renderer's callbacks in members, and the test fires them through
 * Frame and ShowDebugShapes or calls the stored function itself. Changes to the store wait in a
 * buffered tracer until Frame flushes it. The returned guards clear those members through a
 * captured pointer to the fixture, so renderers must be gone before the fixture is.
 */
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/renderer/renderer_services.h"
#include "core/config.h"
#include "core/system.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "game_engine/tests/facade_fixture.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "resources/resource_manager.h"

namespace veldrin::client::testing {

// The facade without GL, a client store with the render tracer on category
// 2, and the client's slots driven by hand.
class TerrainRendererTest : public game_engine::testing::FacadeTest {
 protected:
  // The game folder is configured first, ahead of anything that may need the resource manager, and
  // the object types are registered before the entity is allocated from the store.
  TerrainRendererTest() {
    UseGameFolderWithoutMods();
    om::RegisterObjectTypes(store_);
    store_.AddTracer(std::make_shared<dm::TracerSync>("client om"), 0);
    buffered_ = std::make_shared<dm::TracerBuffered>("client render", store_);
    store_.AddTracer(buffered_, 2);
    entity_ = store_.AllocObject<om::Entity>();
  }

  // Each slot holds one callback: a second subscriber replaces the first, and releasing either
  // guard empties the slot.
  RendererServices Services() {
    RendererServices services;
    services.onRenderFrameStart = [this](std::function<void()> callback) {
      ++frameSubscriptions_;
      frameStart_ = std::move(callback);
      return core::Guard([this] { frameStart_ = nullptr; });
    };
    services.onShowDebugShapesChanged = [this](std::function<void(int)> callback) {
      // Copied and not moved, because the callback may be called right away. A subscriber arriving
      // after ShowDebugShapes gets the current value at once; before the first call it gets
      // nothing.
      showDebugShapes_ = callback;
      if (hasShowDebugShapes_) callback(showDebugShapesValue_);
      return core::Guard([this] { showDebugShapes_ = nullptr; });
    };
    services.onScreenResize = [this](std::function<void(int, int)> callback) {
      screenResize_ = std::move(callback);
      return core::Guard([this] { screenResize_ = nullptr; });
    };
    services.registerRenderNodeEntity = [this](const std::shared_ptr<game_engine::RenderNode>& node,
                                               const std::shared_ptr<om::Entity>&) {
      registeredNode_ = node;
      return core::Guard([this] { registeredNode_.reset(); });
    };
    services.process = {&res::ResourceManager::GetInstance(), &engine_,
                        &game_engine::GeometryCreationUtils::GetInstance(), nullptr,
                        &core::System::GetInstance()};
    return services;
  }

  // A game folder with an empty mods folder, so that the resource manager
  // the renderer is handed can be made in a process that runs one case.
  static void UseGameFolderWithoutMods() {
    // The process id in the name keeps test programs running at the same time out of one another's
    // folder.
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("veldrin_terrain_root_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "mods");
    std::ofstream(root / "brindlemoor.json") << "{}";
    std::vector<std::string> args = {"brindlemoor", "root-dir=" + root.string()};
    std::vector<char*> argv;
    // The pointers refer into the strings of args, so args must not grow or go away before Load
    // returns.
    for (std::string& arg : args) argv.push_back(arg.data());
    core::Config::GetInstance().Load(int(argv.size()), argv.data());
  }

  // The client's fire-traces step, then its frame start.
  void Frame() {
    // Flushed first, so that the frame callback already sees the changes made since the last
    // frame.
    buffered_->Flush();
    if (frameStart_) {
      // A copy is called because the callback may drop its guard, which would clear the member
      // while it is still running.
      const auto callback = frameStart_;
      callback();
    }
  }
  void ShowDebugShapes(int value) {
    hasShowDebugShapes_ = true;
    showDebugShapesValue_ = value;
    if (showDebugShapes_) {
      const auto callback = showDebugShapes_;
      callback(value);
    }
  }

  // Declared ahead of the tracer and the entity, so it is destroyed after them.
  dm::Store store_{2, "game"};
  std::shared_ptr<dm::TracerBuffered> buffered_;
  std::shared_ptr<om::Entity> entity_;
  std::function<void()> frameStart_;
  int frameSubscriptions_ = 0;
  std::function<void(int)> showDebugShapes_;
  bool hasShowDebugShapes_ = false;
  int showDebugShapesValue_ = 0;
  std::function<void(int, int)> screenResize_;
  std::shared_ptr<game_engine::RenderNode> registeredNode_;
};

}  // namespace veldrin::client::testing
