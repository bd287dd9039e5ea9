#pragma once

#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace veldrin::analytics {

// "%m/%d/%Y %H:%M" (03/07/2016 14:05); empty when the moment cannot be
// formatted.
std::string FormatTimeOfDay(const boost::posix_time::ptime& moment);
// to_simple_string's text ("01:02:03.250000", "-00:00:01",
// "not-a-date-time"), written under the classic locale whatever the global
// one is.
std::string FormatDuration(const boost::posix_time::time_duration& duration);

}  // namespace veldrin::analytics
