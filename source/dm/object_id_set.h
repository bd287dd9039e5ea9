#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "dm/caching_std_allocator.h"
#include "dm/object.h"

namespace veldrin::dm {

// A set of object ids for a buffered tracer's changed objects. Ids are
// handed out from 1 upwards, so the usual ones are bits of one array: adding
// an id costs a bit test and an append instead of a probe into a large hash
// table. Ids beyond that range go to a hash set. Memory comes from a store's
// caching allocator.
class ObjectIdSet {
 public:
  using IdList = std::vector<ObjectId, CachingStdAllocator<ObjectId>>;

  explicit ObjectIdSet(core::CachingAllocator& pool);

  // False when the id was in the set already.
  bool Insert(ObjectId id) {
    // The usual case in line: an id within the bits, room on the list.
    if (IsDense(id) && static_cast<size_t>(id >> 6) < _bits.size() &&
        _listed.size() < _listed.capacity() && _listed.size() < 2 * _size + 1024) {
      uint64_t& word = _bits[static_cast<size_t>(id) >> 6];
      const uint64_t bit = uint64_t{1} << (id & 63);
      if (word & bit) return false;
      word |= bit;
      _listed.push_back(id);
      ++_size;
      return true;
    }
    return InsertAny(id);
  }
  // False when the id was not in the set.
  bool Erase(ObjectId id);
  size_t Size() const { return _size; }
  bool Empty() const { return _size == 0; }
  // Appends every id of the set to `out`, each once, in no particular order,
  // and leaves the set empty.
  void TakeAll(IdList& out);
  // Every id of the set into `out` (emptied first), each once, ascending;
  // leaves the set empty.
  void TakeAllSorted(IdList& out);
  // Every id of the set, each once, ascending.
  IdList GetIds() const;
  // Bytes held for the ids.
  uint64_t GetMemoryUsage() const;

 private:
  // 4M ids: at most half a megabyte of bits.
  static constexpr ObjectId kDenseIds = ObjectId{1} << 22;
  // A set with an id for every this many words of bits is taken in order by
  // reading the words, which costs less than sorting what it lists.
  static constexpr size_t kWordsPerIdToScan = 16;
  using Bits = std::vector<uint64_t, CachingStdAllocator<uint64_t>>;
  using SparseIds = absl::flat_hash_set<ObjectId, absl::Hash<ObjectId>, std::equal_to<ObjectId>,
                                        CachingStdAllocator<ObjectId>>;

  static bool IsDense(ObjectId id) { return id >= 0 && id < kDenseIds; }
  bool InsertAny(ObjectId id);
  bool Has(ObjectId id) const;
  // Drops the entries of ids erased since they were listed.
  void Compact();
  // Takes the ids in order: the sparse ones sorted around the words of bits.
  void TakeByScan(IdList& out);

  Bits _bits;
  // Every id in order of insertion, for the walk; an erased id stays listed
  // until the set is taken, and an id erased and added again is listed twice.
  IdList _listed;
  SparseIds _sparse;
  size_t _size = 0;
};

}  // namespace veldrin::dm
