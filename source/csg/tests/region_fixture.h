#pragma once

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/log_file.h"
#include "csg/region.h"

namespace veldrin::csg {
namespace detail {

// The tests' way to the read-only flag, which no engine operation sets.
struct RegionAccess {
  template <typename R>
  static void SetReadOnly(R& region, bool readOnly) {
    region._readOnly = readOnly;
  }
  // Boxes as they are, flat ones included: loaded regions can hold them.
  template <typename R>
  static void Append(R& region, const typename R::Cube& cube) {
    region._cubes.push_back(cube);
  }
  template <typename R>
  static void SetChurn(R& region, int churn) {
    region._churn = churn;
  }
};

}  // namespace detail

namespace testing {

// One "csg.churn" line: the details' churn and size, then the text.
struct ChurnLine {
  int churn;
  size_t size;
  std::string text;
  bool operator==(const ChurnLine& o) const {
    return churn == o.churn && size == o.size && text == o.text;
  }
};

inline std::ostream& operator<<(std::ostream& out, const ChurnLine& l) {
  return out << "{" << l.churn << ", " << l.size << ", \"" << l.text << "\"}";
}

// Captures the churn lines written during its life, with "csg.churn" at 7.
class ChurnLog {
 public:
  ChurnLog() : old_(log::categories.csg.churn.level) { log::categories.csg.churn.level = 7; }
  ~ChurnLog() { log::categories.csg.churn.level = old_; }

  std::vector<ChurnLine> Lines() const {
    std::vector<ChurnLine> lines;
    for (const std::string& message : file_.Messages()) {
      const size_t at = message.find("csg.churn | ");
      if (at == std::string::npos) continue;
      lines.push_back(Parse(message.substr(at + 12)));
    }
    return lines;
  }

 private:
  // " [region:0x<hex> churn:<n> ~size:<n>]<text>"
  static ChurnLine Parse(const std::string& rest) {
    const ChurnLine malformed{0, 0, "malformed: " + rest};
    const std::string head = " [region:0x";
    if (rest.compare(0, head.size(), head) != 0) return malformed;
    size_t at = head.size();
    const size_t hexEnd = rest.find_first_not_of("0123456789abcdef", at);
    if (hexEnd == at || hexEnd == std::string::npos) return malformed;
    const size_t churnAt = rest.find(" churn:", hexEnd);
    const size_t sizeAt = rest.find(" ~size:", hexEnd);
    const size_t close = rest.find(']', hexEnd);
    if (churnAt != hexEnd || sizeAt == std::string::npos || close == std::string::npos)
      return malformed;
    const std::string churn = rest.substr(churnAt + 7, sizeAt - churnAt - 7);
    const std::string size = rest.substr(sizeAt + 7, close - sizeAt - 7);
    if (churn.empty() || size.empty() ||
        size.find_first_not_of("0123456789") != std::string::npos ||
        churn.find_first_not_of("-0123456789") != std::string::npos)
      return malformed;
    return {std::stoi(churn), static_cast<size_t>(std::stoul(size)), rest.substr(close + 1)};
  }

  veldrin::testing::LogFile file_;
  uint32_t old_;
};

// Box with tag, exactly: equality of boxes ignores the tag, so tests of
// order and tags compare this text.
template <typename S, int D>
std::vector<std::string> Describe(const std::vector<Cube<S, D>>& cubes) {
  std::vector<std::string> out;
  for (const auto& c : cubes) {
    std::ostringstream text;
    text << c << "#" << c.tag;
    out.push_back(text.str());
  }
  return out;
}

template <typename S, int D>
std::vector<std::string> Describe(const Region<S, D>& region) {
  return Describe(region.GetContents());
}

// A region holding exactly these boxes in this order (no merging), with
// the given churn.
template <typename S, int D>
Region<S, D> Make(const std::vector<Cube<S, D>>& cubes, int churn = 0) {
  Region<S, D> r;
  for (const auto& c : cubes) {
    Region<S, D> one(c);
    r.AddUnique(one);
  }
  detail::RegionAccess::SetChurn(r, churn);
  return r;
}

// A plain cell set of an integer region: slow, but obviously right.
template <int D>
std::multiset<std::vector<int>> Cells(const Region<int, D>& region) {
  std::multiset<std::vector<int>> cells;
  for (const auto& c : region.GetContents()) {
    std::vector<int> p(D);
    for (int i = 0; i < D; ++i) p[i] = c.min.At(i);
    if (!detail::HasVolume(c)) continue;
    while (true) {
      cells.insert(p);
      int axis = 0;
      while (axis < D) {
        if (++p[axis] < c.max.At(axis)) break;
        p[axis] = c.min.At(axis);
        ++axis;
      }
      if (axis == D) break;
    }
  }
  return cells;
}

}  // namespace testing
}  // namespace veldrin::csg
