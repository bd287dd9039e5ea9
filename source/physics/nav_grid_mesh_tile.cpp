#include "physics/nav_grid_mesh_tile.h"

#include <algorithm>

#include <boost/container/small_vector.hpp>

#include "protocols/veldrin.pb.h"

namespace veldrin::phys {

namespace {

void Link(const std::shared_ptr<Subspace>& a, const std::shared_ptr<Subspace>& b) {
  a->AddNeighbor(b);
  b->AddNeighbor(a);
}

// Calls pair(o, i) for every o of `outer` and i of `inner` that are
// adjacent, o in list order and, for each, i in list order, as the plain
// double loop would. Large lists look only at the rectangles of `inner`
// that cover a cell of o's rectangle or of the ring around it: any
// rectangle that overlaps o or shares an edge with it has one there.
struct Span {
  const std::shared_ptr<Subspace>* first;
  size_t count;
  const std::shared_ptr<Subspace>* begin() const { return first; }
  const std::shared_ptr<Subspace>* end() const { return first + count; }
  size_t size() const { return count; }
  const std::shared_ptr<Subspace>& operator[](size_t i) const { return first[i]; }
};

Span Part(const NavGridMeshTile::Level& level, size_t from, size_t to) {
  return Span{level.data() + from, to - from};
}

template <typename F>
void ForEachAdjacentPair(const Span& outer, const Span& inner, F&& pair) {
  if (outer.size() * inner.size() <= 64) {
    for (const std::shared_ptr<Subspace>& o : outer)
      for (const std::shared_ptr<Subspace>& i : inner)
        if (o->IsAdjacent(*i)) pair(o, i);
    return;
  }
  std::array<int16_t, 256> owner;
  owner.fill(-1);
  for (size_t k = 0; k < inner.size(); ++k) {
    const csg::Cube2i& r = inner[k]->GetRect();
    for (int x = r.min.x; x < r.max.x; ++x)
      for (int z = r.min.y; z < r.max.y; ++z)
        owner[static_cast<size_t>(x * 16 + z)] = static_cast<int16_t>(k);
  }
  boost::container::small_vector<int16_t, 32> candidates;
  for (const std::shared_ptr<Subspace>& o : outer) {
    const csg::Cube2i& r = o->GetRect();
    candidates.clear();
    for (int x = std::max(r.min.x - 1, 0); x <= std::min(r.max.x, 15); ++x)
      for (int z = std::max(r.min.y - 1, 0); z <= std::min(r.max.y, 15); ++z) {
        const int16_t k = owner[static_cast<size_t>(x * 16 + z)];
        if (k >= 0) candidates.push_back(k);
      }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (int16_t k : candidates) {
      const std::shared_ptr<Subspace>& i = inner[static_cast<size_t>(k)];
      if (o->IsAdjacent(*i)) pair(o, i);
    }
  }
}

}  // namespace

// The keys of one level, x * 16 + z: voxels with equal keys may share a
// subspace. Bit 0 standable, bit 1 guarded, the preference above.
struct NavGridMeshTile::Input {
  std::array<uint16_t, 256> keys;

  Input(const Bits& standable, const int8_t* navPreference, const Bits& movementGuard, int y) {
    for (size_t i = 0; i < 256; ++i) {
      const size_t bit = static_cast<size_t>(y) * 256 + i;
      const auto preference = static_cast<uint8_t>(navPreference ? navPreference[bit] : 0);
      keys[i] = static_cast<uint16_t>(standable.Test(bit) | (movementGuard.Test(bit) << 1) |
                                      (preference << 8));
    }
  }
  uint16_t KeyAt(int x, int z) const { return keys[static_cast<size_t>(x * 16 + z)]; }
  static bool IsStandable(uint16_t key) { return key & 1u; }
};

NavGridMeshTile::NavGridMeshTile(const csg::Point3i& index) : index_(index) {}

NavGridMeshTile::~NavGridMeshTile() { ReleaseLevels(); }

void NavGridMeshTile::ReleaseLevels() {
  for (Level& level : levels_) {
    for (const std::shared_ptr<Subspace>& subspace : level) subspace->ClearNeighbors();
    level.clear();
  }
  sideEntries_.clear();
  sideRanges_.fill({0, 0});
}

void NavGridMeshTile::Build(const Bits& standable, const int8_t* navPreference,
                            const Bits& movementGuard) {
  ReleaseLevels();
  const Bits::Words& words = standable.GetWords();
  for (int y = 0; y < 16; ++y) {
    // A level without a standable voxel has no subspace, whatever its keys.
    const size_t first = static_cast<size_t>(y) * 4;
    if (!(words[first] | words[first + 1] | words[first + 2] | words[first + 3])) continue;
    const Input input(standable, navPreference, movementGuard, y);
    const Level& level = levels_[static_cast<size_t>(y)];
    Subdivide(input, 0, 0, 16, 16, y, levels_[static_cast<size_t>(y)]);
    for (size_t side = 0; side < 4; ++side) {
      auto& range = sideRanges_[static_cast<size_t>(y) * 4 + side];
      range.first = static_cast<uint32_t>(sideEntries_.size());
      for (size_t i = 0; i < level.size(); ++i) {
        const csg::Cube2i& rect = level[i]->GetRect();
        const bool reaches = side == 0   ? rect.min.x == 0
                             : side == 1 ? rect.max.x == 16
                             : side == 2 ? rect.min.y == 0
                                         : rect.max.y == 16;
        if (reaches) sideEntries_.push_back(static_cast<uint16_t>(i));
      }
      range.second = static_cast<uint32_t>(sideEntries_.size());
    }
  }
  for (size_t y = 0; y + 1 < levels_.size(); ++y) {
    ForEachAdjacentPair(Part(levels_[y], 0, levels_[y].size()),
                        Part(levels_[y + 1], 0, levels_[y + 1].size()),
                        [](const std::shared_ptr<Subspace>& below,
                           const std::shared_ptr<Subspace>& above) { Link(below, above); });
  }
}

void NavGridMeshTile::Subdivide(const Input& input, int x0, int z0, int x1, int z1, int y,
                                Level& out) const {
  if (x1 <= x0 || z1 <= z0) return;
  const uint16_t key = input.KeyAt(x0, z0);
  int completeRows = 0;
  int splitX = -1, splitZ = -1;
  for (int x = x0; x < x1 && splitX < 0; ++x) {
    for (int z = z0; z < z1; ++z) {
      if (input.KeyAt(x, z) != key) {
        splitX = x;
        splitZ = z;
        break;
      }
    }
    if (splitX < 0) ++completeRows;
  }
  const auto make = [&](int ax0, int az0, int ax1, int az1) {
    return std::make_shared<Subspace>(
        csg::Cube2i(csg::Point2i(ax0, az0), csg::Point2i(ax1, az1), 0), y, index_);
  };

  if (splitX < 0) {
    if (Input::IsStandable(key)) out.push_back(make(x0, z0, x1, z1));
    return;
  }
  if (completeRows == 0) {
    // Split across z inside the first row.
    const size_t front = out.size();
    Subdivide(input, x0, z0, x1, splitZ, y, out);
    const size_t back = out.size();
    Subdivide(input, x0, splitZ, x1, z1, y, out);
    ForEachAdjacentPair(
        Part(out, front, back), Part(out, back, out.size()),
        [](const std::shared_ptr<Subspace>& c, const std::shared_ptr<Subspace>& m) { Link(m, c); });
    return;
  }
  // Rows x0 ... splitX - 1 are uniform; their subspace goes before the rest.
  if (!Input::IsStandable(key)) {
    Subdivide(input, splitX, z0, x1, z1, y, out);
    return;
  }
  const size_t uniformAt = out.size();
  out.push_back(make(x0, z0, splitX, z1));
  Subdivide(input, splitX, z0, x1, z1, y, out);
  const std::shared_ptr<Subspace>& uniform = out[uniformAt];
  for (size_t i = uniformAt + 1; i < out.size(); ++i)
    if (uniform->IsAdjacent(*out[i])) Link(uniform, out[i]);
}

bool NavGridMeshTile::HasColoredSubspaces() const {
  for (const Level& level : levels_)
    for (const std::shared_ptr<Subspace>& subspace : level)
      if (subspace->GetColor() != -1) return true;
  return false;
}

void NavGridMeshTile::DrawSubspaces(protocol::shapelist& shapes, int mode) const {
  // The topology's colours, by colour number modulo 8.
  static const csg::Color4 kPalette[8] = {
      {230, 25, 75, 255},  {60, 180, 75, 255},  {255, 225, 25, 255}, {0, 130, 200, 255},
      {245, 130, 48, 255}, {145, 30, 180, 255}, {70, 240, 240, 255}, {240, 50, 230, 255},
  };
  for (const Level& level : levels_) {
    if (mode == 1) {
      // An empty level has no greys to spread (and 223 / 0 to avoid).
      if (level.empty()) continue;
      const int step = 223 / static_cast<int>(level.size());
      int drawn = 0;
      for (const std::shared_ptr<Subspace>& subspace : level) {
        if (subspace->GetRect().GetArea() == 256) continue;
        const auto grey = static_cast<uint8_t>(drawn * step + 32);
        subspace->Draw(shapes, csg::Color4(grey, grey, grey, 128));
        ++drawn;
      }
    } else if (mode == 2) {
      for (const std::shared_ptr<Subspace>& subspace : level) {
        const int32_t color = subspace->GetColor();
        subspace->Draw(shapes, color == -1 ? csg::Color4(255, 255, 255, 255)
                                           : kPalette[((color % 8) + 8) % 8]);
      }
    }
  }
}

void NavGridMeshTile::ComputeMemoryUsage(dm::MemoryProfile& profile) const {
  uint64_t bytes = 0;
  for (const Level& level : levels_) {
    bytes += level.capacity() * sizeof(std::shared_ptr<Subspace>);
    for (const std::shared_ptr<Subspace>& subspace : level)
      bytes += sizeof(Subspace) +
               subspace->GetNeighbors().capacity() * sizeof(std::shared_ptr<Subspace>);
  }
  profile["NavGridMeshTile"][this] = bytes;
}

}  // namespace veldrin::phys
