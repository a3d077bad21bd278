// The CSV manifest codecs: the records of a UTF-8 text and the percent-decoding of its keys.
#include "models/error.hpp"
#include "models/hex_digit.hpp"
#include "models/json/writer.hpp"
#include "services/s3control/jobs/jobs.hpp"

namespace quoravin::services::s3control::jobs {

namespace {

// Tested only when a line ending closes a record, so a final record without one may be number
// 10001.
constexpr std::size_t kMaxRecords = 10000;

using models::hex_digit_value;

}  // namespace

// Scans bytes in one pass, which is sound for UTF-8 because commas, quotes and line endings never
// occur inside a multibyte character. An empty line yields a record with one empty field; empty
// input yields no records.
std::vector<std::vector<std::string>> parse_csv(std::string_view bytes) {
    if (!models::json::is_utf8(bytes)) throw invalid_request("Manifest must be UTF-8");
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;      // inside quotes
    bool closed = false;      // a quote has just been closed
    bool was_quoted = false;  // the current field was written in quotes
    const auto end_field = [&] {
        record.push_back(std::move(field));
        // A moved-from string has an unspecified value, so it is cleared before reuse.
        field.clear();
        closed = false;
        was_quoted = false;
    };
    const auto end_record = [&] {
        end_field();
        records.push_back(std::move(record));
        record.clear();
        if (records.size() > kMaxRecords) throw invalid_request("Manifest limit exceeded");
    };
    const std::size_t size = bytes.size();
    for (std::size_t at = 0; at < size; ++at) {
        const char c = bytes[at];
        if (quoted) {
            if (c != '"') {
                field.push_back(c);
            } else if (at + 1 < size && bytes[at + 1] == '"') {
                field.push_back('"');
                // Skips the second quote of a doubled pair, which would otherwise close the field.
                ++at;
            } else {
                quoted = false;
                closed = true;
            }
            continue;
        }
        const bool line_feed = c == '\n';
        const bool crlf = c == '\r' && at + 1 < size && bytes[at + 1] == '\n';
        // A lone carriage return after a closing quote is refused too, though elsewhere it is
        // data.
        if (closed && c != ',' && !line_feed && !crlf) throw invalid_request("Malformed CSV");
        if (c == ',') {
            end_field();
        } else if (line_feed || crlf) {
            if (crlf) ++at;
            end_record();
        } else if (c == '"' && field.empty() && !was_quoted) {
            quoted = true;
            was_quoted = true;
        } else {
            field.push_back(c);
        }
    }
    if (quoted) throw invalid_request("Unclosed CSV field");
    // Keeps a last record that has no line ending; was_quoted alone saves a text of just two
    // quotes.
    if (!record.empty() || !field.empty() || was_quoted) {
        record.push_back(std::move(field));
        records.push_back(std::move(record));
    }
    return records;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            out.push_back(text[at]);
            continue;
        }
        // In "x%4" the sign is at 1 and the size is 3, so 3 >= 3 refuses it before reading past
        // the end.
        if (at + 2 >= text.size()) throw invalid_request("Bad encoded key");
        const char first = text[at + 1];
        const char second = text[at + 2];
        int value = -1;
        // A plus sign counts as a sign before one digit: "%+7" gives 7.
        if (first == '+') {
            value = hex_digit_value(second);
        } else if (hex_digit_value(first) >= 0 && hex_digit_value(second) >= 0) {
            value = hex_digit_value(first) * 16 + hex_digit_value(second);
        }
        if (value < 0) throw invalid_request("Bad encoded key");
        out.push_back(static_cast<char>(value));
        at += 2;
    }
    // Checked at the end because one character may span several escapes, as in "%C3%A9".
    if (!models::json::is_utf8(out)) throw invalid_request("Bad key encoding");
    return out;
}

}  // namespace quoravin::services::s3control::jobs
