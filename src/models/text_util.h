#pragma once

#include <string>
#include <string_view>

namespace tessaline {

// The full Unicode lower-case mapping of a UTF-8 text, applied to the text as
// a whole (context-dependent: a final capital sigma becomes final sigma, "İ"
// becomes "i" plus a combining dot). This is lower-casing, not case folding:
// "ß" stays "ß". Bytes that are not valid UTF-8 are kept unchanged, so two
// names that differ in such bytes never become equal.
std::string unicode_lower(std::string_view text);

// Length of the longest prefix of `text` that is well-formed UTF-8 (no
// overlong forms, no surrogates, nothing above U+10FFFF).
std::size_t valid_utf8_prefix(std::string_view text);

// A whole number in decimal with comma thousands separators: 1234567 gives
// "1,234,567", -1234 gives "-1,234".
std::string format_count(long long value);

}  // namespace tessaline
