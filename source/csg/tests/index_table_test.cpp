/*
 * Compares the index table with a plain map of sets that is fed the same inserts and erases, then
 * exercises insertion through an owner's equality test. The table files bare ids under hashes, so
 * a callback that receives a filed id decides whether two keys are equal. Both tests read the
 * table back through its visitor, which may not report an id twice.
 */
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "csg/detail/index_table.h"

namespace veldrin::csg::detail {
namespace {

using Filed = std::map<uint32_t, std::set<uint32_t>>;  // hash -> ids

std::set<uint32_t> Visited(const IndexTable& table, uint32_t hash) {
  std::set<uint32_t> ids;
  table.ForEach(hash, [&](uint32_t id) { EXPECT_TRUE(ids.insert(id).second) << id; });
  return ids;
}

// Asks just for the hashes listed in filed; an id stored under another hash would show up in the
// total size.
void ExpectHolds(const IndexTable& table, const Filed& filed) {
  size_t size = 0;
  for (const auto& [hash, ids] : filed) {
    EXPECT_EQ(Visited(table, hash), ids) << "hash " << hash;
    size += ids.size();
  }
  EXPECT_EQ(table.size(), size);
}

// Few hashes, most of them homed in the last slots of the smallest table,
// so that runs are long, wrap round the end and interleave; the table
// grows through several sizes on the way.
TEST(IndexTable, ErasingKeepsEveryRunReachable) {
  const uint32_t hashes[] = {13, 14, 15, 29, 31, 47, 0, 1, 0xFFFFFFFFu, 0x8000000Fu};
  unsigned state = 7;
  auto next = [&](unsigned n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  IndexTable table;
  Filed filed;
  std::vector<std::pair<uint32_t, uint32_t>> present;
  uint32_t nextId = 0;
  for (int step = 0; step < 3000; ++step) {
    // Three draws in five insert, so some 600 ids remain after 3000 steps, while erases keep
    // cutting into the runs.
    if (present.empty() || next(5) < 3) {
      const uint32_t hash = hashes[next(10)];
      table.Insert(hash, nextId);
      filed[hash].insert(nextId);
      present.push_back({hash, nextId++});
    } else {
      const size_t pick = next(static_cast<unsigned>(present.size()));
      const auto [hash, id] = present[pick];
      table.Erase(hash, id);
      filed[hash].erase(id);
      // The last pair fills the gap; hash and id were copied out before this overwrites them.
      present[pick] = present.back();
      present.pop_back();
    }
    if (step % 97 == 0) ExpectHolds(table, filed);
  }
  ExpectHolds(table, filed);
  for (const auto& [hash, id] : present) table.Erase(hash, id);
  // The hashes stay as keys with empty sets, so each is still visited and must yield nothing.
  for (auto& entry : filed) entry.second.clear();
  ExpectHolds(table, filed);
}

TEST(IndexTable, InsertsOnlyWhatTheOwnersTestFindsMissing) {
  // The owner's keys: ids 0..5 stand for the values below.
  const std::vector<int> keys = {10, 20, 10, 30, 20, 40};
  // 20 and 30 both give 1, so the callback must tell them apart; 10 gives 0 and 40 gives 2.
  auto hashOf = [](int key) { return static_cast<uint32_t>(key / 20); };  // collisions on purpose
  IndexTable table;
  std::vector<uint32_t> results;
  for (uint32_t id = 0; id < keys.size(); ++id) {
    const int key = keys[id];
    results.push_back(
        table.FindOrInsert(hashOf(key), id, [&](uint32_t other) { return keys[other] == key; }));
  }
  EXPECT_EQ(results, (std::vector<uint32_t>{0, 1, 0, 3, 1, 5}));
  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ(Visited(table, hashOf(10)), (std::set<uint32_t>{0}));
  EXPECT_EQ(Visited(table, hashOf(20)), (std::set<uint32_t>{1, 3}));

  table.Reset(100);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_TRUE(Visited(table, hashOf(10)).empty());
  // The callback accepts whatever id it is shown, so an entry left over from before Reset would be
  // returned in place of 2.
  EXPECT_EQ(table.FindOrInsert(hashOf(10), 2, [](uint32_t) { return true; }), 2u);
}

}  // namespace
}  // namespace veldrin::csg::detail
