#pragma once

#include "dm/object.h"
#include "dm/store.h"

namespace veldrin::dm {

// Whether an object is still in its store. A container tells the store of
// each step of a change it makes in several (a clear, a load), and a
// callback of one notice may end the container with its owner; the change
// then stops before it touches the container again. Made while the object
// is known to live. An object outside its store when the watch began is
// never seen to end.
class ObjectWatch {
 public:
  explicit ObjectWatch(const Object& object) : object_(&object) {
    if (!object.IsValid()) return;
    store_ = Store::FindStoreOf(object);
    id_ = object.GetObjectId();
    if (store_ && store_->FetchStaticObject(id_) != object_) store_ = nullptr;
  }

  bool Ended() const { return store_ && store_->FetchStaticObject(id_) != object_; }

 private:
  const Object* object_;
  const Store* store_ = nullptr;  // none: not watched
  ObjectId id_ = 0;
};

}  // namespace veldrin::dm
