#include "game_engine/legacy_game_engine/obj_reader.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <istream>
#include <limits>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "core/log.h"

namespace veldrin::game_engine {
namespace {

// No OBJ line we read comes near this; longer ones are skipped whole
// rather than read into memory.
constexpr std::streamsize kMaxLine = 4096;

const csg::Point<double, 4> kObjColor(0.5, 0.5, 0.5, 1.0);

struct Float3 {
  float x, y, z;
};

// A cursor over one line that reads the way sscanf's directives do: a
// number skips the white space before it, a literal must follow at once.
class LineScanner {
 public:
  explicit LineScanner(const char* text) : _p(text) {}

  // "%*s": white space, then one word.
  bool SkipWord() {
    SkipSpace();
    if (!*_p) return false;
    while (*_p && !std::isspace(static_cast<unsigned char>(*_p))) ++_p;
    return true;
  }
  bool ReadFloat(float& out) {
    SkipSpace();
    char* end = nullptr;
    out = std::strtof(_p, &end);
    if (end == _p) return false;
    _p = end;
    return true;
  }
  // Values outside int still count as read: they name no list entry.
  bool ReadInt(long long& out) {
    SkipSpace();
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(_p, &end, 10);
    if (end == _p) return false;
    if (errno == ERANGE) out = LLONG_MIN;
    _p = end;
    return true;
  }
  bool Expect(char c) {
    if (*_p != c) return false;
    ++_p;
    return true;
  }

 private:
  void SkipSpace() {
    while (*_p && std::isspace(static_cast<unsigned char>(*_p))) ++_p;
  }

  const char* _p;
};

struct Corner {
  long long position = 0;  // counted from 1, as the file writes them
  long long normal = 0;
};

// "%d/%*d/%d": the texture number must be there, and is dropped.
bool ReadCorner(LineScanner& scan, Corner& corner) {
  long long texture = 0;
  return scan.ReadInt(corner.position) && scan.Expect('/') && scan.ReadInt(texture) &&
         scan.Expect('/') && scan.ReadInt(corner.normal);
}

class ObjBuilder {
 public:
  void AddPosition(const Float3& p) { _positions.push_back(p); }
  void AddNormal(const Float3& n) { _normals.push_back(n); }

  // Triangles (1, 2, 3) and, for four corners, (1, 3, 4).
  void AddFace(const Corner* corners, int count) {
    for (int i = 0; i < count; ++i) {
      if (!InRange(corners[i].position, _positions.size()) ||
          !InRange(corners[i].normal, _normals.size())) {
        ++_skippedFaces;
        return;
      }
    }
    static constexpr int kOrder[] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < (count == 4 ? 6 : 3); ++i) AddCorner(corners[kOrder[i]]);
  }
  void SkipLongLine() { ++_skippedLines; }

  ObjMesh Finish() {
    if (_skippedFaces || _skippedLines)
      LOG(renderer.pipeline, log::kWarning)
          << "obj reader skipped " << _skippedFaces << " faces outside the vertex lists and "
          << _skippedLines << " lines longer than " << kMaxLine - 1 << " characters";
    return std::move(_mesh);
  }

 private:
  static bool InRange(long long number, size_t size) {
    return number >= 1 && static_cast<unsigned long long>(number) <= size;
  }

  void AddCorner(const Corner& corner) {
    const auto key = std::make_pair(static_cast<uint32_t>(corner.position - 1),
                                    static_cast<uint32_t>(corner.normal - 1));
    auto [it, added] = _vertexOf.emplace(key, static_cast<uint32_t>(_mesh.vertices.size()));
    if (added) {
      const Float3& p = _positions[key.first];
      const Float3& n = _normals[key.second];
      _mesh.vertices.emplace_back(csg::Point3(p.x, p.y, p.z), 0.0f, csg::Point3(n.x, n.y, n.z),
                                  kObjColor);
    }
    _mesh.indices.push_back(it->second);
  }

  std::vector<Float3> _positions;
  std::vector<Float3> _normals;
  absl::flat_hash_map<std::pair<uint32_t, uint32_t>, uint32_t> _vertexOf;
  ObjMesh _mesh;
  int _skippedFaces = 0;
  int _skippedLines = 0;
};

void ReadVertexLine(const char* line, ObjBuilder& builder) {
  LineScanner scan(line);
  Float3 v;
  if (!scan.SkipWord() || !scan.ReadFloat(v.x) || !scan.ReadFloat(v.y) || !scan.ReadFloat(v.z))
    return;
  if (line[1] == 'n')
    builder.AddNormal(v);
  else if (std::isspace(static_cast<unsigned char>(line[1])))
    builder.AddPosition(v);
}

// Four corners make two triangles, three make one; more than four are read
// as their first four.
void ReadFaceLine(const char* line, ObjBuilder& builder) {
  LineScanner scan(line);
  if (!scan.SkipWord()) return;
  Corner corners[4];
  int count = 0;
  while (count < 4 && ReadCorner(scan, corners[count])) ++count;
  if (count >= 3) builder.AddFace(corners, count);
}

}  // namespace

ObjMesh ReadObj(std::istream& in) {
  ObjBuilder builder;
  char line[kMaxLine];
  for (;;) {
    in.getline(line, kMaxLine);
    if (in.bad() || (in.fail() && in.gcount() == 0)) break;
    if (in.fail()) {
      // The line did not fit: drop the rest of it and the line itself.
      in.clear();
      in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      builder.SkipLongLine();
      continue;
    }
    if (!line[0] || !line[1]) continue;
    if (line[0] == 'v')
      ReadVertexLine(line, builder);
    else if (line[0] == 'f')
      ReadFaceLine(line, builder);
  }
  return builder.Finish();
}

}  // namespace veldrin::game_engine
