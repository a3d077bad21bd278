#include "services/s3/select/csv.hpp"

#include "models/utf8.hpp"
#include "services/s3/select/refusal.hpp"

namespace quoravin::services::s3::select {

namespace {

constexpr char32_t end_of_text = 0xFFFFFFFF;

// The character at `at` of valid UTF-8 and its length in bytes; end_of_text past the end.
struct Decoded {
    char32_t c;
    std::size_t length;
};

Decoded decode_at(std::string_view text, std::size_t at) {
    if (at >= text.size()) return {end_of_text, 0};
    const auto b0 = static_cast<unsigned char>(text[at]);
    if (b0 < 0x80) return {b0, 1};
    auto follow = [&](std::size_t i) -> char32_t {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) & 0x3F : 0;
    };
    if (b0 < 0xE0) return {static_cast<char32_t>(((b0 & 0x1F) << 6) | follow(1)), 2};
    if (b0 < 0xF0) {
        return {static_cast<char32_t>(((b0 & 0x0F) << 12) | (follow(1) << 6) | follow(2)), 3};
    }
    return {static_cast<char32_t>(((b0 & 0x07) << 18) | (follow(1) << 12) | (follow(2) << 6) |
                                  follow(3)),
            4};
}

bool well_formed_one(std::string_view setting, Decoded first) {
    if (first.length == 0 || first.length != setting.size()) return false;
    const auto b0 = static_cast<unsigned char>(setting[0]);
    if (b0 >= 0x80 && (b0 < 0xC2 || b0 > 0xF4)) return false;
    for (std::size_t i = 1; i < setting.size(); ++i) {
        if ((static_cast<unsigned char>(setting[i]) & 0xC0) != 0x80) return false;
    }
    const auto c = first.c;
    const char32_t least = first.length == 2 ? 0x80 : first.length == 3 ? 0x800 : 0x10000;
    if (first.length > 1 && c < least) return false;
    return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

}  // namespace

char32_t one_char(std::string_view setting, char32_t fallback) {
    if (setting.empty()) return fallback;
    const auto first = decode_at(setting, 0);
    if (!well_formed_one(setting, first)) throw refused("InvalidRequest");
    return first.c;
}

std::string scan_csv(std::string_view text, char32_t record, char32_t quote, std::uint64_t start,
                     std::uint64_t end) {
    std::string out;
    bool quoted = false;
    std::size_t begin = 0;
    auto select = [&](std::size_t from, std::size_t to) {
        if (start <= from && from <= end) out.append(text.substr(from, to - from));
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, length] = decode_at(text, at);
        if (c == quote) {
            if (!quoted) {
                quoted = true;
            } else if (decode_at(text, at + length).c == quote) {
                at += 2 * length;
                continue;
            } else {
                quoted = false;
            }
            at += length;
            continue;
        }
        at += length;
        if (c == record && !quoted) {
            select(begin, at);
            begin = at;
        }
    }
    if (begin < text.size()) select(begin, text.size());
    return out;
}

std::vector<CsvRow> csv_rows(std::string_view text, const CsvGrammar& grammar) {
    // When every character with a meaning is ASCII, the bytes between two of them are copied
    // in one piece (no byte of a longer character can be one of them).
    bool special[256] = {};
    const bool runs = grammar.field < 0x80 && grammar.quote < 0x80 && grammar.record < 0x80;
    if (runs) {
        special[grammar.field] = special[grammar.quote] = special[grammar.record] = true;
        special[static_cast<unsigned char>('\r')] = true;
    }
    std::vector<CsvRow> rows;
    CsvRow row;
    std::string cell;
    bool quoted = false;
    auto end_row = [&] {
        row.push_back(std::move(cell));
        cell.clear();
        rows.push_back(std::move(row));
        row.clear();
        if (rows.size() > max_rows) throw refused("OverMaxRecordSize");
    };
    std::size_t at = 0;
    for (;;) {
        const auto [c, length] = decode_at(text, at);
        if (c == end_of_text) {
            if (quoted) throw refused("CSVParsingError");
            if (!cell.empty() || !row.empty()) {
                row.push_back(std::move(cell));
                rows.push_back(std::move(row));
            }
            return rows;
        }
        at += length;
        if (row.empty() && cell.empty() && !quoted && c == grammar.comment) {
            while (at < text.size()) {
                const auto [skipped, skipped_length] = decode_at(text, at);
                at += skipped_length;
                if (skipped == grammar.record) break;
            }
            continue;
        }
        bool as_quote = c == grammar.quote;
        if (c == grammar.record) {
            if (quoted && !grammar.quoted_records) throw refused("CSVParsingError");
            if (grammar.record == grammar.quote) {
                as_quote = true;
            } else if (quoted) {
                models::utf8::append(cell, c);
            } else {
                end_row();
                continue;
            }
        } else if (!as_quote) {
            if (c == grammar.field && !quoted) {
                row.push_back(std::move(cell));
                cell.clear();
            } else if (!(c == U'\r' && !quoted && grammar.record == U'\n')) {
                auto until = at;
                if (runs && c != U'\r') {
                    while (until < text.size() &&
                           !special[static_cast<unsigned char>(text[until])]) {
                        ++until;
                    }
                }
                cell.append(text.substr(at - length, until - at + length));
                at = until;
            }
        }
        if (as_quote) {
            if (!quoted) {
                quoted = true;
            } else if (decode_at(text, at).c == grammar.quote) {
                models::utf8::append(cell, c);
                at += length;
            } else {
                quoted = false;
            }
        }
        if (cell.size() > max_cell_bytes || row.size() > max_row_cells) {
            throw refused("OverMaxRecordSize");
        }
    }
}

}  // namespace quoravin::services::s3::select
