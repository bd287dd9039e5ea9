#pragma once

#include <string>

#include <absl/container/flat_hash_set.h>

#include "dm/map_trace.h"
#include "dm/trace.h"

namespace veldrin::dm {

// Collects one net change per key (the latest value, or the removal) and
// delivers them as one batch at its tracer's flush. Changes reported while
// it delivers (by its own callbacks) wait for the next flush.
template <typename M>
class MapTraceBuffered : public TraceBuffered, public MapTrace<M> {
 public:
  using Key = typename M::Key;
  using Value = typename M::Value;
  using Changed = typename MapTrace<M>::Changed;
  using Removed = typename MapTrace<M>::Removed;

  MapTraceBuffered(const char* reason, M& map);

  void NotifyRemoved(const Key& key) override;
  void NotifyAdded(const Key& key, const Value& value) override;
  // Drops what was collected. From a callback during a delivery it drops
  // only what came in meanwhile: the batch being delivered stays intact.
  void ClearCachedState() override;

  void SignalDestroyed() override { Trace::SignalDestroyed(); }
  // A callback that throws leaves the batch, with whatever came in during
  // the delivery merged into it, for the next flush.
  void Flush() override;
  // Writes the collected changes as a map update; consumes nothing.
  bool SaveObjectState(SerializationType type, Protocol::Value* value) override;
  // The trace, its collected entries (as the map counts them) and the
  // room its key arrays keep, under three words, all keyed by its start.
  void GetMemoryProfile(MemoryProfile& profile) const override;

 private:
  // "[buf map trace<key,value> reason id:N] ", the start of every line.
  std::string Prefix() const;
  void DumpCollected() const;
  // Makes what came in during a delivery the next batch.
  void TakePending();
  // The removed keys in the order they came, and the same keys in a table,
  // so that a removal among thousands is no walk over the list.
  struct RemovedKeys {
    Removed keys;
    absl::flat_hash_set<Key, typename Changed::hasher, typename Changed::key_equal> index;

    void Clear() {
      keys.clear();
      index.clear();
    }
  };

  static void Record(Changed& changed, RemovedKeys& removed, const Key& key, const Value& value);
  static void RecordRemoval(Changed& changed, RemovedKeys& removed, const Key& key);

  // Its lines name the map also after a callback destroyed it mid-flush.
  const ObjectId _objectId;
  bool _firing = false;
  Changed _changed;
  Changed _pendingChanged;
  RemovedKeys _removed;
  RemovedKeys _pendingRemoved;
};

}  // namespace veldrin::dm
