#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/json/node.h"

namespace veldrin::dm {

// Entry name to the byte sizes every contributor reported under it.
using MemoryTable = std::map<std::string, std::vector<uint64_t>>;

// A report of entry name to owner to bytes: one size per owner.
template <typename Report>
void AddOwnerSizes(const Report& report, MemoryTable& table) {
  for (const auto& [name, owners] : report) {
    std::vector<uint64_t>& sizes = table[name];
    for (const auto& [owner, bytes] : owners) sizes.push_back(uint64_t(bytes));
  }
}

// Totals of entry name to bytes: one size per entry.
template <typename Totals>
void AddTotals(const Totals& totals, MemoryTable& table) {
  for (const auto& [name, bytes] : totals) table[name].push_back(uint64_t(bytes));
}

// [name, bytes, count] per entry and a "total" row, ascending by bytes;
// the sort is stable, so "total" stays last.
json::Node MemoryTableToRows(const MemoryTable& table);

}  // namespace veldrin::dm
