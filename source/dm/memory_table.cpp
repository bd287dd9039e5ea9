/*
 * Turns a table of byte sizes into JSON rows, adding up each entry and a grand total.
 */
#include "dm/memory_table.h"

#include <algorithm>
#include <numeric>

namespace veldrin::dm {

json::Node MemoryTableToRows(const MemoryTable& table) {
  struct Row {
    std::string name;
    uint64_t bytes;
    size_t count;
  };
  std::vector<Row> rows;
  Row total{"total", 0, 0};
  for (const auto& [name, sizes] : table) {
    // The 64-bit start value makes the whole sum 64-bit; a plain 0 would add in int.
    const uint64_t bytes = std::accumulate(sizes.begin(), sizes.end(), uint64_t(0));
    rows.push_back({name, bytes, sizes.size()});
    total.bytes += bytes;
    total.count += sizes.size();
  }
  // Added last, so a tie on bytes keeps it last: a with sizes 3 and 4 and an empty b give [b, 0,
  // 0], [a, 7, 2], [total, 7, 2].
  rows.push_back(total);
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.bytes < b.bytes; });
  json::Node out(json::JSON_ARRAY);
  for (const Row& row : rows) {
    json::Node entry(json::JSON_ARRAY);
    entry.Add(row.name);
    entry.Add(double(row.bytes));
    entry.Add(double(row.count));
    out.AppendChild(std::move(entry));
  }
  return out;
}

}  // namespace veldrin::dm
