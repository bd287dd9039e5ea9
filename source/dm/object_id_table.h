#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/caching_allocator.h"
#include "dm/caching_std_allocator.h"
#include "dm/object.h"

namespace veldrin::dm {

// A table from object id to Entry for a store's per-object data. Stores
// hand out ids from 1 upwards, so entries sit in pages of consecutive ids:
// ids made one after the other share a page, and finding one costs two
// dependent loads instead of a probe into a large hash table. A page goes
// when its last entry does. Ids below 0 or beyond the paged range go to a
// hash map. All memory comes from the store's caching allocator.
//
// An Entry converts to true while it is in the table and to false when
// default-made; it stays true from Insert to Erase.
template <typename Entry>
class ObjectIdTable {
 public:
  explicit ObjectIdTable(core::CachingAllocator& pool)
      : _pool(&pool),
        _pages(CachingStdAllocator<Page*>(pool)),
        _others(0, absl::Hash<ObjectId>(), std::equal_to<ObjectId>(),
                CachingStdAllocator<std::pair<const ObjectId, Entry>>(pool)) {}
  ~ObjectIdTable() { Clear(); }
  ObjectIdTable(const ObjectIdTable&) = delete;
  ObjectIdTable& operator=(const ObjectIdTable&) = delete;

  size_t Size() const { return _size; }
  bool Empty() const { return _size == 0; }

  Entry* Find(ObjectId id) {
    if (!IsPaged(id)) return FindOther(id);
    const size_t page = PageOf(id);
    if (page >= _pages.size() || !_pages[page]) return nullptr;
    Entry& entry = _pages[page]->entries[SlotOf(id)];
    return entry ? &entry : nullptr;
  }
  const Entry* Find(ObjectId id) const { return const_cast<ObjectIdTable*>(this)->Find(id); }

  // `entry` (true) under `id`, which has none.
  Entry& Insert(ObjectId id, Entry entry) {
    ++_size;
    if (!IsPaged(id)) return _others.emplace(id, std::move(entry)).first->second;
    Page& p = PageFor(id);
    ++p.count;
    return p.entries[SlotOf(id)] = std::move(entry);
  }

  // The entry under `id`, true with `entry` moved in when there was none;
  // false, and `entry` left alone, when there was one. One lookup for both.
  std::pair<Entry*, bool> TryEmplace(ObjectId id, Entry&& entry) {
    if (!IsPaged(id)) {
      auto [found, inserted] = _others.try_emplace(id, std::move(entry));
      if (inserted) ++_size;
      return {&found->second, inserted};
    }
    Page& p = PageFor(id);
    Entry& slot = p.entries[SlotOf(id)];
    if (slot) return {&slot, false};
    ++p.count;
    ++_size;
    slot = std::move(entry);
    return {&slot, true};
  }

  // Erases the entry of `id` and hands it over (default-made when there was
  // none). The table no longer holds it when the caller lets it go, so
  // whatever its destruction runs finds the table consistent.
  Entry Take(ObjectId id) {
    if (!IsPaged(id)) {
      auto found = _others.find(id);
      if (found == _others.end()) return Entry();
      Entry taken = std::move(found->second);
      _others.erase(found);
      --_size;
      return taken;
    }
    Entry* slot = Find(id);
    if (!slot) return Entry();
    Entry taken = std::move(*slot);
    *slot = Entry();
    Vacated(id);
    return taken;
  }

  // False when there was no entry.
  bool Erase(ObjectId id) {
    if (!IsPaged(id)) {
      if (_others.erase(id) == 0) return false;
      --_size;
      return true;
    }
    Entry* entry = Find(id);
    if (!entry) return false;
    *entry = Entry();
    Vacated(id);
    return true;
  }

  // The page index keeps its length: ids only grow, and an index emptied
  // here would grow again to the next page alone, one buffer of a size no
  // later request has at every page the ids pass.
  void Clear() {
    for (Page*& page : _pages) {
      if (page) FreePage(page);
      page = nullptr;
    }
    _others.clear();
    _size = 0;
  }

  // `visit(id, entry)` for every entry: the paged ids ascending, then the
  // others. Entries may be added or erased meanwhile; one added behind the
  // walk's position is visited, one erased before it is reached is not.
  template <typename Visit>
  void ForEach(Visit&& visit) {
    for (size_t page = 0; page < _pages.size(); ++page) {
      for (size_t slot = 0; slot < kPageSize; ++slot) {
        // Looked up afresh: the visit may have freed or moved what it held.
        if (page >= _pages.size() || !_pages[page]) break;
        Entry& entry = _pages[page]->entries[slot];
        if (!entry) continue;
        visit(static_cast<ObjectId>((page << kPageBits) | slot), entry);
      }
    }
    if (_others.empty()) return;
    std::vector<ObjectId> ids;
    ids.reserve(_others.size());
    for (const auto& [id, entry] : _others) ids.push_back(id);
    for (ObjectId id : ids) {
      if (Entry* entry = Find(id)) visit(id, *entry);
    }
  }
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    const_cast<ObjectIdTable*>(this)->ForEach(
        [&visit](ObjectId id, const Entry& entry) { visit(id, entry); });
  }

  // Bytes held for the pages and the hash map.
  uint64_t GetMemoryUsage() const {
    uint64_t bytes = sizeof(Page*) * _pages.capacity() +
                     (sizeof(std::pair<const ObjectId, Entry>) + 1) * _others.capacity();
    for (const Page* page : _pages) {
      if (page) bytes += sizeof(Page);
    }
    return bytes;
  }

 private:
  static constexpr int kPageBits = 8;
  static constexpr size_t kPageSize = size_t{1} << kPageBits;
  // 16M ids; the page index of the highest stays below 512 KB.
  static constexpr ObjectId kPagedIds = ObjectId{1} << 24;

  struct Page {
    Entry entries[kPageSize] = {};
    uint32_t count = 0;
  };

  static bool IsPaged(ObjectId id) { return id >= 0 && id < kPagedIds; }
  // Out of line, so that the paged lookup stays small enough to inline.
  [[gnu::noinline]] Entry* FindOther(ObjectId id) {
    auto found = _others.find(id);
    return found == _others.end() ? nullptr : &found->second;
  }
  static size_t PageOf(ObjectId id) { return static_cast<size_t>(id) >> kPageBits; }
  static size_t SlotOf(ObjectId id) { return static_cast<size_t>(id) & (kPageSize - 1); }

  // The page of paged `id`, made when it has none.
  Page& PageFor(ObjectId id) {
    const size_t page = PageOf(id);
    if (page >= _pages.size()) _pages.resize(std::max(page + 1, _pages.size() * 2), nullptr);
    if (!_pages[page]) _pages[page] = NewPage();
    return *_pages[page];
  }
  // The slot of paged `id` was just emptied: its page goes with its last entry.
  void Vacated(ObjectId id) {
    --_size;
    const size_t page = PageOf(id);
    if (--_pages[page]->count == 0) {
      FreePage(_pages[page]);
      _pages[page] = nullptr;
    }
  }

  Page* NewPage() {
    void* block = _pool->Allocate(sizeof(Page));
    if (!block) throw std::bad_alloc();
    return new (block) Page();
  }
  void FreePage(Page* page) {
    page->~Page();
    _pool->Free(page, sizeof(Page));
  }

  core::CachingAllocator* _pool;
  std::vector<Page*, CachingStdAllocator<Page*>> _pages;
  absl::flat_hash_map<ObjectId, Entry, absl::Hash<ObjectId>, std::equal_to<ObjectId>,
                      CachingStdAllocator<std::pair<const ObjectId, Entry>>>
      _others;
  size_t _size = 0;
};

}  // namespace veldrin::dm
