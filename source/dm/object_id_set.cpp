#include "dm/object_id_set.h"

#include <algorithm>

namespace veldrin::dm {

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

bool ObjectIdSet::Insert(ObjectId id) {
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
