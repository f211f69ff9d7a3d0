#include "models/report_writer.h"

#include <cstdint>

namespace tessaline {
namespace {

void _append_csv_field(std::string& out, std::string_view field) {
    // With none of the four special characters a field is copied as is, so a.jpg stays bare while
    // a,b.jpg becomes "a,b.jpg".
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(field);
        return;
    }
    out.push_back('"');
    for (char c : field) {
        // Each inner quote is written twice: a"b becomes "a""b".
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

void _append_u_escape(std::string& out, unsigned value) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += "\\u";
    out.push_back(HEX[(value >> 12) & 0xF]);
    out.push_back(HEX[(value >> 8) & 0xF]);
    out.push_back(HEX[(value >> 4) & 0xF]);
    out.push_back(HEX[value & 0xF]);
}

// Decodes one well-formed UTF-8 sequence at text[i]; returns its length and
// sets `cp`, or returns 0 when the byte there starts no valid sequence.
std::size_t _decode(std::string_view text, std::size_t i, std::uint32_t& cp) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = b(i);
    // Every continuation test is guarded by left, so no read goes past the text's end.
    const std::size_t left = text.size() - i;
    const auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // Lead bytes 0xC0 and 0xC1 are excluded, since they could only encode overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF && left >= 2 && cont(i + 1)) {
        cp = ((c & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF && left >= 3 && cont(i + 1) && cont(i + 2)) {
        cp = ((c & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
        // Overlong three-byte forms and encoded surrogates return 0, so their bytes fall back to
        // escaping one by one.
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4 && left >= 4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
        cp = ((c & 0x07u) << 18) | ((b(i + 1) & 0x3Fu) << 12) | ((b(i + 2) & 0x3Fu) << 6) | (b(i + 3) & 0x3Fu);
        if (cp < 0x10000 || cp > 0x10FFFF) return 0;
        return 4;
    }
    return 0;
}

}  // namespace

std::string csv_report(const std::vector<Issue>& issues) {
    std::string out = "file,issue_type,description\r\n";
    for (const auto& issue : issues) {
        _append_csv_field(out, issue.file_path);
        out.push_back(',');
        _append_csv_field(out, issue.type);
        out.push_back(',');
        _append_csv_field(out, issue.description);
        out += "\r\n";
    }
    return out;
}

void append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint32_t cp = 0;
        const std::size_t n = _decode(text, i, cp);
        if (n == 0) {
            _append_u_escape(out, 0xDC00u | static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        i += n;
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            default: break;
        }
        if (cp >= 0x20 && cp <= 0x7E) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x10000) {
            _append_u_escape(out, cp);
        } else {
            const std::uint32_t v = cp - 0x10000;
            _append_u_escape(out, 0xD800u + (v >> 10));
            _append_u_escape(out, 0xDC00u + (v & 0x3FFu));
        }
    }
    out.push_back('"');
}

std::string json_report(const std::vector<Issue>& issues, std::string_view newline) {
    if (issues.empty()) return "[]";
    std::string out = "[";
    out.append(newline);
    for (std::size_t k = 0; k < issues.size(); ++k) {
        const Issue& issue = issues[k];
        out += "  {";
        out.append(newline);
        out += "    \"file\": ";
        append_json_string(out, issue.file_path);
        out.push_back(',');
        out.append(newline);
        out += "    \"issue_type\": ";
        append_json_string(out, issue.type);
        out.push_back(',');
        out.append(newline);
        out += "    \"description\": ";
        append_json_string(out, issue.description);
        // The description is the last member, so no comma follows it.
        out.append(newline);
        out += "  }";
        // Only objects before the last get a comma, since JSON allows none after the final
        // element.
        if (k + 1 < issues.size()) out.push_back(',');
        out.append(newline);
    }
    out.push_back(']');
    return out;
}

}  // namespace tessaline
