// Points in time as a release index writes them: RFC 3339 section 5.6 date-times in
// UTC, such as 2027-02-01T00:00:00Z, and POSIX time (seconds since
// 1970-01-01T00:00:00Z, leap seconds not counted) to compare them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// The POSIX time of `text`, a date-time of the strict form
// YYYY-MM-DDTHH:MM:SS[.FRACTION]Z: upper-case T and Z, every field with its digits,
// a real date of the years 0000 to 9999, hours 00-23, minutes and seconds 00-59 (no
// leap second: POSIX time cannot name one), a fraction of 1 to 9 digits, which is
// dropped (a time read is never later than the one written). Nothing for anything
// else, an offset such as +01:00 included (a signed index names one instant, in UTC).
std::optional<int64_t> utc_time_from_text(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ" of a POSIX time of the years 0000 to 9999.
std::string utc_time_text(int64_t seconds);

}  // namespace quillet
