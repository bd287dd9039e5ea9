#include <memory>
#include <string>

#include "core/log.h"
#include "dm/record_trace_kind.h"
#include "dm/store_trace_object.h"

namespace veldrin::dm {

template <typename R>
RecordTrace<R>::RecordTrace(const char* reason, R& record)
    : TraceImpl<RecordTrace<R>>(reason), _record(record) {
  LOG(dm.trace.record, 7) << "[record trace '" << this->GetReason() << "' id:" << GetObjectId()
                          << "] "
                          << "installing record trace";
}

template <typename R>
RecordTraceBuffered<R>::RecordTraceBuffered(const char* reason, R& record)
    : RecordTrace<R>(reason, record) {
  if (log::categories.dm.trace.buffered.level < 5) return;
  const std::string heading =
      std::string(log::categories.dm.trace.buffered.text) + " buffered record";
  log::Line(heading.c_str(), 5).Stream() << "creating trace for object " << this->GetObjectId();
}

std::shared_ptr<RecordTrace<Record>> Record::TraceChanges(const char* reason, int category) {
  return GetStore().TraceObject(reason, *this, category);
}

std::shared_ptr<Trace> Record::TraceObjectChanges(const char* reason, Tracer& tracer) {
  return GetStore().TraceObject(reason, *this, tracer);
}

std::shared_ptr<Trace> Record::TraceObjectChanges(const char* reason, int category) {
  return TraceChanges(reason, category);
}

// Every class derived from the record is traced through these.
#define VELDRIN_DM_RECORD()                                                                      \
  template class RecordTrace<Record>;                                                            \
  template class RecordTraceSync<Record>;                                                        \
  template class RecordTraceBuffered<Record>;                                                    \
  template std::shared_ptr<RecordTrace<Record>> Store::TraceObject<Record>(const char*, Record&, \
                                                                           int);                 \
  template std::shared_ptr<RecordTrace<Record>> Store::TraceObject<Record>(const char*, Record&, \
                                                                           Tracer&);
#include "dm/container_types.def"

}  // namespace veldrin::dm
