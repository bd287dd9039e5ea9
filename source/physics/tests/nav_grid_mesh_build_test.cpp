// Mesh builds of random tiles against a plain recursive build.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "physics/nav_grid_mesh_tile.h"

namespace veldrin::phys {
namespace {

using Bits = NavGridMeshTile::Bits;

// A subspace by its level and place in that level.
using Place = std::pair<int, size_t>;

struct RefSubspace {
  int x0, z0, x1, z1;
  std::vector<Place> neighbors;
};

// The build written as plainly as possible: every split returns its pieces,
// every pair of the two sides is tested, and links are appended as they
// are found. Slow, but obviously right.
class ReferenceMesh {
 public:
  ReferenceMesh(const Bits& standable, const int8_t* preference, const Bits& guard)
      : standable_(standable), preference_(preference), guard_(guard) {
    for (int y = 0; y < 16; ++y) {
      y_ = y;
      std::vector<size_t> order = Subdivide(0, 0, 16, 16);
      // Places were handed out as made, which is also the returned order.
      for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
    }
    for (int y = 0; y + 1 < 16; ++y)
      for (size_t b = 0; b < levels_[y].size(); ++b)
        for (size_t c = 0; c < levels_[y + 1].size(); ++c)
          if (Adjacent(levels_[y][b], levels_[y + 1][c])) Link({y, b}, {y + 1, c});
  }
  const std::vector<RefSubspace>& Level(int y) const { return levels_[static_cast<size_t>(y)]; }

 private:
  std::array<int, 3> Key(int x, int z) const {
    const size_t bit = static_cast<size_t>(x * 16 + y_ * 256 + z);
    return {standable_.Test(bit), preference_ ? preference_[bit] : 0, guard_.Test(bit)};
  }
  static bool Adjacent(const RefSubspace& a, const RefSubspace& b) {
    if (b.z0 > a.z1 || a.z0 > b.z1 || b.x0 > a.x1 || a.x0 > b.x1) return false;
    return !((a.x0 == b.x1 || a.x1 == b.x0) && (a.z0 == b.z1 || a.z1 == b.z0));
  }
  void Link(const Place& a, const Place& b) {
    levels_[static_cast<size_t>(a.first)][a.second].neighbors.push_back(b);
    levels_[static_cast<size_t>(b.first)][b.second].neighbors.push_back(a);
  }
  void LinkAll(const std::vector<size_t>& first, const std::vector<size_t>& second, bool flip) {
    std::vector<RefSubspace>& level = levels_[static_cast<size_t>(y_)];
    for (size_t a : first)
      for (size_t b : second)
        if (Adjacent(level[a], level[b])) {
          if (flip)
            Link({y_, b}, {y_, a});
          else
            Link({y_, a}, {y_, b});
        }
  }
  std::vector<size_t> Subdivide(int x0, int z0, int x1, int z1) {
    if (x1 <= x0 || z1 <= z0) return {};
    const auto key = Key(x0, z0);
    int rows = 0, splitX = -1, splitZ = -1;
    for (int x = x0; x < x1 && splitX < 0; ++x) {
      for (int z = z0; z < z1 && splitX < 0; ++z)
        if (Key(x, z) != key) splitX = x, splitZ = z;
      if (splitX < 0) ++rows;
    }
    std::vector<RefSubspace>& level = levels_[static_cast<size_t>(y_)];
    if (splitX < 0) {
      if (!key[0]) return {};
      level.push_back({x0, z0, x1, z1, {}});
      return {level.size() - 1};
    }
    if (rows == 0) {
      std::vector<size_t> c = Subdivide(x0, z0, x1, splitZ);
      std::vector<size_t> d = Subdivide(x0, splitZ, x1, z1);
      LinkAll(c, d, true);
      c.insert(c.end(), d.begin(), d.end());
      return c;
    }
    if (!key[0]) return Subdivide(splitX, z0, x1, z1);
    level.push_back({x0, z0, splitX, z1, {}});
    std::vector<size_t> result = {level.size() - 1};
    const std::vector<size_t> b = Subdivide(splitX, z0, x1, z1);
    LinkAll(result, b, false);
    result.insert(result.end(), b.begin(), b.end());
    return result;
  }

  const Bits& standable_;
  const int8_t* preference_;
  const Bits& guard_;
  int y_ = 0;
  std::array<std::vector<RefSubspace>, 16> levels_;
};

// Random tiles of several kinds: scattered voxels, overlapping boxes,
// stripes and checkerboards, with and without guards and preferences.
class TileMaker {
 public:
  explicit TileMaker(uint32_t seed) : random_(seed) {}

  void Make(Bits& standable, Bits& guard, std::vector<int8_t>& preference, bool& withPreference) {
    standable.ResetAll();
    guard.ResetAll();
    preference.assign(4096, 0);
    Fill(standable, Pick(5));
    if (Pick(3) == 0) Fill(guard, Pick(5));
    withPreference = Pick(3) == 0;
    if (withPreference) {
      const int8_t values[] = {0, 12, -40, 99};
      Bits area;
      Fill(area, Pick(5));
      for (size_t bit = 0; bit < 4096; ++bit)
        if (area.Test(bit)) preference[bit] = values[Pick(4)];
    }
  }

 private:
  int Pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
  static size_t Bit(int x, int y, int z) { return static_cast<size_t>(x * 16 + y * 256 + z); }

  void Fill(Bits& bits, int kind) {
    switch (kind) {
      case 0: {  // scattered, at one density for the tile
        const int percent = 5 + Pick(90);
        for (size_t bit = 0; bit < 4096; ++bit)
          if (Pick(100) < percent) bits.Set(bit);
        break;
      }
      case 1:  // boxes, some overlapping, some whole levels
        for (int n = 1 + Pick(12); n > 0; --n) {
          const int x0 = Pick(16), z0 = Pick(16), y0 = Pick(16);
          const int x1 = x0 + 1 + Pick(16 - x0), z1 = z0 + 1 + Pick(16 - z0);
          const int y1 = y0 + 1 + Pick(std::min(4, 16 - y0));
          for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
              for (int z = z0; z < z1; ++z) bits.Set(Bit(x, y, z));
        }
        break;
      case 2: {  // stripes along x or z, of a random width
        const int width = 1 + Pick(4);
        const bool alongX = Pick(2);
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 16; ++x)
            for (int z = 0; z < 16; ++z)
              if (((alongX ? z : x) / width + y) % 2 == 0) bits.Set(Bit(x, y, z));
        break;
      }
      case 3: {  // checkerboards, of a random square size, holes punched
        const int size = 1 + Pick(3);
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 16; ++x)
            for (int z = 0; z < 16; ++z)
              if ((x / size + z / size + y) % 2 == 0 && Pick(20) != 0) bits.Set(Bit(x, y, z));
        break;
      }
      default:  // everything but a few voxels
        bits.SetAll();
        for (int n = Pick(8); n > 0; --n) bits.Reset(static_cast<size_t>(Pick(4096)));
        break;
    }
  }

  std::mt19937 random_;
};

// Who is who in a mesh.
std::map<const Subspace*, Place> Places(const NavGridMeshTile& mesh) {
  std::map<const Subspace*, Place> places;
  for (int y = 0; y < 16; ++y)
    for (size_t i = 0; i < mesh.GetLevel(y).size(); ++i) places[mesh.GetLevel(y)[i].get()] = {y, i};
  return places;
}

// The mesh equals the plain build of the same inputs, rectangle for
// rectangle and link for link; counts what it holds.
void ExpectThePlainBuild(const NavGridMeshTile& mesh, const Bits& standable, const int8_t* prefs,
                         const Bits& guard, size_t& subspaces, size_t& links) {
  const csg::Point3i& index = mesh.GetIndex();
  const ReferenceMesh reference(standable, prefs, guard);
  const std::map<const Subspace*, Place> places = Places(mesh);
  for (int y = 0; y < 16; ++y) {
    const NavGridMeshTile::Level& level = mesh.GetLevel(y);
    const std::vector<RefSubspace>& expected = reference.Level(y);
    ASSERT_EQ(level.size(), expected.size()) << "level " << y;
    for (size_t i = 0; i < level.size(); ++i) {
      const Subspace& s = *level[i];
      const RefSubspace& e = expected[i];
      ASSERT_EQ(s.GetRect(), csg::Cube2i(csg::Point2i(e.x0, e.z0), csg::Point2i(e.x1, e.z1), 0))
          << "level " << y << " place " << i;
      EXPECT_EQ(s.GetY(), y);
      EXPECT_EQ(s.GetTileIndex(), index);
      EXPECT_EQ(s.GetColor(), -1);
      std::vector<Place> neighbors;
      for (const std::shared_ptr<Subspace>& n : s.GetNeighbors()) {
        const auto found = places.find(n.get());
        ASSERT_NE(found, places.end()) << "a link out of this build";
        neighbors.push_back(found->second);
      }
      ASSERT_EQ(neighbors, e.neighbors) << "level " << y << " place " << i;
      links += neighbors.size();
    }
    subspaces += level.size();
  }
}

// One mesh rebuilt over and over, as a tile's is: every build must equal
// the plain one, rectangle for rectangle and link for link, whatever the
// builds before it left behind.
TEST(MeshBuildTest, RandomTilesMatchThePlainBuild) {
  NavGridMeshTile mesh(csg::Point3i(3, -2, 7));
  TileMaker maker(20261228);
  Bits standable, guard;
  std::vector<int8_t> preference;
  bool withPreference = false;
  size_t subspaces = 0, links = 0;
  std::shared_ptr<Subspace> kept;
  csg::Cube2i keptRect;
  for (int tile = 0; tile < 1500; ++tile) {
    SCOPED_TRACE(::testing::Message() << "tile " << tile);
    maker.Make(standable, guard, preference, withPreference);
    const int8_t* prefs = withPreference ? preference.data() : nullptr;
    mesh.Build(standable, prefs, guard);
    ExpectThePlainBuild(mesh, standable, prefs, guard, subspaces, links);
    const std::map<const Subspace*, Place> places = Places(mesh);
    // A subspace held from the build before stays as it was, unlinked.
    if (kept) {
      EXPECT_EQ(kept->GetRect(), keptRect);
      EXPECT_TRUE(kept->GetNeighbors().empty());
      EXPECT_EQ(places.count(kept.get()), 0u);
    }
    kept.reset();
    for (int y = 0; y < 16 && !kept; ++y)
      if (!mesh.GetLevel(y).empty()) kept = mesh.GetLevel(y).back();
    if (kept) keptRect = kept->GetRect();
  }
  // The tiles were not all trivial.
  EXPECT_GT(subspaces, 100000u);
  EXPECT_GT(links, 200000u);
}

// The inputs of one build.
struct Inputs {
  Bits standable, guard;
  std::vector<int8_t> preference;
  bool withPreference = false;
  const int8_t* Preference() const { return withPreference ? preference.data() : nullptr; }
};

// Rebuilds from the inputs of the build before, or from inputs one key
// away, in turns: each build is the plain one of its inputs and has
// subspaces of its own. All those of the build before are freed but one
// held outside, which keeps its rectangle and loses its links.
TEST(MeshBuildTest, RebuildsFromTheSameOrNearlyTheSameInputs) {
  std::mt19937 random(71);
  // A voxel nobody stands in where there is one, so that only its keys
  // beside the standable bit tell the inputs apart.
  const auto unstandable = [&random](const Inputs& in) {
    for (int tries = 0; tries < 64; ++tries) {
      const size_t bit = random() % 4096;
      if (!in.standable.Test(bit)) return bit;
    }
    return static_cast<size_t>(random() % 4096);
  };
  const struct {
    const char* name;
    std::function<void(Inputs&)> edit;
  } kEdits[] = {
      {"nothing", [](Inputs&) {}},
      {"preferences all 0 in an array",
       [](Inputs& in) {
         in.withPreference = true;
         std::fill(in.preference.begin(), in.preference.end(), int8_t(0));
       }},
      {"the preferences dropped", [](Inputs& in) { in.withPreference = false; }},
      {"one voxel's standable bit flipped",
       [&](Inputs& in) {
         const size_t bit = random() % 4096;
         in.standable.Set(bit, !in.standable.Test(bit));
       }},
      {"one guard bit flipped where nobody stands",
       [&](Inputs& in) {
         const size_t bit = unstandable(in);
         in.guard.Set(bit, !in.guard.Test(bit));
       }},
      {"one preference changed where nobody stands",
       [&](Inputs& in) {
         in.withPreference = true;
         int8_t& value = in.preference[unstandable(in)];
         value = value == 5 ? 6 : 5;
       }},
  };

  NavGridMeshTile mesh(csg::Point3i(-1, 4, 0));
  TileMaker maker(7102);
  size_t subspaces = 0, links = 0;
  const auto rebuild = [&](const Inputs& in) {
    std::vector<std::weak_ptr<Subspace>> before;
    std::shared_ptr<Subspace> held;
    for (int y = 0; y < 16; ++y)
      for (const std::shared_ptr<Subspace>& s : mesh.GetLevel(y)) {
        before.push_back(s);
        if (!held && s->GetNeighbors().size() > 1) held = s;
      }
    const csg::Cube2i heldRect = held ? held->GetRect() : csg::Cube2i();
    mesh.Build(in.standable, in.Preference(), in.guard);
    ExpectThePlainBuild(mesh, in.standable, in.Preference(), in.guard, subspaces, links);
    for (const std::weak_ptr<Subspace>& old : before)
      EXPECT_TRUE(old.expired() || old.lock() == held);
    if (held) {
      EXPECT_EQ(held->GetRect(), heldRect);
      EXPECT_TRUE(held->GetNeighbors().empty());
      EXPECT_EQ(Places(mesh).count(held.get()), 0u);
    }
  };
  for (int tile = 0; tile < 150; ++tile) {
    Inputs base;
    maker.Make(base.standable, base.guard, base.preference, base.withPreference);
    for (const auto& e : kEdits) {
      SCOPED_TRACE(::testing::Message() << "tile " << tile << ", " << e.name);
      Inputs edited = base;
      e.edit(edited);
      rebuild(base);
      rebuild(base);
      rebuild(edited);
      rebuild(edited);
    }
  }
  EXPECT_GT(subspaces, 50000u);
  EXPECT_GT(links, 100000u);
}

}  // namespace
}  // namespace veldrin::phys
