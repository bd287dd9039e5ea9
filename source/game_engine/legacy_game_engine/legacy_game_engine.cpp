/*
 * Puts the game-engine interface on top of the k3d calls and the Kiln classes. Textures,
 * materials, geometry and fonts are made new on each call and handed to the caller, while scenes
 * are kept by name and the renderer is made once, on demand. GetRenderer has to run before
 * Initialize, which sets up scenes only on a renderer that already exists. Shutdown takes things
 * down in a fixed order around k3dReset. Engine errors travel the other way, converted from log
 * records and passed to the callback.
 */
#include "game_engine/legacy_game_engine/legacy_game_engine.h"

#include <locale>
#include <sstream>

#include "core/log.h"
#include "game_engine/assert_sites.h"
#include "game_engine/legacy_game_engine/engine_renderer.h"
#include "game_engine/legacy_game_engine/kiln_font.h"
#include "game_engine/legacy_game_engine/kiln_geometry.h"
#include "game_engine/legacy_game_engine/kiln_material.h"
#include "game_engine/legacy_game_engine/kiln_render_node.h"
#include "game_engine/legacy_game_engine/kiln_renderer.h"
#include "game_engine/legacy_game_engine/kiln_scene.h"
#include "game_engine/legacy_game_engine/kiln_texture.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/modules.h"

namespace veldrin::game_engine {
namespace {

struct StatLine {
  const char* label;
  int statId;
};

// GetRenderStats sends the lines in this order, sorted by label and not by id.
constexpr StatLine kStatLines[] = {
    {"Batches: ", 101}, {"LightPass: ", 104},  {"MaterialSwitch: ", 103},
    {"Objects: ", 102}, {"ShadowPass: ", 113}, {"Tris: ", 100},
};

}  // namespace

// The category is copied unconditionally; every other member is tested first, so one the engine
// left out stays unset in the result instead of becoming an empty string or a zero.
om::ErrorBrowser::Record ToErrorBrowserRecord(const Kiln3D::EngineLog::Record& record) {
  // Members in the order the engine's reports always had them.
  om::ErrorBrowser::Record converted;
  converted.SetCategory(static_cast<int>(record.category));
  if (record.summary) converted.SetSummary(*record.summary);
  if (record.filename) converted.SetFilename(*record.filename);
  if (record.fileContent) converted.SetFileContent(*record.fileContent);
  if (record.fileType) converted.SetFileType(*record.fileType);
  if (record.backtrace) converted.SetBacktrace(*record.backtrace);
  if (record.lineNumber) converted.SetLineNumber(*record.lineNumber);
  if (record.charOffset) converted.SetCharOffset(*record.charOffset);
  return converted;
}

LegacyGameEngine::LegacyGameEngine()
    : LegacyGameEngine([] { return std::make_shared<KilnRenderer>(); }) {}

LegacyGameEngine::LegacyGameEngine(RendererFactory makeRenderer)
    : _makeRenderer(std::move(makeRenderer)) {
  // The registered object is a member that refers back to this engine, so the destructor has to
  // withdraw it before the member goes away.
  GeometryCreationUtils::GetInstance().SetResourceFactory(&_utilityResources);
}

LegacyGameEngine::~LegacyGameEngine() {
  GeometryCreationUtils::GetInstance().SetResourceFactory(nullptr);
}

GpuCapabilities LegacyGameEngine::GetCapabilities() {
  // Starts as false so that a flag the call leaves unwritten reads as not supported.
  bool caps[3] = {false, false, false};
  k3dGetCapabilities(caps, nullptr);
  return GpuCapabilities{caps[0], caps[1], caps[2]};
}

void LegacyGameEngine::Initialize() {
  LOG(game_engine, 5) << "initializing legacy game engine";
  ASSERT_SITE(_renderer, kEngineRenderer);
  // Emptied before SetupScenes, so that a GetScene from here on makes a new scene and doesn't
  // return one from an earlier run.
  _scenes.clear();
  if (_renderer) _renderer->SetupScenes();
  KilnRenderNode::Initialize();
}

void LegacyGameEngine::Shutdown() {
  LOG(game_engine, 5) << "shutting down legacy game engine";
  GeometryCreationUtils::GetInstance().ClearCaches();
  KilnRenderNode::Shutdown();
  if (_renderer) _renderer->Shutdown();
  // This drops only the map's own references; a scene that someone else still holds outlives it.
  _scenes.clear();
  k3dReset();
  KilnRenderNode::ForgetNodes();
}

void LegacyGameEngine::SetErrorCallback(ErrorCallback callback) {
  Kiln3D::EngineLog* log = Kiln3D::Modules::logIfCreated();
  if (!log) return;
  // An empty callback has to clear the hook here: once wrapped in the lambda below it would look
  // like a set one and fail when called. Without a log, the callback is dropped and not kept for
  // later.
  if (!callback) {
    log->setRecordCallback(nullptr);
    return;
  }
  log->setRecordCallback([callback = std::move(callback)](const Kiln3D::EngineLog::Record& record) {
    callback(ToErrorBrowserRecord(record));
  });
}

// Null, or a node that isn't a KilnRenderNode, gives null.
std::shared_ptr<RenderNode> LegacyGameEngine::GetUnparentedRoot(std::shared_ptr<RenderNode> node) {
  auto kilnNode = std::dynamic_pointer_cast<KilnRenderNode>(node);
  if (!kilnNode) return nullptr;
  return KilnRenderNode::GetUnparentedRoot(kilnNode);
}

std::shared_ptr<Texture> LegacyGameEngine::CreateTexture(const char* name, int width, int height,
                                                         int format, int flags) {
  return std::make_shared<KilnTexture>(name, width, height, format, flags);
}

std::shared_ptr<Material> LegacyGameEngine::CreateMaterial(const char* name) {
  return std::make_shared<KilnMaterial>(name);
}

std::shared_ptr<Geometry> LegacyGameEngine::CreateGeometry(const csg::CsgVoxelVertex* vertices,
                                                           const uint32_t* indices,
                                                           const GeometryInfo& info) {
  return std::make_shared<KilnGeometry>(vertices, indices, info);
}

std::shared_ptr<Font> LegacyGameEngine::CreateFont(const char* name) {
  return std::make_shared<KilnFont>(name);
}

// The same name returns the same scene until Initialize or Shutdown empties the map. A null name
// and an empty one share one entry.
std::shared_ptr<Scene> LegacyGameEngine::GetScene(const char* name) {
  const std::string key = name ? name : "";
  auto entry = _scenes.find(key);
  if (entry != _scenes.end()) return entry->second;
  auto scene = std::make_shared<KilnScene>(key.c_str());
  _scenes.emplace(key, scene);
  return scene;
}

std::shared_ptr<Renderer> LegacyGameEngine::GetRenderer() {
  if (!_renderer && _makeRenderer) {
    // Stored before its Initialize runs, so a GetRenderer call made from in there gets this object
    // and doesn't make a second one. If the factory returns null, the next call tries again.
    _renderer = _makeRenderer();
    if (_renderer) _renderer->Initialize();
  }
  return _renderer;
}

void LegacyGameEngine::GetRenderStats(StatsSink sink) {
  for (const StatLine& line : kStatLines) {
    std::ostringstream text;
    // The classic locale keeps digit grouping out of the numbers: 12345 stays "12345" whatever the
    // global locale is.
    text.imbue(std::locale::classic());
    text << line.label << k3dGetStat(line.statId, false);
    sink(text.str());
  }
}

}  // namespace veldrin::game_engine
