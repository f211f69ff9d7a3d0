#pragma once

// Reads our CSV and JSON reports back into (file, issue_type, description)
// rows, so a test can check that a name survives a report byte for byte.
// Strict about the shapes we write; anything else is a test failure
// (std::runtime_error).

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::testing {

using ReportRow = std::array<std::string, 3>;

// RFC 4180 records ended by CR LF; the header row is dropped.
inline std::vector<ReportRow> read_csv_report(std::string_view csv) {
    // The header is included in records and is checked after the whole text has been split.
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    std::size_t i = 0;
    // Each pass reads one field and then demands a comma or CR LF after it.
    while (i < csv.size()) {
        // Inside quotes, a doubled quote is one literal quote, and commas, CR and LF are kept as
        // data.
        if (csv[i] == '"') {
            ++i;
            for (;;) {
                if (i >= csv.size()) throw std::runtime_error("csv: unterminated quoted field");
                if (csv[i] == '"') {
                    if (i + 1 < csv.size() && csv[i + 1] == '"') {
                        field.push_back('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field.push_back(csv[i++]);
            }
        } else {
            // An unquoted field also stops at a quote, so ab"c leaves the cursor on the quote and
            // the separator check below throws.
            while (i < csv.size() && csv[i] != ',' && csv[i] != '\r' && csv[i] != '\n' && csv[i] != '"') {
                field.push_back(csv[i++]);
            }
        }
        if (i < csv.size() && csv[i] == ',') {
            record.push_back(std::move(field));
            field.clear();
            ++i;
        } else if (csv.substr(i, 2) == "\r\n") {
            record.push_back(std::move(field));
            field.clear();
            records.push_back(std::move(record));
            record.clear();
            i += 2;
        } else {
            throw std::runtime_error("csv: stray character at " + std::to_string(i));
        }
    }
    // Text that ends without CR LF leaves a partial record or field here. Empty text reaches the
    // header check and fails there.
    if (!record.empty() || !field.empty()) throw std::runtime_error("csv: last row not ended by CR LF");
    if (records.empty() || records[0] != std::vector<std::string>{"file", "issue_type", "description"}) {
        throw std::runtime_error("csv: header row missing");
    }
    std::vector<ReportRow> rows;
    // Starting at 1 skips the header. Every data row must have exactly three fields.
    for (std::size_t r = 1; r < records.size(); ++r) {
        if (records[r].size() != 3) throw std::runtime_error("csv: row with " + std::to_string(records[r].size()) + " fields");
        rows.push_back({records[r][0], records[r][1], records[r][2]});
    }
    return rows;
}

namespace detail {

// Single use: the cursor only moves forward, and each helper throws rather than returning a
// failure value.
class JsonReportParser {
public:
    explicit JsonReportParser(std::string_view text) : t_(text) {}

    // The members must appear in the order file, issue_type, description. An empty array is
    // allowed, and a trailing comma fails because '{' is then expected.
    std::vector<ReportRow> rows() {
        std::vector<ReportRow> out;
        expect('[');
        if (peek() == ']') {
            ++i_;
        } else {
            for (;;) {
                expect('{');
                ReportRow row;
                static constexpr const char* KEYS[] = {"file", "issue_type", "description"};
                for (int k = 0; k < 3; ++k) {
                    if (k > 0) expect(',');
                    if (string() != KEYS[k]) throw std::runtime_error("json: unexpected member name");
                    expect(':');
                    row[k] = string();
                }
                expect('}');
                out.push_back(std::move(row));
                if (peek() == ',') {
                    ++i_;
                    continue;
                }
                expect(']');
                break;
            }
        }
        // Whitespace is skipped only inside peek, so even a newline after the final ']' makes this
        // throw.
        if (i_ != t_.size()) throw std::runtime_error("json: text after the closing bracket");
        return out;
    }

private:
    // Skips JSON whitespace and returns the next character without consuming it.
    char peek() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t')) ++i_;
        if (i_ >= t_.size()) throw std::runtime_error("json: unexpected end");
        return t_[i_];
    }
    void expect(char c) {
        if (peek() != c) throw std::runtime_error(std::string("json: expected ") + c + " at " + std::to_string(i_));
        ++i_;
    }
    // Reads exactly four hex digits in either case. For example, 00e9 gives 0xE9.
    unsigned hex4() {
        if (i_ + 4 > t_.size()) throw std::runtime_error("json: short \\u escape");
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = t_[i_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
            else throw std::runtime_error("json: bad hex digit");
        }
        return v;
    }
    // For example, 0xE9 gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9, two bytes. 0x1F600 takes the
    // four-byte branch.
    static void utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    // A string literal; a lone \udcXX stands for the byte XX of a name that
    // was not UTF-8.
    std::string string() {
        expect('"');
        std::string out;
        for (;;) {
            if (i_ >= t_.size()) throw std::runtime_error("json: unterminated string");
            const char c = t_[i_++];
            if (c == '"') return out;
            // Only printable ASCII may appear raw. Every byte of 0x7F or above must arrive as an
            // escape.
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
                throw std::runtime_error("json: raw character that should be escaped");
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (i_ >= t_.size()) throw std::runtime_error("json: lone backslash");
            const char e = t_[i_++];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'u': {
                    const unsigned v = hex4();
                    if (v >= 0xD800 && v <= 0xDBFF && t_.substr(i_, 2) == "\\u") {
                        const std::size_t back = i_;
                        i_ += 2;
                        const unsigned low = hex4();
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            utf8(out, 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00));
                            break;
                        }
                        // If the second escape is not a low surrogate, the cursor rewinds so that
                        // escape is read again by itself, and the lone high surrogate falls to the
                        // throw below.
                        i_ = back;
                    }
                    if (v >= 0xDC80 && v <= 0xDCFF) {
                        out.push_back(static_cast<char>(v & 0xFF));
                    } else if (v >= 0xD800 && v <= 0xDFFF) {
                        throw std::runtime_error("json: surrogate that stands for no byte");
                    } else {
                        utf8(out, v);
                    }
                    break;
                }
                default: throw std::runtime_error("json: unknown escape");
            }
        }
    }

    std::string_view t_;
    std::size_t i_ = 0;
};

}  // namespace detail

// Our JSON report: pure ASCII, an array of {file, issue_type, description}.
inline std::vector<ReportRow> read_json_report(std::string_view json) {
    return detail::JsonReportParser(json).rows();
}

}  // namespace tessaline::testing
