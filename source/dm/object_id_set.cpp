#include "dm/object_id_set.h"

#include <algorithm>
#include <array>

namespace veldrin::dm {

namespace {

// Ascending ids, sorted by their bytes: a few passes over the ids in place of
// a comparison sort's many unpredictable branches.
void SortIds(ObjectIdSet::IdList& ids) {
  constexpr int kBits = 11;
  constexpr uint32_t kMask = (1u << kBits) - 1;
  if (ids.size() < 256) {
    std::sort(ids.begin(), ids.end());
    return;
  }
  // Flipping the sign bit orders negative ids first, as ints do.
  auto key = [](ObjectId id) { return static_cast<uint32_t>(id) ^ 0x80000000u; };
  ObjectIdSet::IdList sorted(ids.size(), ids.get_allocator());
  for (int shift = 0; shift < 32; shift += kBits) {
    std::array<size_t, kMask + 2> starts{};
    for (ObjectId id : ids) ++starts[((key(id) >> shift) & kMask) + 1];
    // Every id with the same digit here: the pass would change nothing.
    if (starts[((key(ids[0]) >> shift) & kMask) + 1] == ids.size()) continue;
    for (size_t digit = 1; digit < starts.size(); ++digit) starts[digit] += starts[digit - 1];
    for (ObjectId id : ids) sorted[starts[(key(id) >> shift) & kMask]++] = id;
    ids.swap(sorted);
  }
}

}  // namespace

ObjectIdSet::ObjectIdSet(core::CachingAllocator& pool)
    : _bits(CachingStdAllocator<uint64_t>(pool)),
      _listed(CachingStdAllocator<ObjectId>(pool)),
      _sparse(0, absl::Hash<ObjectId>(), std::equal_to<ObjectId>(),
              CachingStdAllocator<ObjectId>(pool)) {}

bool ObjectIdSet::Has(ObjectId id) const {
  if (!IsDense(id)) return _sparse.contains(id);
  const size_t word = static_cast<size_t>(id) >> 6;
  return word < _bits.size() && (_bits[word] >> (id & 63) & 1);
}

bool ObjectIdSet::InsertAny(ObjectId id) {
  if (IsDense(id)) {
    const size_t word = static_cast<size_t>(id) >> 6;
    if (word >= _bits.size()) {
      constexpr size_t kMaxWords = static_cast<size_t>(kDenseIds) / 64;
      _bits.resize(std::min(kMaxWords, std::max(word + 1, _bits.size() * 2)), 0);
    }
    const uint64_t bit = uint64_t{1} << (id & 63);
    if (_bits[word] & bit) return false;
    _bits[word] |= bit;
  } else if (!_sparse.insert(id).second) {
    return false;
  }
  // Objects destroyed and remade under their ids could grow the list
  // without bound between two flushes.
  if (_listed.size() >= 2 * _size + 1024) Compact();
  _listed.push_back(id);
  ++_size;
  return true;
}

bool ObjectIdSet::Erase(ObjectId id) {
  if (IsDense(id)) {
    if (!Has(id)) return false;
    _bits[static_cast<size_t>(id) >> 6] &= ~(uint64_t{1} << (id & 63));
  } else if (_sparse.erase(id) == 0) {
    return false;
  }
  --_size;
  return true;
}

void ObjectIdSet::TakeAll(IdList& out) {
  out.reserve(out.size() + _size);
  for (ObjectId id : _listed) {
    // The first entry of an id takes it out; later ones, and the entries of
    // erased ids, find it gone.
    if (!Has(id)) continue;
    out.push_back(id);
    if (IsDense(id)) {
      _bits[static_cast<size_t>(id) >> 6] &= ~(uint64_t{1} << (id & 63));
    } else {
      _sparse.erase(id);
    }
  }
  _listed.clear();
  _size = 0;
}

void ObjectIdSet::TakeAllSorted(IdList& out) {
  out.clear();
  if (_bits.size() <= kWordsPerIdToScan * _size) {
    TakeByScan(out);
    return;
  }
  TakeAll(out);
  // Changed in ascending order, as a walk over the objects does.
  if (std::is_sorted(out.begin(), out.end())) return;
  SortIds(out);
}

void ObjectIdSet::TakeByScan(IdList& out) {
  out.reserve(_size);
  IdList sparse(_sparse.begin(), _sparse.end(), _listed.get_allocator());
  std::sort(sparse.begin(), sparse.end());
  // Negative ids first, then the words of bits, then the ids beyond them.
  auto beyond = std::lower_bound(sparse.begin(), sparse.end(), 0);
  out.insert(out.end(), sparse.begin(), beyond);
  for (size_t word = 0; word < _bits.size(); ++word) {
    for (uint64_t bits = _bits[word]; bits; bits &= bits - 1) {
      out.push_back(static_cast<ObjectId>(word * 64 + static_cast<size_t>(__builtin_ctzll(bits))));
    }
    _bits[word] = 0;
  }
  out.insert(out.end(), beyond, sparse.end());
  _sparse.clear();
  _listed.clear();
  _size = 0;
}

void ObjectIdSet::Compact() {
  IdList live(_listed.get_allocator());
  TakeAll(live);
  for (ObjectId id : live) {
    if (IsDense(id)) {
      _bits[static_cast<size_t>(id) >> 6] |= uint64_t{1} << (id & 63);
    } else {
      _sparse.insert(id);
    }
  }
  _listed.swap(live);
  _size = _listed.size();
}

ObjectIdSet::IdList ObjectIdSet::GetIds() const {
  IdList ids(_listed.get_allocator());
  for (ObjectId id : _listed) {
    if (Has(id)) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

uint64_t ObjectIdSet::GetMemoryUsage() const {
  // An open-addressing set: a control byte beside every slot.
  return sizeof(uint64_t) * _bits.capacity() + sizeof(ObjectId) * _listed.capacity() +
         (sizeof(ObjectId) + 1) * _sparse.capacity();
}

}  // namespace veldrin::dm
