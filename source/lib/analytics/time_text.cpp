/*
 * Writes moments and durations through a string stream of its own, whose locale is the classic one
 * plus a time facet, so the program's global locale has no say in the text.
 */
#include "lib/analytics/time_text.h"

#include <locale>
#include <sstream>

#include <boost/date_time/posix_time/posix_time_io.hpp>

namespace veldrin::analytics {
namespace {

using boost::posix_time::time_facet;

// The locale takes ownership of the facet and deletes it. Either value may be null and is then
// skipped.
std::string Write(const time_facet* facetOwnedByLocale, const boost::posix_time::ptime* moment,
                  const boost::posix_time::time_duration* duration) {
  std::ostringstream text;
  text.imbue(std::locale(std::locale::classic(), facetOwnedByLocale));
  // A failed write throws instead of leaving a partial text; FormatTimeOfDay turns that into an
  // empty one.
  text.exceptions(std::ios::failbit | std::ios::badbit);
  if (moment) text << *moment;
  if (duration) text << *duration;
  return text.str();
}

}  // namespace

std::string FormatTimeOfDay(const boost::posix_time::ptime& moment) {
  if (moment.is_special()) return "";
  try {
    return Write(new time_facet("%m/%d/%Y %H:%M"), &moment, nullptr);
  } catch (const std::exception&) {
    return "";
  }
}

std::string FormatDuration(const boost::posix_time::time_duration& duration) {
  // The facet's default duration layout is to_simple_string's.
  auto* facet = new time_facet();
  // %- writes a sign for negative values, %O doesn't limit the hours to two digits, and %F leaves
  // out a zero fraction: 59 seconds read 00:00:59.
  facet->time_duration_format("%-%O:%M:%S%F");
  return Write(facet, nullptr, &duration);
}

}  // namespace veldrin::analytics
