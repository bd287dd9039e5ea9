/*
 * Puts log records into a file through a Boost.Log sink: the synchronous frontend formats a record
 * and calls consume, which passes the text straight to write(2). The descriptor is opened once, in
 * the constructor. Two flags carry a failure from one call to the next, one for how the file ends
 * and one for what stderr has been told.
 */
#include "core/log_file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/expressions/formatters/date_time.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>

#include "core/path_text.h"

namespace veldrin::log {
namespace {

namespace blog = boost::log;

// The frontend serializes the calls.
class LogFileBackend final : public blog::sinks::basic_formatted_sink_backend<char> {
 public:
  explicit LogFileBackend(const std::filesystem::path& path)
      : path_(path), fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
    // A failed open is reported but not thrown; consume then drops each line.
    if (fd_ < 0) {
      std::cerr << "brindlemoor: cannot open the log file " << core::QuotePath(path_) << ": "
                << std::strerror(errno) << "\n";
    }
  }
  ~LogFileBackend() {
    if (fd_ >= 0) ::close(fd_);
  }
  LogFileBackend(const LogFileBackend&) = delete;
  LogFileBackend& operator=(const LogFileBackend&) = delete;

  void consume(const blog::record_view&, const string_type& line) {
    if (fd_ < 0) return;
    text_.clear();
    if (broken_) text_ += '\n';  // the line cut short before stays apart
    text_ += line;
    if (text_.empty() || text_.back() != '\n') text_ += '\n';
    // write may take fewer bytes than asked for, so the loop goes on from where it stopped.
    size_t written = 0;
    while (written < text_.size()) {
      const ssize_t n = ::write(fd_, text_.data() + written, text_.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    if (written == text_.size()) {
      broken_ = false;
      failing_ = false;
      return;
    }
    // Saved first, because the output below may change errno.
    const int error = errno;
    // If "abc\n" stops after 2 bytes, the last one is 'b' and the next line goes out with a
    // newline in front. With nothing written the end of the file has not moved, so the flag keeps
    // its value.
    if (written > 0) broken_ = text_[written - 1] != '\n';
    if (failing_) return;
    failing_ = true;
    // On stderr rather than through LOG, whose lines would come back to this sink.
    std::cerr << "brindlemoor: cannot write the log file " << core::QuotePath(path_) << ": "
              << std::strerror(error) << "; its lines are lost until it can\n"
              << std::flush;
  }

 private:
  const std::filesystem::path path_;
  const int fd_;
  std::string text_;
  bool broken_ = false;   // the file ends inside a line
  bool failing_ = false;  // said on stderr, not said again until a write succeeds
};

}  // namespace

boost::shared_ptr<blog::sinks::sink> MakeLogFileSink(const std::filesystem::path& path) {
  auto sink = boost::make_shared<blog::sinks::synchronous_sink<LogFileBackend>>(
      boost::make_shared<LogFileBackend>(path));
  // Time and message are joined without a separator, so any space between them has to come with
  // the message.
  sink->set_formatter(blog::expressions::stream
                      << blog::expressions::format_date_time<boost::posix_time::ptime>(
                             "TimeStamp", "%Y-%m-%d %H:%M:%S.%f")
                      << blog::expressions::smessage);
  return sink;
}

}  // namespace veldrin::log
