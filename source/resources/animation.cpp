/*
 * Converts parsed animation documents into a compact little-endian block and poses bones from such
 * blocks. JsonToBinary writes the header, the bone names and the pose records, already turned into
 * the engine's axes; an Animation owns one block and reads it in place. MoveNodes turns a time
 * into a fraction of the length, and Evaluate finds the two frames around it, interpolates each
 * bone and hands it to the callback. A change to the layout has to be made in the writer, in
 * IsValid and in the readers together.
 */
#include "resources/animation.h"

#include <cmath>
#include <cstring>
#include <iomanip>
#include <ostream>

#include "core/assert.h"
#include "core/log.h"
#include "core/timeline_counter_guard.h"
#include "csg/quaternion.h"
#include "csg/transform.h"
#include "lib/json/node.h"

namespace veldrin::res {
namespace {

constexpr uint32_t kHeaderSize = 48;
constexpr uint32_t kVersion = 65538;
constexpr uint32_t kFramesPerSecond = 30;
// Ten floats of four bytes: position at byte 0, orientation as w, x, y, z at 12, scale at 28.
// AppendRecord writes this order and the pose lambda in Evaluate reads it back.
constexpr size_t kRecordSize = 40;
constexpr int kBoneCountWord = 2;
constexpr int kFrameCountWord = 3;
constexpr int kDataOffsetWord = 5;
constexpr float kMillisecondsPerFrame = 33.333332f;

// Lowest byte first whatever the host's byte order, so 48 is stored as 48, 0, 0, 0.
void AppendWord(std::string& out, uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<char>(word >> shift & 0xff));
}

void AppendFloat(std::string& out, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  AppendWord(out, bits);
}

void AppendDouble(std::string& out, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  AppendWord(out, static_cast<uint32_t>(bits));
  AppendWord(out, static_cast<uint32_t>(bits >> 32));
}

uint32_t ReadWord(const char* at) {
  const auto* b = reinterpret_cast<const unsigned char*>(at);
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

float ReadFloat(const char* at) {
  const uint32_t bits = ReadWord(at);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double ReadDouble(const char* at) {
  const uint64_t bits = ReadWord(at) | static_cast<uint64_t>(ReadWord(at + 4)) << 32;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

csg::Point<double, 3> ReadVector(const json::Node& array) {
  return csg::Point<double, 3>(array.Get<double>(0u), array.Get<double>(1u), array.Get<double>(2u));
}

// Turns the authoring tool's axes into the engine's: (x, y, z) becomes
// (-x, -z, -y). The angles are single-precision on purpose.
const csg::Quaternion& ConversionRotation() {
  // Built once, on the first call. The right-hand factor acts first: the quarter turn about x
  // takes (1, 2, 3) to (1, 3, -2), then the half turn about z gives (-1, -3, -2).
  static const csg::Quaternion rotation = [] {
    const float pi = 3.14159274f;
    const float aboutX = pi * -0.5f;
    const float aboutZ = pi;
    return csg::Quaternion(csg::Point<double, 3>(0, 0, 1), static_cast<double>(aboutZ)) *
           csg::Quaternion(csg::Point<double, 3>(1, 0, 0), static_cast<double>(aboutX));
  }();
  return rotation;
}

void AppendRecord(std::string& out, const json::Node& bone) {
  const csg::Quaternion& turn = ConversionRotation();
  const csg::Point<double, 3> position = turn.rotate(ReadVector(bone.Get<json::Node>("pos")));

  csg::Point<double, 3> scale(1, 1, 1);
  if (bone.FindPath("sca") != bone.end()) scale = ReadVector(bone.Get<json::Node>("sca"));
  scale = turn.rotate(scale);
  // Turning a scale swaps y and z but also negates the values; a size has no direction, so the
  // signs are dropped: (1, 2, 3) becomes (-1, -3, -2), then (1, 3, 2).
  scale = csg::Point<double, 3>(std::fabs(scale.x), std::fabs(scale.y), std::fabs(scale.z));

  const json::Node rot = bone.Get<json::Node>("rot");
  const csg::Quaternion authored(rot.Get<double>(0u), rot.Get<double>(1u), rot.Get<double>(2u),
                                 rot.Get<double>(3u));
  csg::Point<double, 3> axis;
  double angle = 0;
  authored.get_axis_angle(axis, angle);
  // Turning the axis and keeping the angle expresses the same rotation in the engine's axes.
  const csg::Quaternion orientation(turn.rotate(axis), angle);

  for (double value : {position.x, position.y, position.z, orientation.w, orientation.x,
                       orientation.y, orientation.z, scale.x, scale.y, scale.z}) {
    AppendFloat(out, static_cast<float>(value));
  }
}

}  // namespace

// The base pointer and the length are taken from the member, after the parameter has been moved
// into it; this relies on _data being declared before them.
Animation::Animation(std::string data, std::string name)
    : _data(std::move(data)),
      _base(_data.data()),
      _len(static_cast<int32_t>(_data.size())),
      _name(std::move(name)) {}

// Does no bounds check: callers first make sure that the block holds the 48 header bytes.
uint32_t Animation::HeaderWord(int index) const { return ReadWord(_base + 4 * index); }

bool Animation::IsValid() const {
  if (_data.size() < kHeaderSize || _data.size() > INT32_MAX) return false;
  if (HeaderWord(0) != kHeaderSize || HeaderWord(1) != kVersion) return false;
  const uint64_t bones = HeaderWord(kBoneCountWord);
  const uint64_t frames = HeaderWord(kFrameCountWord);
  if (frames == 0) return false;
  // The name table: exactly `bones` names, then the empty name.
  size_t at = kHeaderSize;
  // One pass more than there are bones: the last must meet the empty name, and an earlier empty
  // name fails. Bones "a" and "b" take bytes 48 to 52 with the closing zero, so the data offset
  // must be 53; three frames then need 2 * 3 * 40 = 240 bytes, 293 in all.
  for (uint64_t bone = 0; bone <= bones; ++bone) {
    const void* end = std::memchr(_base + at, '\0', _data.size() - at);
    if (!end) return false;
    const size_t length = static_cast<const char*>(end) - (_base + at);
    if ((length == 0) != (bone == bones)) return false;
    at += length + 1;
    if (at > _data.size()) return false;
  }
  if (HeaderWord(kDataOffsetWord) != at) return false;
  return _data.size() - at == bones * frames * kRecordSize;
}

std::string Animation::JsonToBinary(const json::Node& document) {
  const json::Node frames = document.Get<json::Node>("frames");
  if (frames.GetType() != json::JSON_ARRAY || frames.GetSize() == 0) {
    throw json::InvalidJson("animation has no frames");
  }
  const json::Node first = frames.Get<json::Node>(0u);
  std::string block;
  AppendWord(block, kHeaderSize);
  AppendWord(block, kVersion);
  AppendWord(block, static_cast<uint32_t>(first.GetSize()));
  AppendWord(block, static_cast<uint32_t>(frames.GetSize()));
  AppendWord(block, kFramesPerSecond);
  AppendWord(block, 0);  // the data offset, known once the names are written
  csg::Point<double, 3> reposition(0, 0, 0);
  const bool repositioned = document.FindPath("reposition") != document.end();
  if (repositioned) reposition = ReadVector(document.Get<json::Node>("reposition"));
  AppendDouble(block, reposition.x);
  AppendDouble(block, reposition.y);
  AppendDouble(block, reposition.z);

  for (const json::Node& bone : first) {
    // The name table ends at the first empty name and each name at a zero
    // byte: a name that is either would shift every name after it.
    const std::string& name = bone.GetName();
    if (name.empty() || name.find('\0') != std::string::npos)
      throw json::InvalidJson("animation bone name is empty or holds a zero byte");
    block += name;
    block.push_back('\0');
  }
  block.push_back('\0');
  const uint32_t dataOffset = static_cast<uint32_t>(block.size());
  for (int shift = 0; shift < 32; shift += 8) {
    block[4 * kDataOffsetWord + shift / 8] = static_cast<char>(dataOffset >> shift & 0xff);
  }

  size_t frameIndex = 0;
  for (const json::Node& frame : frames) {
    // Records are found by position alone, so every frame must hold them all.
    if (frame.GetSize() != first.GetSize()) {
      throw json::InvalidJson("animation frame " + std::to_string(frameIndex) + " has " +
                              std::to_string(frame.GetSize()) + " bones, expected " +
                              std::to_string(first.GetSize()));
    }
    // Record i of each frame is later posed under name i of the first frame, so the frames must
    // list their bones in the same order.
    for (const json::Node& bone : frame) AppendRecord(block, bone);
    ++frameIndex;
  }
  return block;
}

int Animation::GetDuration() const {
  if (_data.size() < kHeaderSize) return 0;
  // Counts the intervals between frames, not the frames: 31 frames give 30 * 33.333332, truncated
  // to 999, and a single frame gives 0.
  const float frames = static_cast<float>(static_cast<int>(HeaderWord(kFrameCountWord)) - 1);
  return static_cast<int>(frames * kMillisecondsPerFrame);
}

csg::Point<double, 3> Animation::GetReposition() const {
  if (_data.size() < kHeaderSize) return csg::Point<double, 3>(0, 0, 0);
  return csg::Point<double, 3>(ReadDouble(_base + 24), ReadDouble(_base + 32),
                               ReadDouble(_base + 40));
}

void Animation::MoveNodes(int time, float scale, const PoseCallback& callback) const {
  perfmon::TimelineCounterGuard counter("ani move nodes");
  const int duration = GetDuration();
  // A single frame has no length to loop over, and the remainder below would divide by zero.
  // Evaluate can still pose such an animation when called directly.
  if (duration == 0) {
    LOG(renderer.animation, 1) << "Animation " << _name << " has 0 duration.";
    return;
  }
  // The remainder stays below the duration: with 999, a time of 1500 gives 501 / 999, and 999
  // itself is back at the first frame. A negative time gives a zero or negative offset, which
  // Evaluate raises to 0.
  const float offset = static_cast<float>(time % duration) / static_cast<float>(duration);
  LOG(renderer.animation, 9) << "Evaluating animation at time offset " << time;
  Evaluate(offset, scale, callback);
}

void Animation::Evaluate(float offset, float scale, const PoseCallback& callback) const {
  // Records are found through the header alone: a block of another layout
  // is never walked.
  if (!IsValid()) return;
  float o = std::min(offset, 1.0f);
  // Written as a negated test so that NaN, which std::min lets through here, also ends at 0.
  if (!(o > 0.0f)) o = 0.0f;
  const int lastFrame = static_cast<int>(HeaderWord(kFrameCountWord)) - 1;
  const float p = static_cast<float>(lastFrame) * o;
  const int f0 = static_cast<int>(p);
  // With 31 frames an offset of 0.25 gives p = 7.5, so frames 7 and 8 are mixed half and half. At
  // offset 1 the last frame stands in for the next, so no record past the end is read.
  const int f1 = f0 == lastFrame ? f0 : f0 + 1;
  const float alpha = p - static_cast<float>(f0);
  LOG(renderer.animation, 9) << "Rendering animation offset " << offset << " frame (" << f0
                             << " to " << f1 << " alpha:" << std::setw(2) << alpha << ").";

  const size_t bones = HeaderWord(kBoneCountWord);
  const char* records = _base + HeaderWord(kDataOffsetWord);
  const auto pose = [&](const char* record) {
    csg::Transform t;
    t.position = csg::Point<double, 3>(scale * ReadFloat(record), scale * ReadFloat(record + 4),
                                       scale * ReadFloat(record + 8));
    t.orientation = csg::Quaternion(ReadFloat(record + 12), ReadFloat(record + 16),
                                    ReadFloat(record + 20), ReadFloat(record + 24));
    t.scale = csg::Point<double, 3>(ReadFloat(record + 28), ReadFloat(record + 32),
                                    ReadFloat(record + 36));
    return t;
  };
  const char* name = _base + kHeaderSize;
  // The walk ends at the empty name; IsValid has matched the names to the bone count, so i stays
  // below it.
  for (size_t i = 0; *name != '\0'; ++i) {
    const std::string bone(name);
    name += bone.size() + 1;
    // Records are grouped by frame, then by bone: with two bones, bone 1 of frame 7 is record 15,
    // 600 bytes after the first record.
    const char* first = records + (f0 * bones + i) * kRecordSize;
    const char* next = records + (f1 * bones + i) * kRecordSize;
    ASSERT((first + kRecordSize - _base) <= _len);
    ASSERT((next + kRecordSize - _base) <= _len);
    const csg::Transform t0 = pose(first);
    const csg::Transform t1 = pose(next);
    LOG(renderer.animation, 9) << " " << f0 << " " << bone << " b0: " << std::fixed
                               << std::setprecision(2) << "(" << t0.position.x << ", "
                               << t0.position.y << ", " << t0.position.z << ") " << t0.orientation;
    LOG(renderer.animation, 9) << " " << f1 << " " << bone << " b1: " << std::fixed
                               << std::setprecision(2) << "(" << t1.position.x << ", "
                               << t1.position.y << ", " << t1.position.z << ") " << t1.orientation;
    callback(bone, csg::Interpolate(t0, t1, alpha));
  }
}

std::ostream& operator<<(std::ostream& out, const Animation& animation) {
  return out << "[Animation " << animation.GetName() << "]";
}

}  // namespace veldrin::res
