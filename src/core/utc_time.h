// Seconds since 1970 (UTC) written as a date and time, without the C library's time zone state.
#pragma once

#include <cstdint>
#include <string>

namespace tw {

// "YYYY-MM-DDTHH:MM:SSZ" (proleptic Gregorian; seconds before 1970 count back from it).
std::string iso_utc_time(std::int64_t unix_seconds);

}  // namespace tw
