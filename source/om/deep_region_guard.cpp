/*
 * Chains two traces to report the region behind a boxed pointer. Start traces the outer box and
 * pushes its state; the pointer handler traces the inner box it finds and pushes that in turn, and
 * the region handler gives the value to the callback. A null pointer is reported as an empty
 * region. Pushes and real changes take the same path.
 */
#include "om/deep_region_guard.h"

#include <ostream>

#include "core/log.h"
#include "csg/cube.h"
#include "csg/region.h"

namespace veldrin::om {
namespace {

template <typename S, int D>
struct Printed {
  // A reference, not a copy, so the wrapper must not outlive the region it prints.
  const csg::Region<S, D>& region;
};
// The region's debug text: its size, not its boxes, which may be many.
template <typename S, int D>
std::ostream& operator<<(std::ostream& out, const Printed<S, D>& printed) {
  return out << "(" << printed.region.GetContents().size() << " cubes of area "
             << printed.region.GetArea() << ")";
}
template <typename S, int D>
Printed<S, D> Print(const csg::Region<S, D>& region) {
  return {region};
}

}  // namespace

template <typename T>
DeepRegionGuard<T>::~DeepRegionGuard() {
  changedCallback_ = nullptr;
  outerTrace_.reset();
  innerTrace_.reset();
}

template <typename T>
std::shared_ptr<DeepRegionGuard<T>> DeepRegionGuard<T>::OnChanged(ChangedCallback callback) {
  // An empty callback silences the guard: both handlers test it before calling.
  changedCallback_ = std::move(callback);
  return this->shared_from_this();
}

template <typename T>
std::shared_ptr<DeepRegionGuard<T>> DeepRegionGuard<T>::OnChanged(std::function<void()> callback) {
  changedCallback_ = [callback = std::move(callback)](const Region&) { callback(); };
  return this->shared_from_this();
}

template <typename T>
std::shared_ptr<DeepRegionGuard<T>> DeepRegionGuard<T>::PushObjectState() {
  // Held across the push: the callback may drop the user's reference.
  std::shared_ptr<DeepRegionGuard> self = this->shared_from_this();
  // Pushing the outer box is enough: its handler traces the inner box afresh and pushes that too.
  if (outerTrace_) outerTrace_->PushObjectState();
  return self;
}

template <typename T>
void DeepRegionGuard<T>::Start(T& outer, const char* reason, int category) {
  reason_ = reason ? reason : "";
  category_ = category;
  outerTrace_ = outer.TraceChanges(reason_.c_str(), category);
  LOG(om.region, 5) << "tracing boxed region " << outer.GetObjectId() << " (" << reason_ << ")";
  // Needs a guard already owned by a shared_ptr. A strong reference in the handler would form a
  // cycle, guard to trace to handler to guard, and the guard would never be destroyed.
  std::weak_ptr<DeepRegionGuard> weak = this->shared_from_this();
  outerTrace_->OnChanged([weak](const typename T::Value& inner) { OnPointerChanged(weak, inner); });
  // No callback is set yet on a new guard, so this push just installs the inner trace.
  outerTrace_->PushObjectState();
}

template <typename T>
void DeepRegionGuard<T>::OnPointerChanged(const std::weak_ptr<DeepRegionGuard>& weak,
                                          const typename T::Value& inner) {
  LOG(om.region, 7) << "region pointer in box is now " << inner.get();
  const std::shared_ptr<DeepRegionGuard> guard = weak.lock();
  if (!guard) return;
  if (inner) {
    LOG(om.region, 7) << "installing new trace on " << inner.get();
    // Held across the push: a callback that points the box elsewhere
    // replaces the guard's trace while this one is still telling.
    const std::shared_ptr<dm::BoxedTrace<InnerBox>> trace =
        inner->TraceChanges(guard->reason_.c_str(), guard->category_);
    trace->OnChanged([weak](const Region& region) { OnRegionChanged(weak, region); });
    // Replaces the guard's trace of the former region, whose later changes no longer concern it.
    guard->innerTrace_ = trace;
    trace->PushObjectState();
    return;
  }
  LOG(om.region, 7) << "signalling change cb with empty region ";
  // Let go first: the callback may point the box at another region, whose
  // trace stays.
  guard->innerTrace_.reset();
  // A copy: the callback may replace itself.
  if (const ChangedCallback callback = guard->changedCallback_) callback(Region());
}

template <typename T>
void DeepRegionGuard<T>::OnRegionChanged(const std::weak_ptr<DeepRegionGuard>& weak,
                                         const Region& region) {
  LOG(om.region, 7) << "value of region pointer in box changed.  signaling change cb with "
                    << Print(region);
  // The locked reference keeps the guard alive through the callback, even if that drops the user's
  // last one.
  const std::shared_ptr<DeepRegionGuard> guard = weak.lock();
  if (!guard) return;
  if (const ChangedCallback callback = guard->changedCallback_) callback(region);
}

// The member bodies are visible only here, so another box type needs a line here and a matching
// extern declaration in the header.
template class DeepRegionGuard<dm::Boxed<dm::SharedRegion2iBox, 5>>;
template class DeepRegionGuard<dm::Boxed<dm::SharedRegion3iBox, 5>>;
template class DeepRegionGuard<dm::Boxed<dm::SharedRegion2Box, 5>>;
template class DeepRegionGuard<dm::Boxed<dm::SharedRegion3Box, 5>>;

}  // namespace veldrin::om
