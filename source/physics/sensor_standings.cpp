#include "physics/sensor_standings.h"

#include <algorithm>

#include "core/assert.h"
#include "csg/util.h"
#include "physics/sensor_tile_watch.h"

namespace veldrin::phys {

namespace {

using FiledEntity = SensorTileWatch::FiledEntity;

enum Listing { UNLISTED, HIDDEN, MISSES, MEETS };

Listing ListingOf(const SensorTileWatch& watch, const FiledEntity* entity, const csg::Cube3& cube) {
  if (!entity) return UNLISTED;
  if (!entity->shown) return HIDDEN;
  return watch.Meets(*entity, cube) ? MEETS : MISSES;
}

// A bound that moved past no point of [lo, hi] compares with each of them
// as before, whether the test is strict or not.
bool Unmoved(double before, double after, double lo, double hi) {
  return before == after || (before < lo && after < lo) || (before > hi && after > hi);
}

// Whether a move of the cube may change what the entity's trackers (all
// inside its bounds) meet.
bool Crossed(const FiledEntity& entity, const csg::Cube3& before, const csg::Cube3& after) {
  if (!entity.bounded) return true;
  for (int i = 0; i < 3; ++i) {
    const double lo = entity.bounds.min.At(i);
    const double hi = entity.bounds.max.At(i);
    if (!Unmoved(before.min.At(i), after.min.At(i), lo, hi) ||
        !Unmoved(before.max.At(i), after.max.At(i), lo, hi))
      return true;
  }
  return false;
}

}  // namespace

SensorStandings::Standing& SensorStandings::Touch(int32_t id, TouchedList& touched) {
  const auto [entry, inserted] = standings_.try_emplace(id);
  Standing& standing = entry->second;
  if (standing.touched != refreshes_) {
    touched.push_back({id, !inserted && standing.visible && standing.meets});
    standing.touched = refreshes_;
    standing.watch = kNoWatch;
  }
  return standing;
}

namespace {

template <typename S>
void Apply(S& standing, size_t watch, Listing listing) {
  const uint32_t bit = uint32_t{1} << watch;
  standing.visible &= ~bit;
  standing.meets &= ~bit;
  standing.untested &= ~bit;
  if (listing == HIDDEN) standing.untested |= bit;
  if (listing == MISSES || listing == MEETS) standing.visible |= bit;
  if (listing == MEETS) standing.meets |= bit;
}

}  // namespace

void SensorStandings::ListAll(SensorTileWatch& watch, size_t index, const csg::Cube3& cube,
                              const csg::Cube3* before, ListedList& listed) const {
  for (const FiledEntity& entity : watch.GetEntities()) {
    if (before && !Crossed(entity, *before, cube)) continue;
    listed.push_back({entity.id, static_cast<uint8_t>(index), &entity});
  }
}

void SensorStandings::Test(const std::vector<SensorTileWatch*>& watches, const ListedList& listed,
                           const csg::Cube3& cube, TouchedList& touched) {
  // Each sensor's standings lie apart: their slots are fetched ahead.
  constexpr size_t kAhead = 8;
  for (size_t k = 0; k < kAhead && k < listed.size(); ++k) standings_.prefetch(listed[k].id);
  for (size_t k = 0; k < listed.size(); ++k) {
    if (k + kAhead < listed.size()) standings_.prefetch(listed[k + kAhead].id);
    const Listed& entry = listed[k];
    Standing& standing = Touch(entry.id, touched);
    if (standing.watch == entry.watch) continue;
    standing.watch = entry.watch;
    SensorTileWatch& watch = *watches[entry.watch];
    Apply(standing, entry.watch, ListingOf(watch, entry.entity, cube));
  }
}

void SensorStandings::Refresh(const std::vector<SensorTileWatch*>& watches, bool watchesMoved,
                              const csg::Cube3i& cube, Flips& flips) {
  ASSERT(watches.size() <= kMaxWatches);
  if (++refreshes_ == 0) refreshes_ = 1;
  // The watches lie apart in memory: their misses overlap.
  for (const SensorTileWatch* watch : watches) watch->Prefetch();
  const csg::Cube3 box = csg::ToFloat(cube);
  TouchedList touched;
  ListedList listed;
  bool whole = !kept_ || watchesMoved || readTo_.size() != watches.size();
  for (size_t i = 0; !whole && i < watches.size(); ++i)
    whole = readTo_[i] < watches[i]->GetFirstChange();
  if (whole) {
    // Every entity tested anew; what was found before is the measure of
    // the flips.
    if (kept_) {
      for (auto& [id, standing] : standings_) {
        touched.push_back({id, standing.visible && standing.meets});
        standing = Standing{};
        standing.touched = refreshes_;
      }
    } else {
      standings_.clear();
      found_.clear();
    }
    readTo_.assign(watches.size(), 0);
    for (size_t i = 0; i < watches.size(); ++i) {
      readTo_[i] = watches[i]->GetChangeCount();
      ListAll(*watches[i], i, box, nullptr, listed);
    }
  } else {
    const bool moved = cube.min != cube_.min || cube.max != cube_.max;
    const csg::Cube3 before = csg::ToFloat(cube_);
    for (size_t i = 0; i < watches.size(); ++i) {
      SensorTileWatch& watch = *watches[i];
      const uint64_t count = watch.GetChangeCount();
      for (uint64_t n = readTo_[i]; n < count; ++n) {
        const FiledEntity* entity = nullptr;
        if (watch.StaysClear(n, before, box, entity)) continue;
        listed.push_back({watch.GetChange(n).id, static_cast<uint8_t>(i), entity});
      }
      readTo_[i] = count;
      if (moved) ListAll(watch, i, box, &before, listed);
    }
  }
  Test(watches, listed, box, touched);
  cube_ = cube;
  kept_ = true;

  const size_t first = flips.size();
  for (const Touched& t : touched) {
    const auto entry = standings_.find(t.id);
    Standing& standing = entry->second;
    // Tested where it is listed hidden only once it is visible elsewhere.
    if (standing.visible && standing.untested) {
      for (uint32_t bits = standing.untested; bits != 0; bits &= bits - 1) {
        const int j = __builtin_ctz(bits);
        const FiledEntity* entity = watches[j]->Find(t.id);
        if (entity && watches[j]->Meets(*entity, box)) standing.meets |= uint32_t{1} << j;
      }
      standing.untested = 0;
    }
    const bool found = standing.visible && standing.meets;
    if (found != t.wasFound) flips.push_back({t.id, found});
    if (!standing.visible && !standing.meets && !standing.untested) standings_.erase(entry);
  }
  if (flips.size() == first) return;
  std::sort(flips.begin() + first, flips.end(),
            [](const Flip& a, const Flip& b) { return a.id < b.id; });
  const auto begin = flips.begin() + static_cast<std::ptrdiff_t>(first);
  // Mostly a few flips against a few hundred found: those are moved in or
  // out in place, rather than the whole list walked.
  constexpr std::ptrdiff_t kInPlace = 8;
  if (flips.end() - begin <= kInPlace) {
    for (auto flip = begin; flip != flips.end(); ++flip) {
      const auto at = std::lower_bound(found_.begin(), found_.end(), flip->id);
      if (at != found_.end() && *at == flip->id)
        found_.erase(at);  // lost
      else
        found_.insert(at, flip->id);
    }
    return;
  }
  // The found ids less those lost, with those gained, in order.
  static thread_local std::vector<int32_t> merged;
  merged.clear();
  auto flip = begin;
  for (const int32_t id : found_) {
    for (; flip != flips.end() && flip->id < id; ++flip) merged.push_back(flip->id);
    if (flip != flips.end() && flip->id == id) {
      ++flip;  // lost
      continue;
    }
    merged.push_back(id);
  }
  for (; flip != flips.end(); ++flip) merged.push_back(flip->id);
  found_.assign(merged.begin(), merged.end());
}

void SensorStandings::Drop() {
  standings_.clear();
  readTo_.clear();
  found_.clear();
  kept_ = false;
}

bool SensorStandings::IsFound(int32_t id) const {
  return std::binary_search(found_.begin(), found_.end(), id);
}

const std::weak_ptr<om::Entity>& SensorStandings::GetVisible(
    int32_t id, const std::vector<SensorTileWatch*>& watches) const {
  // A found list that disagrees with the standings is our own fault; it
  // fails the check rather than reading past them.
  static const std::weak_ptr<om::Entity> kNone;
  const auto entry = standings_.find(id);
  const uint32_t visible = entry == standings_.end() ? 0 : entry->second.visible;
  const size_t watch = visible ? static_cast<size_t>(__builtin_ctz(visible)) : watches.size();
  const FiledEntity* filed = watch < watches.size() ? watches[watch]->Find(id) : nullptr;
  const bool foundEntityIsVisibleInAWatch = filed && filed->visible;
  ASSERT(foundEntityIsVisibleInAWatch);
  return foundEntityIsVisibleInAWatch ? *filed->visible : kNone;
}

}  // namespace veldrin::phys
