#pragma once

#include <functional>
#include <memory>
#include <string>

#include "dm/boxed.h"
#include "dm/boxed_trace.h"
#include "dm/object.h"
#include "dm/region_boxes.h"

namespace veldrin::om {

// Follows a box that holds a pointer to a region box: one callback for
// every change of the region it designates, whether the pointer moves or
// the region it points to changes. T is the outer box.
//
// The handlers on the two traces hold the guard weakly and the guard owns
// the traces, so dropping the last reference to the guard stops every
// notice. Lives on the thread of its store.
template <typename T>
class DeepRegionGuard : public std::enable_shared_from_this<DeepRegionGuard<T>> {
 public:
  using InnerBox = typename T::Value::element_type;
  using Region = typename InnerBox::Value;
  using ChangedCallback = std::function<void(const Region&)>;

  DeepRegionGuard(int storeId, dm::ObjectId objectId) : storeId_(storeId), objectId_(objectId) {}
  virtual ~DeepRegionGuard();
  DeepRegionGuard(const DeepRegionGuard&) = delete;
  DeepRegionGuard& operator=(const DeepRegionGuard&) = delete;

  // Replaces the callback; nothing is signalled until the next change or
  // PushObjectState.
  std::shared_ptr<DeepRegionGuard> OnChanged(ChangedCallback callback);
  std::shared_ptr<DeepRegionGuard> OnChanged(std::function<void()> callback);
  // The region designated now, to the callback.
  std::shared_ptr<DeepRegionGuard> PushObjectState();

  int GetStoreId() const { return storeId_; }
  dm::ObjectId GetObjectId() const { return objectId_; }

  // The body of DeepTraceRegion, which makes the guard shared first.
  void Start(T& outer, const char* reason, int category);

 private:
  static void OnPointerChanged(const std::weak_ptr<DeepRegionGuard>& weak,
                               const typename T::Value& inner);
  static void OnRegionChanged(const std::weak_ptr<DeepRegionGuard>& weak, const Region& region);

  std::shared_ptr<dm::BoxedTrace<InnerBox>> innerTrace_;
  std::shared_ptr<dm::BoxedTrace<T>> outerTrace_;
  int storeId_;
  dm::ObjectId objectId_;
  ChangedCallback changedCallback_;
  std::string reason_;
  int category_ = 0;
};

template <typename T>
std::shared_ptr<DeepRegionGuard<T>> DeepTraceRegion(T& outer, const char* reason, int category) {
  auto guard = std::make_shared<DeepRegionGuard<T>>(outer.GetStoreId(), outer.GetObjectId());
  guard->Start(outer, reason, category);
  return guard;
}

using DeepRegion2iGuard = DeepRegionGuard<dm::Boxed<dm::SharedRegion2iBox, 5>>;
using DeepRegion3iGuard = DeepRegionGuard<dm::Boxed<dm::SharedRegion3iBox, 5>>;
using DeepRegion2Guard = DeepRegionGuard<dm::Boxed<dm::SharedRegion2Box, 5>>;
using DeepRegion3Guard = DeepRegionGuard<dm::Boxed<dm::SharedRegion3Box, 5>>;

extern template class DeepRegionGuard<dm::Boxed<dm::SharedRegion2iBox, 5>>;
extern template class DeepRegionGuard<dm::Boxed<dm::SharedRegion3iBox, 5>>;
extern template class DeepRegionGuard<dm::Boxed<dm::SharedRegion2Box, 5>>;
extern template class DeepRegionGuard<dm::Boxed<dm::SharedRegion3Box, 5>>;

}  // namespace veldrin::om
