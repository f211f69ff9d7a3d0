/*
 * Lower-cases UTF-8 text by splitting it into maximal valid runs and single invalid bytes. Pure
 * ASCII runs are mapped byte by byte, other runs go through ICU with the root locale, and invalid
 * bytes are copied through. The same validity rules give the valid-prefix length, and counts are
 * formatted with comma thousands separators.
 */
#include "models/text_util.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tessaline {
namespace {

bool _is_ascii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

void _lower_valid_run(std::string_view run, std::string& out) {
    // Only A to Z change here, which avoids a round trip through UTF-16 for ASCII runs.
    if (_is_ascii(run)) {
        for (char c : run) out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
        return;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(run.data(), static_cast<int32_t>(run.size())));
    // The whole run is lowered at once, so context-dependent mappings such as final sigma see
    // their neighbours; the root locale applies no language-specific rules.
    u.toLower(icu::Locale::getRoot());
    u.toUTF8String(out);
}

// Length of the valid UTF-8 sequence starting at text[i], or 0 when the byte
// there does not start one.
std::size_t _sequence_length(std::string_view text, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = b(i);
    const std::size_t left = text.size() - i;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        return (left >= 2 && (b(i + 1) & 0xC0) == 0x80) ? 2 : 0;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3) return 0;
        const unsigned char c1 = b(i + 1);
        if ((c1 & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80) return 0;
        if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
        if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4) return 0;
        const unsigned char c1 = b(i + 1);
        if ((c1 & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80 || (b(i + 3) & 0xC0) != 0x80) return 0;
        if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
        if (c == 0xF4 && c1 >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = _sequence_length(text, i);
        if (n == 0) break;
        i += n;
    }
    return i;
}

std::string unicode_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Each call measures how far valid text reaches from i; a run of 0 means the byte at i is
        // itself invalid.
        const std::size_t run = valid_utf8_prefix(text.substr(i));
        if (run > 0) {
            _lower_valid_run(text.substr(i, run), out);
            i += run;
        } else {
            out.push_back(text[i]);  // an invalid byte stays as it is
            ++i;
        }
    }
    return out;
}

std::string format_count(long long value) {
    const bool negative = value < 0;
    // Work on the unsigned magnitude so the most negative value is safe.
    unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    std::string digits = std::to_string(magnitude);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    if (negative) out.push_back('-');
    // The first group holds size % 3 digits, or 3 when that is zero: 1234567 has 7 digits, giving
    // "1", ",234", ",567".
    const std::size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    out.append(digits, 0, lead);
    for (std::size_t i = lead; i < digits.size(); i += 3) {
        out.push_back(',');
        out.append(digits, i, 3);
    }
    return out;
}

}  // namespace tessaline
