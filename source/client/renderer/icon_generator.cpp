/*
 * Renders entities to icon files and remembers the paths of those that succeeded. GenerateIcon
 * answers from that cache or queues a Task, which works in stages: PreRender builds the subject,
 * light and camera, PostRender removes the subject and light, and OnImage crops, encodes and
 * writes the picture. A failure in PreRender is only noted in _failed; OnImage then reports it
 * through the callback.
 */
#include "client/renderer/icon_generator.h"

#include <cmath>
#include <exception>
#include <filesystem>

#include "client/renderer/icon_image.h"
#include "core/atomic_file.h"
#include "core/log.h"
#include "csg/cube.h"
#include "csg/quaternion.h"
#include "game_engine/camera.h"
#include "game_engine/light.h"
#include "game_engine/render_node.h"
#include "game_engine/renderer.h"
#include "lib/json/node.h"
#include "resources/resource_manager.h"

namespace veldrin::client {

namespace {

constexpr const char* kSettingsPath = "entity_data.brindlemoor:portrait.portrait_types.icon";

// These defaults apply when an entity has no icon settings. ReadSettings repeats those for the
// distance and field of view as literals, so change both together.
struct IconSettings {
  std::string animation;
  int animationTimeMs = 0;
  csg::Point3 center = csg::Point3(0, 0, 0);
  csg::Point3 rotation = csg::Point3(0, 60, 30);
  float extraDistance = 0;
  float fov = 25;
};

// Falls back axis by axis: a rotation that gives only y as 90 becomes (0, 90, 30).
csg::Point3 ReadPoint(const json::Node& node, const csg::Point3& fallback) {
  return csg::Point3(node.Get<float>("x", float(fallback.x)),
                     node.Get<float>("y", float(fallback.y)),
                     node.Get<float>("z", float(fallback.z)));
}

IconSettings ReadSettings(const json::Node& entity) {
  IconSettings settings;
  const auto found = entity.FindPath(kSettingsPath);
  if (found == entity.end() || found->GetType() != json::JSON_NODE) return settings;
  const json::Node& icon = *found;
  settings.animation = icon.Get<std::string>("animation", "");
  settings.animationTimeMs = icon.Get<int>("animation_time_ms", 0);
  if (const json::Node* center = icon.FindMember("center"))
    settings.center = ReadPoint(*center, settings.center);
  if (const json::Node* rotation = icon.FindMember("rotation"))
    settings.rotation = ReadPoint(*rotation, settings.rotation);
  settings.extraDistance = icon.Get<float>("extra_distance", 0.0f);
  settings.fov = icon.Get<float>("fov", 25.0f);
  return settings;
}

// The settings' animation, else the idle ones; else unposed.
void Pose(IconSubject& subject, const std::string& animation, int timeMs) {
  // The first name the subject has wins. The time is used for whichever that is, so a time meant
  // for a missing animation also applies to the idle one.
  for (const std::string& name :
       {animation, std::string("idle_breathe.json"), std::string("idle.json")}) {
    if (!name.empty() && subject.HasAnimation(name)) {
      subject.ApplyCustomPose(name, timeMs);
      return;
    }
  }
}

}  // namespace

IconGenerator::IconGenerator(game_engine::Renderer& renderer, res::ResourceManager& resources,
                             std::filesystem::path dataDirectory, IconSubjectFactory subjects)
    : _renderer(renderer),
      _resources(resources),
      _dataDirectory(std::move(dataDirectory)),
      _subjects(std::move(subjects)) {}

// A cached icon calls back before this returns, a new one only when its task is done. Requests for
// the same uri made before the first finishes each queue their own task.
void IconGenerator::GenerateIcon(const std::string& uri, Callback callback) {
  const auto cached = _generatedIcons.find(uri);
  if (cached != _generatedIcons.end()) {
    callback(cached->second, true);
    return;
  }
  _renderer.QueueStagedRenderTask(
      Task::Create(*this, uri, [this, uri, callback](const std::string& path, bool ok) {
        // Failures are not cached, so a later request tries again. The lambda uses the generator,
        // which must therefore outlive its queued tasks.
        if (ok) _generatedIcons[uri] = path;
        callback(path, ok);
      }));
}

std::shared_ptr<IconGenerator::Task> IconGenerator::Task::Create(IconGenerator& generator,
                                                                 const std::string& uri,
                                                                 Callback callback) {
  return std::shared_ptr<Task>(new Task(generator, uri, std::move(callback)));
}

IconGenerator::Task::Task(IconGenerator& generator, const std::string& uri, Callback callback)
    : _generator(generator), _uri(uri), _callback(std::move(callback)) {}

csg::Point<int, 2> IconGenerator::Task::GetSize() const {
  return csg::Point<int, 2>(kIconRenderSize, kIconRenderSize);
}

void IconGenerator::Task::PreRender(std::shared_ptr<game_engine::RenderNode> root,
                                    std::shared_ptr<game_engine::Camera> camera) {
  json::Node entityJson;
  try {
    // The document is copied out because the settings are read after the look-up has returned.
    _generator._resources.LookupJson(
        _uri, [&entityJson](const json::Node& document) { entityJson = document; });
  } catch (const std::exception&) {
    _failed = true;
    return;
  }
  const IconSettings settings = ReadSettings(entityJson);
  _subject = _generator._subjects ? _generator._subjects(_uri, root) : nullptr;
  if (!_subject || !_subject->GetNode()) {
    _failed = true;
    return;
  }
  Pose(*_subject, settings.animation, settings.animationTimeMs);

  _light = root->AddDirectionalLight("fake sun");
  _light->SetRadius2(10000);
  _light->SetFov(360);
  _light->SetShadowMapCount(4);
  _light->SetShadowSplitLambda(0.95f);
  _light->SetShadowMapBias(0.001f);
  _light->SetColor(csg::Point3(0.4, 0.4, 0.4));
  _light->SetAmbientColor(csg::Point3(0.5, 0.5, 0.5));
  _light->SetTransform(0, 0, 0, -60, 210, 0, 1, 1, 1);

  const csg::Cube3 box = _subject->GetNode()->GetAABB();
  // The configured centre is an offset from the middle of the box: a box from (0, 0, 0) to (2, 4,
  // 4) with no offset gives the target (1, 2, 2) and a diagonal of 6.
  const csg::Point3 target = settings.center + (box.min + box.max) / 2;
  const float diagonal = float((box.max - box.min).Length());
  // An empty or unbounded box cannot be framed.
  if (!(diagonal <= 1048576.0f)) {
    // A NaN diagonal ends up here too, because the comparison is false for NaN and the test
    // negates it.
    _failed = true;
    return;
  }
  // A diagonal of 6 gives a distance of 13. The floor of 2.5 matters for tiny subjects, such as a
  // diagonal of 0.5 that would give 2, and for a negative extra distance.
  float distance = 2.0f * diagonal + 1.0f + settings.extraDistance;
  if (distance < 2.5f) distance = 2.5f;
  constexpr float kPi = 3.1415927f;
  const csg::Point3 radians(float(settings.rotation.x) * kPi / 180,
                            float(settings.rotation.y) * kPi / 180,
                            float(settings.rotation.z) * kPi / 180);
  // The camera starts out on the x axis at that distance and is swung round the target by the
  // configured angles.
  const csg::Point3 offset = csg::Quaternion(radians).rotate(csg::Point3(distance, 0, 0));

  camera->SetIsOrthographic(false);
  camera->SetPosition(target + offset);
  camera->LookAt(target);
  camera->SetFov(settings.fov);

  // The bounds start inside out, so that the corners projected below pull them to their real
  // extent.
  csg::Point2 screenMin(kIconRenderSize, kIconRenderSize);
  csg::Point2 screenMax(0, 0);
  for (int corner = 0; corner < 8; ++corner) {
    // Each bit of the index picks the minimum or maximum of one axis: corner 5 is max x, min y,
    // max z.
    const csg::Point3 world((corner & 1) ? box.max.x : box.min.x,
                            (corner & 2) ? box.max.y : box.min.y,
                            (corner & 4) ? box.max.z : box.min.z);
    const csg::Point2 screen = camera->WorldToScreen(world);
    screenMin.x = std::min(screenMin.x, screen.x);
    screenMin.y = std::min(screenMin.y, screen.y);
    screenMax.x = std::max(screenMax.x, screen.x);
    screenMax.y = std::max(screenMax.y, screen.y);
  }
  // In perspective the middle of the projected box need not be where its world centre lands, so
  // the camera turns to the middle of the screen bounds: (100, 200) to (300, 500) gives (200,
  // 350).
  camera->RotateToCenterOnScreenCoord((screenMin + screenMax) / 2);
}

void IconGenerator::Task::PostRender(std::shared_ptr<game_engine::RenderNode>,
                                     std::shared_ptr<game_engine::Camera>) {
  // Either may be unset when PreRender gave up early.
  if (_light) _light->Destroy();
  if (_subject) _subject->Destroy();
}

void IconGenerator::Task::Finish(const std::string& path, bool ok) {
  if (_callback) _callback(path, ok);
}

void IconGenerator::Task::OnImage(const std::string& image) {
  // Four bytes per pixel; an image of any other size is rejected before CropIcon reads it.
  const size_t expected = size_t(kIconRenderSize) * kIconRenderSize * 4;
  if (image.empty() || _failed || image.size() != expected) {
    Finish("", false);
    return;
  }
  std::string square;
  const int side = CropIcon(image, square);
  std::string png;
  // A side below 2 makes no picture.
  const std::string relative = GetIconPath(_uri);
  if (side < 2 || relative.empty() || !EncodeIconPng(square, side, png)) {
    Finish("", false);
    return;
  }
  // The relative path is treated as UTF-8, whatever the platform's narrow encoding. Only this
  // relative form is reported and cached, not the full path.
  const std::filesystem::path full = _generator._dataDirectory / std::filesystem::u8path(relative);
  try {
    // The folder has to exist before the file is written. An exception from either step becomes a
    // failed callback, so it does not escape into the renderer.
    std::filesystem::create_directories(full.parent_path());
    core::ReplaceFileContents(full, png);
  } catch (const std::exception& e) {
    LOG(lua.code, 1) << "failed to create " << full.string() << ": " << e.what();
    Finish("", false);
    return;
  }
  Finish(relative, true);
}

}  // namespace veldrin::client
