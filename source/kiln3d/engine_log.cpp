/*
 * Formats printf-style messages into one member buffer and passes them to the core log's category
 * when its level lets them through. The public writers differ just in the level they hand to
 * write. Error records take a separate path: they go straight to the callback, or wait in a list
 * until one is set.
 */
#include "kiln3d/engine_log.h"

#include <cstdio>
#include <utility>

#include "core/log.h"
#include "kiln3d/engine_config.h"
#include "kiln3d/modules.h"

namespace Kiln3D {

namespace {

bool DetailMessagesOn() {
  // With no configuration created yet, detail messages count as off.
  const EngineConfig* config = Modules::configIfCreated();
  return config != nullptr && config->detailMessages;
}

}  // namespace

#define KILN3D_LOG_AT(level)  \
  va_list args;               \
  va_start(args, format);     \
  write(level, format, args); \
  va_end(args)

void EngineLog::writeError(const char* format, ...) { KILN3D_LOG_AT(1); }
void EngineLog::writeWarning(const char* format, ...) { KILN3D_LOG_AT(2); }
void EngineLog::writeInfo(const char* format, ...) { KILN3D_LOG_AT(3); }
void EngineLog::writeDebugInfo(const char* format, ...) { KILN3D_LOG_AT(4); }

void EngineLog::writeDetail(const char* format, ...) {
  if (!DetailMessagesOn()) return;
  KILN3D_LOG_AT(5);
}

#undef KILN3D_LOG_AT

void EngineLog::write(int level, const char* format, va_list args) {
  // Text beyond 2047 characters is cut, and the buffer stays zero-terminated.
  std::vsnprintf(_textBuf, sizeof _textBuf, format, args);
  auto& category = veldrin::log::categories.kiln.general;
  if (static_cast<uint32_t>(level) > category.level) return;
  veldrin::log::Line(category.text, static_cast<uint32_t>(level)).Stream() << _textBuf;
}

void EngineLog::reportRecord(const Record& record) {
  if (_recordCallback) {
    _recordCallback(record);
    return;
  }
  _pendingRecords.push_back(record);
}

void EngineLog::setRecordCallback(RecordCallback callback) {
  _recordCallback = std::move(callback);
  // The list is emptied before delivery, so a later call cannot deliver the same records twice. An
  // empty callback puts them back.
  std::vector<Record> pending;
  pending.swap(_pendingRecords);
  if (!_recordCallback) {
    _pendingRecords.swap(pending);
    return;
  }
  for (const Record& record : pending) _recordCallback(record);
}

}  // namespace Kiln3D
