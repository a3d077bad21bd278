/*
 * Turns CSV text into import records in two passes. The first splits the whole text into rows of
 * plain strings, resolving quotes and line breaks; the second settles the header, then pairs each
 * remaining row with it and converts the cells. A row that cannot be converted becomes an empty
 * record in its place, so one bad row does not stop the others.
 */
#include "services/dynamodb/imports/csv.hpp"

#include "models/base64.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::imports::csv {

namespace value = models::dynamodb::value;

namespace {

// The row under construction.
struct Rows {
    std::vector<std::vector<std::string>> done;
    std::vector<std::string> row;
    std::string field;
    // A quoted part of the current field closed.
    bool closed_quote = false;

    // The clear after the move matters: a moved-from string has an unspecified value, and the next
    // field is appended to it.
    void end_field() {
        row.push_back(std::move(field));
        field.clear();
        closed_quote = false;
    }

    void end_row() {
        end_field();
        // A line without content reaches this point as one empty field and is dropped, and so is a
        // line holding just "". A line with a delimiter has at least two fields and is kept, even
        // if they are all empty.
        if (!(row.size() == 1 && row.front().empty())) done.push_back(std::move(row));
        row.clear();
    }
};

}  // namespace

// A single pass with one bit of state, whether the position is inside quotes. Inside them
// delimiters and line breaks are plain text; outside, a quote opens a quoted part just when the
// field is still empty, so a"b keeps its quote while "a"b reads as ab.
std::vector<std::vector<std::string>> rows(std::string_view text, char delimiter) {
    Rows rows;
    bool quoted = false;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char character = text[index];
        if (quoted) {
            if (character != '"') {
                rows.field += character;
            } else if (index + 1 < text.size() && text[index + 1] == '"') {
                rows.field += '"';
                // Skips the second quote of the pair, which would otherwise be read as the closing
                // one.
                ++index;
            } else {
                quoted = false;
                rows.closed_quote = true;
            }
            continue;
        }
        if (character == '\n') {
            rows.end_row();
        } else if (character == '\r') {
            // Dropped wherever it stands outside quotes, which makes \r\n end a row just as \n
            // does.
            continue;
        } else if (character == '"' && rows.field.empty()) {
            quoted = true;
        } else if (character == delimiter) {
            rows.end_field();
        } else {
            rows.field += character;
        }
    }
    // Text that does not end in a line break still has its last row pending, as does text that
    // ends inside an open quote.
    if (!rows.field.empty() || !rows.row.empty() || rows.closed_quote || quoted) rows.end_row();
    return std::move(rows.done);
}

std::optional<AttributeValue> typed(std::string_view column, std::string_view cell, const Definitions& definitions) {
    for (const auto& definition : definitions) {
        if (definition.name != column) continue;
        if (definition.type == ScalarType::N) {
            auto number = Number::parse(cell);
            if (const auto* parsed = std::get_if<Number>(&number)) return AttributeValue{value::N{*parsed}};
            return std::nullopt;
        }
        if (definition.type == ScalarType::B) {
            auto bytes = models::base64::decode(cell);
            if (!bytes) return std::nullopt;
            return AttributeValue{value::B{std::move(*bytes)}};
        }
        // A column declared S is read like an undeclared one, as a string.
        break;
    }
    return AttributeValue{value::S{std::string(cell)}};
}

std::vector<Record> records(std::string_view text, const std::optional<models::dynamodb::imports::CsvOptions>& options,
                            const Definitions& definitions) {
    const char delimiter = options && options->delimiter ? *options->delimiter : ',';
    auto all = rows(text, delimiter);
    std::vector<std::string> header;
    std::size_t first = 0;
    if (options && options->header_list) {
        header = *options->header_list;
    } else {
        if (all.empty()) return {};
        header = std::move(all.front());
        // The header row is not data. With a HeaderList first stays 0 and the first row is a
        // record too.
        first = 1;
    }
    std::vector<Record> out;
    out.reserve(all.size() - first);
    for (std::size_t index = first; index < all.size(); ++index) {
        const auto& row = all[index];
        if (row.size() != header.size()) {
            out.emplace_back(std::nullopt);
            continue;
        }
        Item item;
        bool valid = true;
        for (std::size_t column = 0; column < row.size() && valid; ++column) {
            // Skipped before typing, so an empty cell in an N column does not invalidate the row.
            if (row[column].empty()) continue;
            auto attribute = typed(header[column], row[column], definitions);
            // Ends the loop through its condition; the partly filled item is then discarded.
            if (!attribute) valid = false;
            else item.insert_or_assign(header[column], std::move(*attribute));
        }
        out.emplace_back(valid ? Record{std::move(item)} : Record{});
    }
    return out;
}

}  // namespace quoravin::services::dynamodb::imports::csv
