#pragma once

#include <cstdarg>
#include <functional>
#include <vector>

#include "kiln3d/error_record.h"

namespace Kiln3D {

// printf-style messages on "kiln.general" at the engine's levels 1 (error)
// to 5 (detail), which land on the core log's numbers unchanged; and the
// hand-off of error records (shader logs) to whoever shows them.
class EngineLog {
 public:
  using Record = ErrorRecord;
  using RecordCallback = std::function<void(const Record&)>;

  static constexpr int kTextSize = 2048;

  void writeError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void writeWarning(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void writeInfo(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void writeDebugInfo(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Not even formatted while option 14 is off.
  void writeDetail(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Kept until a callback is installed.
  void reportRecord(const Record& record);
  // Delivers the kept records, oldest first.
  void setRecordCallback(RecordCallback callback);

 private:
  void write(int level, const char* format, va_list args);

  char _textBuf[kTextSize] = {};
  RecordCallback _recordCallback;
  std::vector<Record> _pendingRecords;
};

}  // namespace Kiln3D
