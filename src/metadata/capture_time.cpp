/*
 * Parses capture-time text into a CaptureTime and converts one to seconds since the Unix epoch. A
 * small Reader cursor consumes the text from left to right. parse_capture_time reads the date, the
 * separator and the time, then an optional UTC offset through _offset, and only after a
 * colon-separated date; it rejects any text left over. capture_instant takes one of two routes:
 * with an offset it counts days with _days_from_civil and subtracts the offset, and without one it
 * hands the fields to mktime as a local time.
 */
#include "metadata/capture_time.h"

#include <cerrno>
#include <ctime>

namespace tessaline {
namespace {

bool _is_digit(char c) { return c >= '0' && c <= '9'; }
// Matches the six white-space characters of the C locale without consulting the current locale.
bool _is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A cursor over the text being read.
struct Reader {
    std::string_view s;
    std::size_t pos = 0;

    // Every advance of pos is bounds-checked first, so pos never passes s.size() and equality is
    // enough.
    bool at_end() const { return pos == s.size(); }
    bool literal(char c) {
        if (pos < s.size() && s[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    // Exactly `count` digits.
    bool fixed_digits(int count, int* value) {
        int v = 0;
        for (int i = 0; i < count; ++i) {
            // On failure pos stays after the digits already taken and *value is untouched; every
            // caller then abandons the whole parse.
            if (pos >= s.size() || !_is_digit(s[pos])) return false;
            v = v * 10 + (s[pos++] - '0');
        }
        *value = v;
        return true;
    }
    // One or two digits. Every such field is followed by a non-digit or the
    // end, so taking two when there are two loses no match.
    bool short_number(int* value) {
        // "7:" yields 7 and stops at the colon, while "07" or "12" yields both digits, so a result
        // never exceeds 99 and the caller does the range checks.
        if (pos >= s.size() || !_is_digit(s[pos])) return false;
        int v = s[pos++] - '0';
        if (pos < s.size() && _is_digit(s[pos])) v = v * 10 + (s[pos++] - '0');
        *value = v;
        return true;
    }
    bool spaces() {
        const std::size_t start = pos;
        while (pos < s.size() && _is_space(s[pos])) ++pos;
        return pos > start;
    }
};

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool _is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int _days_in_month(int y, int m) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Indexes DAYS by m - 1, so m must be 1..12; parse_capture_time checks the month before
    // calling this.
    return m == 2 && _is_leap(y) ? 29 : DAYS[m - 1];
}

// The UTC offset at the reader's position, to the end of the text.
bool _offset(Reader& r, double* seconds) {
    // Nothing may follow the 'Z'; the caller's at_end check enforces that.
    if (r.literal('Z')) {
        *seconds = 0;
        return true;
    }
    int sign = 0;
    if (r.literal('+')) {
        sign = 1;
    } else if (r.literal('-')) {
        sign = -1;
    } else {
        return false;
    }
    int hours = 0, minutes = 0, secs = 0;
    if (!r.fixed_digits(2, &hours)) return false;
    // The colon after the hours fixes the style: "+05:30:15" and "+053015" pass, but "+05:3015"
    // fails because the seconds then lack their colon.
    const bool colon = r.literal(':');
    if (!r.fixed_digits(2, &minutes) || minutes > 59) return false;
    double fraction = 0;
    // Seconds are read only when text remains after the minutes, so "+05:30" ends here with secs
    // and fraction still zero.
    if (!r.at_end()) {
        if (colon && !r.literal(':')) return false;
        if (!r.fixed_digits(2, &secs) || secs > 59) return false;
        if (r.literal('.')) {
            int digits = 0;
            double scale = 0.1;
            // At most six fraction digits are taken; a seventh stays unread and makes the caller's
            // at_end check fail.
            while (!r.at_end() && _is_digit(r.s[r.pos]) && digits < 6) {
                fraction += (r.s[r.pos++] - '0') * scale;
                scale /= 10;
                ++digits;
            }
            if (digits == 0) return false;
        }
    }
    if (hours > 23) return false;  // the whole offset must stay below 24 hours
    *seconds = sign * (hours * 3600.0 + minutes * 60.0 + secs + fraction);
    return true;
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
long long _days_from_civil(long long y, unsigned m, unsigned d) {
    // Counts years from March so the leap day falls at the end of the year; era is the 400-year
    // cycle of 146097 days and yoe the year within it (0..399). For 1970-01-01: y becomes 1969,
    // era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace

std::optional<CaptureTime> parse_capture_time(std::string_view text, bool allow_t_separator) {
    Reader r{text};
    CaptureTime t;
    if (!r.fixed_digits(4, &t.year) || t.year < 1) return std::nullopt;
    char date_sep = 0;
    if (r.literal(':')) {
        date_sep = ':';
    } else if (r.literal('-')) {
        date_sep = '-';
    } else {
        return std::nullopt;
    }
    if (!r.short_number(&t.month) || !r.literal(date_sep) || !r.short_number(&t.day)) return std::nullopt;
    // The day is checked against that year's month, so "2023:02:29" fails and "2024:02:29" passes.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > _days_in_month(t.year, t.month)) return std::nullopt;
    // The 'T' replaces the white space only after a dash date with the flag set, so
    // "2024:05:01T10:00:00" fails at the spaces check.
    const bool t_form = date_sep == '-' && allow_t_separator && (r.literal('T') || r.literal('t'));
    if (!t_form && !r.spaces()) return std::nullopt;
    if (!r.short_number(&t.hour) || !r.literal(':') || !r.short_number(&t.minute) || !r.literal(':') ||
        !r.short_number(&t.second)) {
        return std::nullopt;
    }
    if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
    if (r.at_end()) return t;
    // Only the colon form with a space carries an offset.
    if (date_sep != ':' || !_offset(r, &t.offset_seconds) || !r.at_end()) return std::nullopt;
    t.has_offset = true;
    return t;
}

std::optional<double> capture_instant(const CaptureTime& t) {
    if (t.has_offset) {
        const long long days = _days_from_civil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
        // Fields are combined as UTC, then the offset, which counts east, is subtracted:
        // "2024:01:01 05:30:00+05:30" gives 19723*86400 + 19800 - 19800, which is midnight UTC.
        return static_cast<double>(days * 86400 + t.hour * 3600LL + t.minute * 60LL + t.second) - t.offset_seconds;
    }
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    // -1 lets mktime decide whether daylight saving applies on that date.
    tm.tm_isdst = -1;
    // Cleared so the check below can tell a failure from the valid result -1.
    errno = 0;
    const std::time_t when = std::mktime(&tm);
    // -1 is also 1969-12-31 23:59:59 UTC; mktime then leaves errno alone.
    if (when == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
    return static_cast<double>(when);
}

}  // namespace tessaline
