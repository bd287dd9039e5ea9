#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <boost/container/small_vector.hpp>

#include "csg/cube.h"

namespace veldrin::om {
class Entity;
}

namespace veldrin::phys {

class SensorTileWatch;
struct SensorFiledEntity;

// What a sensor's watched tiles say of each entity they list, kept from
// one update to the next: an update tests again only the entities its
// tiles told of since, and those a move of the cube may have crossed. An
// entity is found when a watched tile lists it as visible and one of its
// trackers listed there meets the cube; the verdicts are those of a test
// of every listed entity.
class SensorStandings {
 public:
  // Watches beyond this many are not kept: each takes a bit.
  static constexpr size_t kMaxWatches = 32;

  struct Flip {
    int32_t id;
    bool found;  // now
  };
  using Flips = boost::container::small_vector<Flip, 64>;

  // Up to date with `watches` (in the order of their bits) and `cube`;
  // `watchesMoved` when they differ from the last refresh's. The found
  // state's changes go to `flips` in ascending id.
  void Refresh(const std::vector<SensorTileWatch*>& watches, bool watchesMoved,
               const csg::Cube3i& cube, Flips& flips);
  // Forgotten: the next refresh tests everything and flips nothing.
  void Drop();
  bool IsKept() const { return kept_; }

  // In ascending id, a short walk: asked once per entry of the contents.
  const std::vector<int32_t>& GetFound() const { return found_; }
  bool IsFound(int32_t id) const;
  // The tile's reference to a found entity.
  const std::weak_ptr<om::Entity>& GetVisible(int32_t id,
                                              const std::vector<SensorTileWatch*>& watches) const;

 private:
  static constexpr uint8_t kNoWatch = 0xff;
  // A bit per watch: where the entity is visible, where a tracker of it
  // meets the cube, and where it is listed without being visible and has
  // not been tested (only an entity visible elsewhere needs the test).
  struct Standing {
    uint32_t visible = 0;
    uint32_t meets = 0;
    uint32_t untested = 0;
    uint32_t touched = 0;      // the refresh that last touched it
    uint8_t watch = kNoWatch;  // the watch that tested it last then
  };
  struct Touched {
    int32_t id;
    bool wasFound;
  };
  using TouchedList = boost::container::small_vector<Touched, 128>;

  // An entity to test as one watch lists it (null: no longer listed).
  struct Listed {
    int32_t id;
    uint8_t watch;
    const SensorFiledEntity* entity;
  };
  using ListedList = boost::container::small_vector<Listed, 256>;

  Standing& Touch(int32_t id, TouchedList& touched);
  // Every entity the watch lists; with `before`, only those a move of the
  // cube from there may have crossed.
  void ListAll(SensorTileWatch& watch, size_t index, const csg::Cube3& cube,
               const csg::Cube3* before, ListedList& listed) const;
  void Test(const std::vector<SensorTileWatch*>& watches, const ListedList& listed,
            const csg::Cube3& cube, TouchedList& touched);

  absl::flat_hash_map<int32_t, Standing> standings_;
  // Per watch, its tile's change count when last read.
  std::vector<uint64_t> readTo_;
  csg::Cube3i cube_;
  bool kept_ = false;
  uint32_t refreshes_ = 0;
  std::vector<int32_t> found_;
};

}  // namespace veldrin::phys
