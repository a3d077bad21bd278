/*
 * Formats result rows as JSON or CSV text and gathers them in one bounded buffer. The constructor
 * chosen fixes the format for the writer's life; `append` then builds each row in `record_` and
 * moves it to `output_` only if it fits. Both formats share `append_scalar` for cell values, while
 * quoting differs: JSON escapes inside strings, and CSV quotes a whole cell after looking at its
 * text.
 */
#include "services/s3/select/records.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>

#include "models/hex.hpp"
#include "models/utf8.hpp"
#include "services/s3/select/refusal.hpp"

namespace quoravin::services::s3::select {

namespace {

void append_json_text(std::string& out, std::string_view text) {
    out.push_back('"');
    for (const char ch : text) {
        // Where `char` is signed, the bytes of non-ASCII UTF-8 are negative and would pass the `<
        // 0x20` test below; as unsigned they are copied unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    models::hex::append_byte(out, c);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

// A cell as CSV or JSON scalar text; `json` quotes texts and writes null.
void append_scalar(std::string& out, const Cell& cell, bool json) {
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            // A null or nested value becomes null in JSON and an empty cell in CSV.
            if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, Nested>) {
                if (json) out += "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                out += value ? "true" : "false";
            } else if constexpr (std::is_same_v<T, double>) {
                // JSON has no form for NaN or infinity, and `real_text` needs a finite value
                // because it looks for an exponent.
                if (std::isfinite(value)) {
                    out += real_text(value);
                } else if (json) {
                    out += "null";
                }
            } else if constexpr (std::is_same_v<T, std::string>) {
                if (json) {
                    append_json_text(out, value);
                } else {
                    out += value;
                }
            } else {
                // A signed 64-bit integer takes at most 20 characters, so the conversion cannot
                // run out of room.
                char buffer[24];
                const auto done = std::to_chars(buffer, buffer + sizeof buffer, value);
                out.append(buffer, done.ptr);
            }
        },
        cell);
}

std::string utf8_of(char32_t c) {
    std::string out;
    models::utf8::append(out, c);
    return out;
}

}  // namespace

std::string real_text(double value) {
    char buffer[64];
    // Without a precision argument, `to_chars` picks the fewest digits that read back to the same
    // value. The rest only moves the point: 123456.789 arrives as "1.23456789e+05", giving digits
    // "123456789" and exponent 5.
    const auto done = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(done.ptr - buffer));
    const auto e_at = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e_at);
    // `atoi` accepts the sign and leading zeros, so "+05" gives 5 and "-07" gives -7.
    const int exponent = std::atoi(std::string(scientific.substr(e_at + 1)).c_str());
    std::string out;
    // The sign is taken from the text rather than by comparing with zero, which keeps "-0.0"
    // distinct.
    if (!mantissa.empty() && mantissa.front() == '-') {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') digits.push_back(c);
    }
    if (exponent < -5 || exponent > 15) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out += "e" + std::to_string(exponent);
        return out;
    }
    if (exponent < 0) {
        out += "0.";
        // For 1.5e-5 the digits are "15" and the exponent -5, so four zeros follow the point:
        // "0.000015".
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return out;
    }
    // Number of digits before the point. For 100.0 the digits are "1" and `whole` is 3, so two
    // zeros are added; for 123456.789 it is 6, which splits the digits into "123456" and "789".
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
    } else {
        out.append(digits, 0, whole);
        out.push_back('.');
        out.append(digits, whole);
    }
    return out;
}

RecordWriter::RecordWriter(std::vector<std::string> columns, std::string delimiter)
    : json_(true), delimiter_(std::move(delimiter)) {
    std::map<std::string, std::size_t> last;
    // Later columns overwrite earlier ones and the map sorts the names: b, a, b, t gives a from
    // column 1, b from 2 and t from 3.
    for (std::size_t i = 0; i < columns.size(); ++i) last[columns[i]] = i;
    members_.assign(last.begin(), last.end());
}

RecordWriter::RecordWriter(CsvOutput csv, std::string delimiter)
    : json_(false),
      csv_(csv),
      field_text_(utf8_of(csv.field)),
      quote_text_(utf8_of(csv.quote)),
      delimiter_(std::move(delimiter)) {}

void RecordWriter::append(const Row& row) {
    record_.clear();
    if (json_) {
        json_record(row);
    } else {
        csv_record(row);
    }
    // The delimiter counts towards the limit, and reaching it exactly is allowed. The check comes
    // before either append, so a refused row leaves the earlier output as it was.
    if (output_.size() + record_.size() + delimiter_.size() > max_output_bytes) {
        throw refused("OverMaxRecordSize");
    }
    output_ += record_;
    output_ += delimiter_;
}

void RecordWriter::json_record(const Row& row) {
    record_.push_back('{');
    bool first = true;
    for (const auto& [name, column] : members_) {
        if (!first) record_.push_back(',');
        first = false;
        append_json_text(record_, name);
        record_.push_back(':');
        // A row shorter than the column list gives null for the missing members.
        append_scalar(record_, column < row.size() ? row[column] : Cell{}, true);
    }
    record_.push_back('}');
}

void RecordWriter::csv_record(const Row& row) {
    std::string cell;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) record_ += field_text_;
        cell.clear();
        append_scalar(cell, row[i], false);
        // A line break forces quotes whatever the record delimiter is, since a reader could take a
        // bare one as the end of the record.
        const bool quote = csv_.always_quote || cell.find(field_text_) != std::string::npos ||
                           cell.find(quote_text_) != std::string::npos ||
                           cell.find_first_of("\r\n") != std::string::npos;
        if (!quote) {
            record_ += cell;
            continue;
        }
        record_ += quote_text_;
        // The quote is matched as a string because its UTF-8 form may take several bytes. Each one
        // found is doubled, so it's with a single quote becomes 'it''s'.
        for (std::size_t at = 0; at < cell.size();) {
            if (cell.compare(at, quote_text_.size(), quote_text_) == 0) {
                record_ += quote_text_;
                record_ += quote_text_;
                at += quote_text_.size();
            } else {
                record_.push_back(cell[at++]);
            }
        }
        record_ += quote_text_;
    }
}

}  // namespace quoravin::services::s3::select
