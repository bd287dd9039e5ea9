#include "physics/nav_grid_mesh_tile.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "physics/recycling_allocator.h"
#include "protocols/veldrin.pb.h"

namespace veldrin::phys {

namespace {

// A rectangle of a level while the level is cut: tile-local, half-open.
struct Piece {
  uint8_t x0, z0, x1, z1;
};

// Room for every piece a cut can make, 256 a level at most, so that adding
// one checks no capacity.
class PieceList {
 public:
  void clear() { size_ = 0; }
  size_t size() const { return size_; }
  void push_back(const Piece& piece) { items_[size_++] = piece; }
  const Piece& operator[](size_t i) const { return items_[i]; }

 private:
  std::array<Piece, 16 * 256> items_;
  size_t size_ = 0;
};

bool AreAdjacent(const Piece& a, const Piece& b) {
  return Subspace::AreAdjacent(a.x0, a.z0, a.x1, a.z1, b.x0, b.z0, b.x1, b.z1);
}

// Whether any of the `count` values (a multiple of 8) is not 0.
bool AnyPreference(const int8_t* values, size_t count) {
  uint64_t any = 0;
  for (size_t i = 0; i < count; i += 8) {
    uint64_t word;
    std::memcpy(&word, values + i, sizeof(word));
    any |= word;
  }
  return any != 0;
}

// One level of the inputs, read a row (one x, z = 0 ... 15) at a time.
// Voxels whose standable bit, guard bit and preference are all equal may
// share a subspace.
class LevelRows {
 public:
  struct Key {
    bool standable;
    bool guarded;
    int8_t preference;
  };

  LevelRows(const NavGridMeshTile::Bits& standable, const int8_t* navPreference,
            const NavGridMeshTile::Bits& movementGuard, int y)
      : standable_(standable.GetWords().data() + y * 4),
        guard_(movementGuard.GetWords().data() + y * 4),
        // A level whose preferences are all 0 compares as one without them.
        preference_(navPreference && AnyPreference(navPreference + y * 256, 256)
                        ? navPreference + y * 256
                        : nullptr) {}

  Key At(int x, int z) const {
    return Key{((Row(standable_, x) >> z) & 1u) != 0, ((Row(guard_, x) >> z) & 1u) != 0,
               preference_ ? preference_[x * 16 + z] : int8_t(0)};
  }
  // The standable bits of column z, bit x for row x.
  uint32_t StandableColumn(int z) const {
    if (!columnsMade_) MakeColumns();
    return standableColumns_[static_cast<size_t>(z)];
  }
  // Where the key changes from row x - 1 to row x in column z, in bit x,
  // given the column's standable bits.
  uint32_t ColumnSteps(int z, uint32_t standable) const {
    if (!columnsMade_) MakeColumns();
    const uint32_t guard = guardColumns_[static_cast<size_t>(z)];
    uint32_t steps = (standable ^ (standable << 1)) | (guard ^ (guard << 1));
    if (preference_)
      for (int x = 1; x < 16; ++x)
        steps |= uint32_t(preference_[x * 16 + z] != preference_[(x - 1) * 16 + z]) << x;
    return steps;
  }
  // The first voxel, rows x0 ... x1 - 1 in order and z within `span` (bit
  // z for z), that differs from `key`; false when there is none. Four rows
  // are tested at once, each a 16-bit lane of a word.
  bool FindDiffering(int x0, int x1, uint32_t span, const Key& key, int& x, int& z) const {
    const uint64_t standable = key.standable ? ~uint64_t(0) : 0;
    const uint64_t guarded = key.guarded ? ~uint64_t(0) : 0;
    const uint64_t spans = uint64_t(span) * 0x0001000100010001ull;
    for (int word = x0 / 4; word * 4 < x1; ++word) {
      uint64_t differs = (standable_[word] ^ standable) | (guard_[word] ^ guarded);
      if (preference_)
        for (int lane = 0; lane < 4; ++lane)
          differs |=
              uint64_t(PreferenceDiffers(preference_ + (word * 4 + lane) * 16, key.preference))
              << (lane * 16);
      // Lanes of rows before x0 or from x1 on are left out.
      const int first = std::max(x0 - word * 4, 0), last = std::min(x1 - word * 4, 4);
      const uint64_t lanes = (last == 4 ? ~uint64_t(0) : (uint64_t(1) << (last * 16)) - 1) &
                             ~((uint64_t(1) << (first * 16)) - 1);
      if (const uint64_t found = differs & spans & lanes) {
        const int bit = __builtin_ctzll(found);
        x = word * 4 + bit / 16;
        z = bit % 16;
        return true;
      }
    }
    return false;
  }

 private:
  // All columns at the first ask: a level cut into strips asks for each
  // several times.
  void MakeColumns() const {
    Transpose(standable_, standableColumns_);
    if (guard_[0] | guard_[1] | guard_[2] | guard_[3])
      Transpose(guard_, guardColumns_);
    else
      guardColumns_.fill(0);
    columnsMade_ = true;
  }
  // Every column of a level's words at once.
  static void Transpose(const uint64_t* words, std::array<uint32_t, 16>& columns) {
#if defined(__SSE2__)
    // The words are the 16 rows as 16-bit lanes. Byte x of `low` is row x's
    // bits z = 0 ... 7, of `high` its bits 8 ... 15; moving bit z of every
    // byte to the byte's top lets one movemask read column z.
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 2));
    const __m128i byte = _mm_set1_epi16(0xFF);
    const __m128i low = _mm_packus_epi16(_mm_and_si128(first, byte), _mm_and_si128(second, byte));
    const __m128i high = _mm_packus_epi16(_mm_srli_epi16(first, 8), _mm_srli_epi16(second, 8));
    for (size_t z = 0; z < 8; ++z) {
      const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(7 - z));
      columns[z] = static_cast<uint32_t>(_mm_movemask_epi8(_mm_sll_epi64(low, shift)));
      columns[z + 8] = static_cast<uint32_t>(_mm_movemask_epi8(_mm_sll_epi64(high, shift)));
    }
#else
    for (int z = 0; z < 16; ++z) columns[static_cast<size_t>(z)] = Column(words, z);
#endif
  }
  // Word x / 4 of a level holds rows x of z, 16 bits each.
  static uint32_t Row(const uint64_t* words, int x) {
    return static_cast<uint32_t>(words[x / 4] >> ((x % 4) * 16)) & 0xFFFFu;
  }
  // Bit z of the 16 rows, as bit x for row x. A word's four row bits, at
  // 0, 16, 32 and 48 once shifted down, meet in bits 45 to 48 of one
  // product without carries.
  static uint32_t Column(const uint64_t* words, int z) {
    uint32_t column = 0;
    for (int word = 0; word < 4; ++word) {
      const uint64_t bits = (words[word] >> z) & 0x0001000100010001ull;
      column |= static_cast<uint32_t>(((bits * 0x0000200040008001ull) >> 45) & 0xFu) << (word * 4);
    }
    return column;
  }
  static uint32_t PreferenceDiffers(const int8_t* row, int8_t value) {
#if defined(__SSE2__)
    const __m128i same = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)),
                                        _mm_set1_epi8(value));
    return static_cast<uint32_t>(_mm_movemask_epi8(same)) ^ 0xFFFFu;
#else
    uint32_t differs = 0;
    for (int z = 0; z < 16; ++z) differs |= uint32_t(row[z] != value) << z;
    return differs;
#endif
  }

  const uint64_t* standable_;
  const uint64_t* guard_;
  const int8_t* preference_;
  mutable bool columnsMade_ = false;
  mutable std::array<uint32_t, 16> standableColumns_;
  mutable std::array<uint32_t, 16> guardColumns_;
};

}  // namespace

// What a rebuild works out before it makes any subspace: the rectangles of
// every level in build order, and every link, by place in `pieces`. One per
// thread, so its storage outlives a rebuild.
//
// A piece's neighbours come in three groups: its links within the level,
// made while cutting, in that order; then those of the level below, made
// while linking that level to this one, by their place; then those of the
// level above, likewise. The links between levels are kept once, from the
// lower piece: each lower piece's upper neighbours in order, one after the
// other, and how many each upper piece has below.
struct NavGridMeshTile::Cuts {
  PieceList pieces;
  std::array<size_t, 17> levelStart{};
  // Within levels: (owner, neighbour), both ways, as made.
  std::vector<std::pair<uint16_t, uint16_t>> links;
  // Between levels: the upper neighbours of every piece in piece order,
  // and per piece how many it has above and below.
  std::vector<uint16_t> upward;
  std::vector<uint16_t> aboveCount;
  std::vector<uint16_t> belowCount;
  // Per level and cell x * 16 + z, the place of the piece that covers it,
  // or -1; valid for the levels that have pieces.
  std::array<std::array<int16_t, 256>, 16> owners;
  // Scratch of MakeSubspaces.
  std::vector<uint32_t> linkStart;
  std::vector<uint32_t> linkRank;
  std::vector<uint32_t> belowNext;
  std::vector<Subspace::Neighbors::Slot> slots;

  void Clear() {
    pieces.clear();
    links.clear();
    upward.clear();
  }
  // Each gets the other appended to its neighbours.
  void Link(size_t a, size_t b) {
    links.emplace_back(static_cast<uint16_t>(a), static_cast<uint16_t>(b));
    links.emplace_back(static_cast<uint16_t>(b), static_cast<uint16_t>(a));
  }
  // Piece c, on the level above b, is b's next upper neighbour.
  void LinkUp(size_t b, size_t c) {
    upward.push_back(static_cast<uint16_t>(c));
    ++aboveCount[b];
    ++belowCount[c];
  }

  void Cut(const LevelRows& rows, int y);
  void Subdivide(const LevelRows& rows, std::array<int16_t, 256>& owner, int x0, int z0, int x1,
                 int z1);
  void CutStrip(const LevelRows& rows, std::array<int16_t, 256>& owner, int x0, int x1, int z);
  void LinkLevels(int y);
  void LinkOneVoxelUp(size_t b, const std::array<int16_t, 256>& owner, int first);
};

void NavGridMeshTile::Cuts::Cut(const LevelRows& rows, int y) {
  std::array<int16_t, 256>& owner = owners[static_cast<size_t>(y)];
  owner.fill(-1);
  Subdivide(rows, owner, 0, 0, 16, 16);
}

// Appends the pieces of the rectangle in build order and links those that
// each split separates, in the order of a plain double loop over the two
// sides. Along a line that a split runs along, the pieces of either side
// that reach it follow each other in build order: that order is the order
// along the line.
void NavGridMeshTile::Cuts::Subdivide(const LevelRows& rows, std::array<int16_t, 256>& owner,
                                      int x0, int z0, int x1, int z1) {
  if (z1 == z0 + 1 && x0 < x1) return CutStrip(rows, owner, x0, x1, z0);
  const auto cell = [](int x, int z) { return static_cast<size_t>(x * 16 + z); };
  const auto add = [&](int ax0, int ax1) {
    const auto at = static_cast<int16_t>(pieces.size());
    pieces.push_back(Piece{static_cast<uint8_t>(ax0), static_cast<uint8_t>(z0),
                           static_cast<uint8_t>(ax1), static_cast<uint8_t>(z1)});
    for (int x = ax0; x < ax1; ++x)
      for (int z = z0; z < z1; ++z) owner[cell(x, z)] = at;
  };
  // Uniform rows at the start split off one run after another, each piece
  // before the rest; a run's links to the rest come after the rest's own,
  // the innermost run's first. Each run takes a row at least.
  struct Run {
    int16_t piece;
    int16_t splitX;
  };
  Run runs[16];  // left unset: only the first runCount are read
  size_t runCount = 0;
  const uint32_t span = ((1u << (z1 - z0)) - 1u) << z0;
  while (x0 < x1 && z0 < z1) {
    const LevelRows::Key key = rows.At(x0, z0);
    int splitX = -1, splitZ = -1;
    if (!rows.FindDiffering(x0, x1, span, key, splitX, splitZ)) {
      if (key.standable) add(x0, x1);
      break;
    }
    if (splitX == x0) {
      // Split across z inside the first row; the halves meet along z =
      // splitZ, where a piece below and one above that share some x are
      // linked.
      Subdivide(rows, owner, x0, z0, x1, splitZ);
      Subdivide(rows, owner, x0, splitZ, x1, z1);
      // Only cells standable on both sides lie in pieces there, and a pair
      // of pieces holds until the nearer of them ends.
      uint32_t both = rows.StandableColumn(splitZ - 1) & rows.StandableColumn(splitZ) &
                      ((1u << x1) - 1u) & ~((1u << x0) - 1u);
      int16_t lastBelow = -1, lastAbove = -1;
      while (both) {
        const int x = __builtin_ctz(both);
        const int16_t below = owner[cell(x, splitZ - 1)], above = owner[cell(x, splitZ)];
        if (below != lastBelow || above != lastAbove) {
          Link(static_cast<size_t>(above), static_cast<size_t>(below));
          lastBelow = below;
          lastAbove = above;
        }
        const int end =
            std::min(pieces[static_cast<size_t>(below)].x1, pieces[static_cast<size_t>(above)].x1);
        both &= ~((1u << end) - 1u);
      }
      break;
    }
    // Rows x0 ... splitX - 1 are uniform.
    if (key.standable) {
      runs[runCount++] = {static_cast<int16_t>(pieces.size()), static_cast<int16_t>(splitX)};
      add(x0, splitX);
    }
    x0 = splitX;
  }
  // A run spans the rest's whole z range: it touches the pieces along its
  // far side.
  while (runCount > 0) {
    const auto [uniform, splitX] = runs[--runCount];
    int16_t last = -1;
    for (int z = z0; z < z1; ++z) {
      const int16_t next = owner[cell(splitX, z)];
      if (next < 0 || next == last) continue;
      Link(static_cast<size_t>(uniform), static_cast<size_t>(next));
      last = next;
    }
  }
}

// A strip one voxel wide in z, as Subdivide cuts it: every run of equal
// keys along x in turn, a piece where standable; then, innermost first,
// each piece to the one right after it. Found from the column's steps
// rather than row by row.
void NavGridMeshTile::Cuts::CutStrip(const LevelRows& rows, std::array<int16_t, 256>& owner, int x0,
                                     int x1, int z) {
  // Steps strictly inside the strip end its runs; runs that start
  // standable are the pieces.
  const uint32_t standable = rows.StandableColumn(z);
  const uint32_t steps = rows.ColumnSteps(z, standable) & ((1u << x1) - 1u) & ~((2u << x0) - 1u);
  std::array<int16_t, 16> followed;
  size_t count = 0;
  for (uint32_t starts = (steps | (1u << x0)) & standable; starts; starts &= starts - 1) {
    const int start = __builtin_ctz(starts);
    const uint32_t later = steps & ~((2u << start) - 1u);
    const int end = later ? __builtin_ctz(later) : x1;
    const auto at = static_cast<int16_t>(pieces.size());
    pieces.push_back(Piece{static_cast<uint8_t>(start), static_cast<uint8_t>(z),
                           static_cast<uint8_t>(end), static_cast<uint8_t>(z + 1)});
    // A run has a cell at least.
    auto cell = static_cast<size_t>(start * 16 + z);
    const auto last = static_cast<size_t>(end * 16 + z);
    do {
      owner[cell] = at;
      cell += 16;
    } while (cell < last);
    // A standable run right after it is the next piece.
    if (end < x1 && ((standable >> end) & 1u)) followed[count++] = at;
  }
  while (count > 0) {
    const auto piece = static_cast<size_t>(followed[--count]);
    Link(piece, piece + 1);
  }
}

// Links each piece of level y to the adjacent pieces of level y + 1, in the
// order of the plain double loop.
void NavGridMeshTile::Cuts::LinkLevels(int y) {
  const size_t lowFirst = levelStart[static_cast<size_t>(y)];
  const size_t highFirst = levelStart[static_cast<size_t>(y) + 1];
  const size_t highLast = levelStart[static_cast<size_t>(y) + 2];
  if (lowFirst == highFirst || highFirst == highLast) return;
  if ((highFirst - lowFirst) * (highLast - highFirst) <= 64) {
    for (size_t b = lowFirst; b < highFirst; ++b)
      for (size_t c = highFirst; c < highLast; ++c)
        if (AreAdjacent(pieces[b], pieces[c])) LinkUp(b, c);
    return;
  }
  // A piece above is adjacent exactly when it covers a cell of the piece
  // below or one just beyond its edges (not its corners).
  const std::array<int16_t, 256>& owner = owners[static_cast<size_t>(y) + 1];
  const auto first = static_cast<int>(highFirst);
  for (size_t b = lowFirst; b < highFirst; ++b) {
    const Piece& p = pieces[b];
    if (p.x1 - p.x0 == 1 && p.z1 - p.z0 == 1) {
      LinkOneVoxelUp(b, owner, first);
      continue;
    }
    std::array<uint64_t, 4> found{};
    uint32_t words = 0;  // which words of `found` were touched
    const auto mark = [&](int x, int z) {
      const int k = owner[static_cast<size_t>(x * 16 + z)] - first;
      if (k >= 0) {
        found[static_cast<size_t>(k) / 64] |= uint64_t(1) << (k % 64);
        words |= 1u << (k / 64);
      }
    };
    for (int x = p.x0; x < p.x1; ++x) {
      for (int z = p.z0; z < p.z1; ++z) mark(x, z);
      if (p.z0 > 0) mark(x, p.z0 - 1);
      if (p.z1 < 16) mark(x, p.z1);
    }
    for (int z = p.z0; z < p.z1; ++z) {
      if (p.x0 > 0) mark(p.x0 - 1, z);
      if (p.x1 < 16) mark(p.x1, z);
    }
    for (; words; words &= words - 1) {
      const auto word = static_cast<size_t>(__builtin_ctz(words));
      for (uint64_t bits = found[word]; bits; bits &= bits - 1)
        LinkUp(b, highFirst + word * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
    }
  }
}

// The same for a piece of one voxel: at most five candidates, the voxel
// and its four sides, put in order by a sorting network. A side beyond the
// tile or a cell of no piece is a place past every piece.
void NavGridMeshTile::Cuts::LinkOneVoxelUp(size_t b, const std::array<int16_t, 256>& owner,
                                           int first) {
  const Piece& p = pieces[b];
  const int x = p.x0, z = p.z0;
  const auto at = [&](bool inside, int cx, int cz) {
    return inside ? static_cast<uint32_t>(owner[static_cast<size_t>(cx * 16 + cz)] - first) : ~0u;
  };
  uint32_t k[5] = {at(true, x, z), at(z > 0, x, z - 1), at(z < 15, x, z + 1), at(x > 0, x - 1, z),
                   at(x < 15, x + 1, z)};
  const auto order = [&k](int i, int j) {
    const uint32_t low = std::min(k[i], k[j]), high = std::max(k[i], k[j]);
    k[i] = low;
    k[j] = high;
  };
  order(0, 1);
  order(3, 4);
  order(2, 4);
  order(2, 3);
  order(1, 4);
  order(0, 3);
  order(0, 2);
  order(1, 3);
  order(1, 2);
  // Counted here and stored once: the counts are memory the list may alias.
  uint16_t* below = belowCount.data();
  uint16_t linked = 0;
  for (int i = 0; i < 5 && k[i] < 256; ++i) {
    if (i > 0 && k[i] == k[i - 1]) continue;
    const auto c = static_cast<uint16_t>(first + static_cast<int>(k[i]));
    upward.push_back(c);
    ++below[c];
    ++linked;
  }
  aboveCount[b] = static_cast<uint16_t>(aboveCount[b] + linked);
}

// The keys the last cut read, preferences that are all 0 keyed as none.
// The same keys everywhere cut the same pieces and links, and those are
// still in place: a build that finds them makes only new subspaces. Tiles
// are often rebuilt so, when a neighbour above or below changed away from
// the levels this tile reads, or a tracker was added again where it was.
struct NavGridMeshTile::CutInputs {
  Bits standable;
  Bits guard;
  std::vector<int8_t> preference;  // empty for none

  bool Match(const Bits& standableNow, const int8_t* preferenceNow, const Bits& guardNow) const {
    if (standableNow != standable || guardNow != guard) return false;
    if (preference.empty()) return !preferenceNow || !AnyPreference(preferenceNow, 4096);
    return preferenceNow && std::memcmp(preferenceNow, preference.data(), 4096) == 0;
  }
  void Record(const Bits& standableNow, const int8_t* preferenceNow, const Bits& guardNow) {
    standable = standableNow;
    guard = guardNow;
    if (preferenceNow && AnyPreference(preferenceNow, 4096)) {
      preference.assign(preferenceNow, preferenceNow + 4096);
    } else {
      preference.clear();
      preference.shrink_to_fit();
    }
  }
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
  if (lastCut_ && lastCut_->Match(standable, navPreference, movementGuard))
    return RemakeSubspaces();
  // Taken for the cut, so that a cut cut short by an exception leaves none.
  std::unique_ptr<CutInputs> inputs = std::move(lastCut_);
  ReleaseLevels();
  thread_local Cuts cuts;
  cuts.Clear();
  const Bits::Words& words = standable.GetWords();
  for (int y = 0; y < 16; ++y) {
    cuts.levelStart[static_cast<size_t>(y)] = cuts.pieces.size();
    // A level without a standable voxel has no subspace, whatever its keys.
    const size_t first = static_cast<size_t>(y) * 4;
    if (!(words[first] | words[first + 1] | words[first + 2] | words[first + 3])) continue;
    cuts.Cut(LevelRows(standable, navPreference, movementGuard, y), y);
  }
  cuts.levelStart[16] = cuts.pieces.size();
  cuts.aboveCount.assign(cuts.pieces.size(), 0);
  cuts.belowCount.assign(cuts.pieces.size(), 0);
  for (int y = 0; y + 1 < 16; ++y) cuts.LinkLevels(y);
  MakeSubspaces(cuts);
  ListSides(cuts);
  if (!inputs) inputs = std::make_unique<CutInputs>();
  inputs->Record(standable, navPreference, movementGuard);
  lastCut_ = std::move(inputs);
}

void NavGridMeshTile::RemakeSubspaces() {
  for (Level& level : levels_)
    for (std::shared_ptr<Subspace>& slot : level) {
      Subspace& old = *slot;
      std::shared_ptr<Subspace> made = std::allocate_shared<Subspace>(
          RecyclingAllocator<Subspace>(), old.GetRect(), old.GetY(), index_);
      // The links point at the slots, which now hold the new subspaces.
      made->SetNeighbors(old.GetNeighbors());
      old.ClearNeighbors();
      slot = std::move(made);
    }
}

void NavGridMeshTile::MakeSubspaces(Cuts& cuts) {
  const size_t count = cuts.pieces.size();
  std::vector<Subspace::Neighbors::Slot>& slots = cuts.slots;
  slots.clear();
  for (size_t y = 0; y < 16; ++y) {
    Level& level = levels_[y];
    level.reserve(cuts.levelStart[y + 1] - cuts.levelStart[y]);
    for (size_t i = cuts.levelStart[y]; i < cuts.levelStart[y + 1]; ++i) {
      const Piece& p = cuts.pieces[i];
      level.push_back(std::allocate_shared<Subspace>(
          RecyclingAllocator<Subspace>(),
          csg::Cube2i(csg::Point2i(p.x0, p.z0), csg::Point2i(p.x1, p.z1), 0), static_cast<int>(y),
          index_));
    }
    for (const std::shared_ptr<Subspace>& subspace : level) slots.push_back(&subspace);
  }
  // Each piece's links within its level, grouped by owner in the order
  // they were made: each one's rank among its owner's is counted first, so
  // that placing them reads and writes no counter.
  std::vector<uint32_t>& start = cuts.linkStart;
  std::vector<uint32_t>& rank = cuts.linkRank;
  start.assign(count + 1, 0);
  rank.resize(cuts.links.size());
  for (size_t i = 0; i < cuts.links.size(); ++i) rank[i] = start[cuts.links[i].first + 1]++;
  // Then room for those below and above; each piece's list below starts
  // after its own level's links.
  const uint16_t* above = cuts.aboveCount.data();
  const uint16_t* below = cuts.belowCount.data();
  uint32_t* first = start.data();
  std::vector<uint32_t>& belowNext = cuts.belowNext;
  belowNext.resize(count);
  uint32_t* next = belowNext.data();
  for (size_t i = 0; i < count; ++i) {
    next[i] = first[i] + first[i + 1];
    first[i + 1] = next[i] + below[i] + above[i];
  }
  // Kept from the last build: only entries beyond its size are zeroed first.
  links_.resize(first[count]);
  Subspace::Neighbors::Slot* links = links_.data();
  for (size_t i = 0; i < cuts.links.size(); ++i)
    links[first[cuts.links[i].first] + rank[i]] = slots[cuts.links[i].second];
  // Pieces below come in place order, so each list below fills in order.
  const uint16_t* up = cuts.upward.data();
  for (size_t b = 0; b < count; ++b) {
    Subspace::Neighbors::Slot* upper = links + first[b + 1] - above[b];
    for (const uint16_t* last = up + above[b]; up != last; ++up) {
      *upper++ = slots[*up];
      links[next[*up]++] = slots[b];
    }
    (*slots[b])->SetNeighbors(Subspace::Neighbors(links + first[b], first[b + 1] - first[b]));
  }
}

void NavGridMeshTile::ListSides(const Cuts& cuts) {
  for (size_t y = 0; y < 16; ++y) {
    const size_t first = cuts.levelStart[y], last = cuts.levelStart[y + 1];
    if (first == last) continue;
    // One pass over the level, each side gathered apart, then in side order.
    std::array<std::array<uint16_t, 256>, 4> sides;
    std::array<size_t, 4> counts{};
    for (size_t i = first; i < last; ++i) {
      const Piece& p = cuts.pieces[i];
      const auto at = static_cast<uint16_t>(i - first);
      sides[0][counts[0]] = at;
      counts[0] += p.x0 == 0;
      sides[1][counts[1]] = at;
      counts[1] += p.x1 == 16;
      sides[2][counts[2]] = at;
      counts[2] += p.z0 == 0;
      sides[3][counts[3]] = at;
      counts[3] += p.z1 == 16;
    }
    for (size_t side = 0; side < 4; ++side) {
      auto& range = sideRanges_[y * 4 + side];
      range.first = static_cast<uint32_t>(sideEntries_.size());
      sideEntries_.insert(sideEntries_.end(), sides[side].begin(),
                          sides[side].begin() + static_cast<std::ptrdiff_t>(counts[side]));
      range.second = static_cast<uint32_t>(sideEntries_.size());
    }
  }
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
  for (const Level& level : levels_)
    bytes += level.capacity() * sizeof(std::shared_ptr<Subspace>) + level.size() * sizeof(Subspace);
  // The neighbour lists of all subspaces.
  bytes += links_.capacity() * sizeof(Subspace::Neighbors::Slot);
  profile["NavGridMeshTile"][this] = bytes;
}

}  // namespace veldrin::phys
