#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/log.h"
#include "csg/cone2d.h"
#include "csg/cube.h"
#include "csg/point.h"

namespace veldrin::phys {

// Items indexed by the x-z rectangle of their footprint. A node splits into
// four when it holds more than the item limit and lies above the depth
// limit; an item sits in the deepest node that held its whole rectangle
// when it was placed, so items across a split line stay above it. Nodes
// are never merged back. Items outside the root's bounds stay in the root.
template <typename T>
class QuadTree {
 public:
  using Rect = csg::Cube<int, 2>;

  class Node {
   public:
    explicit Node(const Rect& bounds) : _bounds(bounds) {}
    const Rect& GetBounds() const { return _bounds; }
    // Empty, or exactly four.
    const std::vector<std::shared_ptr<Node>>& GetChildren() const { return _children; }
    // Unordered: a search that decides by them breaks its ties by item.
    const absl::flat_hash_map<T, Rect>& GetItems() const { return _items; }

   private:
    friend class QuadTree;
    absl::flat_hash_map<T, Rect> _items;
    Rect _bounds;
    std::vector<std::shared_ptr<Node>> _children;
  };

  // (depth, items) of a node that holds any.
  using NodeCount = std::pair<int64_t, size_t>;

  QuadTree(int64_t maxDepth, int64_t maxItems, const Rect& bounds)
      : _maxDepth(maxDepth), _maxItems(maxItems), _root(std::make_shared<Node>(bounds)) {}

  // By the footprint's x and z. False, changing nothing, when the item is
  // held already.
  bool Insert(const T& item, const csg::Cube<int, 3>& footprint) {
    const auto [entry, inserted] = _itemNodes.try_emplace(item, nullptr);
    if (!inserted) return false;
    const Rect rect(csg::Point<int, 2>(footprint.min.x, footprint.min.z),
                    csg::Point<int, 2>(footprint.max.x, footprint.max.z), 0);
    int64_t depth = 0;
    Node& node = Descend(*_root, rect, depth);
    node._items.emplace(item, rect);
    entry->second = &node;  // before a split, which moves it on
    SplitIfFull(node, depth);
    return true;
  }
  // False when the item is not held.
  bool Remove(const T& item) {
    const auto found = _itemNodes.find(item);
    if (found == _itemNodes.end()) return false;
    found->second->_items.erase(item);
    _itemNodes.erase(found);
    return true;
  }
  bool Contains(const T& item) const { return _itemNodes.contains(item); }
  size_t GetItemCount() const { return _itemNodes.size(); }
  const std::shared_ptr<Node>& GetRoot() const { return _root; }

  // Depth first, a node's children in order before the node; the root has
  // depth 0.
  std::vector<NodeCount> GetNodeItemCounts() const {
    std::vector<NodeCount> counts;
    CountItems(*_root, 0, counts);
    return counts;
  }

  // The ring search: appends the items whose rectangle meets the circle of
  // `outer` around `centre` (x and z) and does not lie inside the circle of
  // `inner`, depth first, a node's children before its own items, and a
  // node's items by item. Subtrees inside the inner circle or outside the
  // outer one are skipped whole. False when the inner circle holds the
  // whole tree: nothing is left beyond it.
  bool Query(std::vector<T>& out, const csg::Point<int, 3>& centre, float inner, float outer,
             bool testItems) const {
    LOG(physics.quadtree, 9) << "starting query at " << centre << "(" << inner << ", " << outer
                             << ")";
    const csg::Point<int, 2> c(centre.x, centre.z);
    if (csg::CircleContainsRect(c, inner, _root->_bounds)) {
      LOG(physics.quadtree, 9) << "quadtree exhausted.";
      return false;
    }
    Visit(*_root, out, c, inner, outer, testItems);
    return true;
  }

  // A share per bucket, item and node, in bytes.
  uint64_t EstimateBytes() const {
    return (_itemNodes.bucket_count() + 6) * 16 + _itemNodes.size() * 36 + EstimateNode(*_root);
  }

 private:
  // Both the rectangle's first and last cell lie in the bounds.
  static bool Holds(const Rect& bounds, const Rect& rect) {
    return bounds.Contains(rect.min) && bounds.Contains(rect.max - csg::Point<int, 2>(1, 1));
  }

  // The deepest node below `start` whose bounds hold the rectangle.
  static Node& Descend(Node& start, const Rect& rect, int64_t& depth) {
    Node* node = &start;
    for (bool descended = true; descended;) {
      descended = false;
      for (const std::shared_ptr<Node>& child : node->_children) {
        if (!Holds(child->_bounds, rect)) continue;
        node = child.get();
        ++depth;
        descended = true;
        break;
      }
    }
    return *node;
  }

  void Place(Node& start, int64_t depth, const T& item, const Rect& rect) {
    Node& node = Descend(start, rect, depth);
    node._items.emplace(item, rect);
    _itemNodes[item] = &node;
    SplitIfFull(node, depth);
  }

  void SplitIfFull(Node& node, int64_t depth) {
    if (static_cast<int64_t>(node._items.size()) > _maxItems && depth < _maxDepth &&
        node._children.empty())
      Split(node, depth);
  }

  void Split(Node& node, int64_t depth) {
    const Rect& b = node._bounds;
    const csg::Point<int, 2> mid((b.min.x + b.max.x) / 2, (b.min.y + b.max.y) / 2);
    using P = csg::Point<int, 2>;
    node._children = {
        std::make_shared<Node>(Rect(P(b.min.x, b.min.y), P(mid.x, mid.y), 0)),
        std::make_shared<Node>(Rect(P(b.min.x, mid.y), P(mid.x, b.max.y), 0)),
        std::make_shared<Node>(Rect(P(mid.x, b.min.y), P(b.max.x, mid.y), 0)),
        std::make_shared<Node>(Rect(P(mid.x, mid.y), P(b.max.x, b.max.y), 0)),
    };
    std::vector<T> moved;
    for (const auto& [item, rect] : node._items) {
      for (const std::shared_ptr<Node>& child : node._children) {
        if (!Holds(child->_bounds, rect)) continue;
        Place(*child, depth + 1, item, rect);
        moved.push_back(item);
        break;
      }
    }
    for (const T& item : moved) node._items.erase(item);
  }

  static void Visit(const Node& node, std::vector<T>& out, const csg::Point<int, 2>& c, float inner,
                    float outer, bool testItems) {
    for (const std::shared_ptr<Node>& child : node._children) {
      if (!csg::CircleContainsRect(c, inner, child->_bounds) &&
          csg::CircleIntersectsRect(c, outer, child->_bounds))
        Visit(*child, out, c, inner, outer, testItems);
    }
    if (node._items.empty()) return;
    LOG(physics.quadtree, 9) << "checking " << node._items.size() << " items";
    const size_t first = out.size();
    for (const auto& [item, rect] : node._items) {
      if (testItems) {
        LOG(physics.quadtree, 9) << "  checking " << item;
        if (csg::CircleContainsRect(c, inner, rect) || !csg::CircleIntersectsRect(c, outer, rect))
          continue;
        LOG(physics.quadtree, 9) << "  passed";
      }
      out.push_back(item);
    }
    // The node's own order changes from run to run.
    std::sort(out.begin() + first, out.end());
  }

  static void CountItems(const Node& node, int64_t depth, std::vector<NodeCount>& counts) {
    for (const std::shared_ptr<Node>& child : node._children) CountItems(*child, depth + 1, counts);
    if (!node._items.empty()) counts.emplace_back(depth, node._items.size());
  }

  static uint64_t EstimateNode(const Node& node) {
    uint64_t bytes =
        (node._items.bucket_count() + 7 + node._children.capacity()) * 16 + node._items.size() * 44;
    for (const std::shared_ptr<Node>& child : node._children) bytes += EstimateNode(*child);
    return bytes;
  }

  int64_t _maxDepth;
  int64_t _maxItems;
  std::shared_ptr<Node> _root;
  absl::flat_hash_map<T, Node*> _itemNodes;  // nodes live as long as the tree
};

}  // namespace veldrin::phys
