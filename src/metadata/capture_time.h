#pragma once

#include <optional>
#include <string_view>

namespace tessaline {

// A capture time read from a metadata text, as written (no time zone applied).
struct CaptureTime {
    int year = 0;  // 1..9999
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool has_offset = false;
    double offset_seconds = 0.0;  // east of UTC, when has_offset
};

// Which forms a reader accepts. Always: "Y:m:d H:M:S", "Y-m-d H:M:S" and
// "Y:m:d H:M:S<offset>". With `allow_t_separator` also "Y-m-dTH:M:S" ("T" or
// "t").
//
// Y is exactly four digits (0001..9999); m, d, H, M and S one or two digits
// naming a real date and a time 00:00:00..23:59:59. A space stands for a run
// of one or more white-space characters. The offset is "Z", or a sign with
// two digits of hours and two of minutes, optionally two of seconds and then
// a fraction of one to six digits after a point, with a colon between the
// parts everywhere or nowhere; it must be less than 24 hours. The whole text
// must match.
std::optional<CaptureTime> parse_capture_time(std::string_view text, bool allow_t_separator);

// Seconds since the Unix epoch of `t`: the absolute moment when it carries an
// offset, otherwise `t` read as a local time of this computer (the time-zone
// rules for that date; a time in a daylight-saving change is resolved by the
// C library's mktime). Empty when the system cannot convert it.
std::optional<double> capture_instant(const CaptureTime& t);

}  // namespace tessaline
