#pragma once

#include <filesystem>

#include <boost/log/sinks/sink.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

namespace veldrin::log {

// The sink of the log file at `path` (emptied), one time-stamped line per
// record, written through without a buffer. A line the file does not take
// whole (a full disk) is said once on stderr, naming the file and the
// reason, rather than the log ending in the middle of a line unseen; when
// it takes lines again, the first starts on a line of its own.
boost::shared_ptr<boost::log::sinks::sink> MakeLogFileSink(const std::filesystem::path& path);

}  // namespace veldrin::log
