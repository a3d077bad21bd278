/*
 * Splits CSV text by decoding it one character at a time. scan_csv copies out whole records chosen
 * by the offset of their first byte, while read_csv is a one-pass state machine that pushes cell
 * bytes, cell ends and row ends into a sink. Both row formats come from that one template, so they
 * split and refuse alike. The sink's cell_size and row_cells double as the reader's knowledge of
 * whether a row has begun, so a sink must bring both back to zero when a row ends.
 */
#include "services/s3/select/csv.hpp"

#include "models/utf8.hpp"
#include "services/s3/select/refusal.hpp"

namespace quoravin::services::s3::select {

namespace {

// Larger than anything four bytes can decode to, so it can't be mistaken for a character of the
// text.
constexpr char32_t end_of_text = 0xFFFFFFFF;

// The character at `at` of valid UTF-8 and its length in bytes; end_of_text past the end.
struct Decoded {
    char32_t c;
    std::size_t length;
};

// The lead byte alone decides the length, and a continuation byte past the end counts as zero bits
// instead of being read. C3 A9 gives (3 << 6) | 0x29 = 0xE9 with length 2.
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

// decode_at does not validate, so a setting is checked here. The decoded length must cover the
// whole setting: "ab" decodes to one byte out of two and fails.
bool well_formed_one(std::string_view setting, Decoded first) {
    if (first.length == 0 || first.length != setting.size()) return false;
    const auto b0 = static_cast<unsigned char>(setting[0]);
    // 0x80 to 0xBF can't start a character, 0xC0 and 0xC1 would only start overlong forms, and
    // lead bytes above 0xF4 exceed the last code point.
    if (b0 >= 0x80 && (b0 < 0xC2 || b0 > 0xF4)) return false;
    for (std::size_t i = 1; i < setting.size(); ++i) {
        if ((static_cast<unsigned char>(setting[i]) & 0xC0) != 0x80) return false;
    }
    const auto c = first.c;
    // The smallest code point that needs this many bytes: E0 80 80 decodes to 0, below 0x800, and
    // is refused as overlong.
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
        // Only the first byte counts. In "a\nb\nc\n" the records begin at 0, 2 and 4, so the range
        // 1 to 2 yields "b\n" alone, and ranges that adjoin without overlapping never select a
        // record twice.
        if (start <= from && from <= end) out.append(text.substr(from, to - from));
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, length] = decode_at(text, at);
        // Quotes are followed from the start of the text, even before the range, because they
        // decide which delimiters end a record.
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

namespace {

// Rows as lists of strings.
class VectorSink {
  public:
    void append(std::string_view bytes) { cell_.append(bytes); }
    std::size_t cell_size() const { return cell_.size(); }
    std::size_t row_cells() const { return row_.size(); }
    void end_cell() {
        row_.push_back(std::move(cell_));
        // A moved-from string has no specified content; clearing it is what makes cell_size zero
        // for the next cell.
        cell_.clear();
    }
    // Closing the row also closes its open cell, so an empty line becomes a row with one empty
    // cell.
    std::size_t end_row() {
        end_cell();
        rows_.push_back(std::move(row_));
        row_.clear();
        return rows_.size();
    }
    std::vector<CsvRow> take() { return std::move(rows_); }

  private:
    std::vector<CsvRow> rows_;
    CsvRow row_;
    std::string cell_;
};

// Rows as one buffer of cell bytes and the ends of cells and rows.
class ArenaSink {
  public:
    // The cells never hold more bytes than the text.
    explicit ArenaSink(std::size_t text_size) { arena_.bytes.reserve(text_size); }
    void append(std::string_view bytes) { arena_.bytes.append(bytes); }
    std::size_t cell_size() const { return arena_.bytes.size() - cell_start_; }
    std::size_t row_cells() const { return arena_.cell_ends.size() - row_start_; }
    void end_cell() {
        arena_.cell_ends.push_back(static_cast<std::uint32_t>(arena_.bytes.size()));
        cell_start_ = arena_.bytes.size();
    }
    std::size_t end_row() {
        end_cell();
        arena_.row_ends.push_back(static_cast<std::uint32_t>(arena_.cell_ends.size()));
        row_start_ = arena_.cell_ends.size();
        return arena_.row_ends.size();
    }
    CsvArena take() { return std::move(arena_); }

  private:
    CsvArena arena_;
    std::size_t cell_start_ = 0;
    std::size_t row_start_ = 0;
};

template <class Sink>
void read_csv(std::string_view text, const CsvGrammar& grammar, Sink& sink) {
    // When every character with a meaning is ASCII, the bytes between two of them are copied
    // in one piece (no byte of a longer character can be one of them).
    bool special[256] = {};
    // The test also keeps the three indexes below inside the 256 entries of the table.
    const bool runs = grammar.field < 0x80 && grammar.quote < 0x80 && grammar.record < 0x80;
    if (runs) {
        special[grammar.field] = special[grammar.quote] = special[grammar.record] = true;
        special[static_cast<unsigned char>('\r')] = true;
    }
    bool quoted = false;
    std::string scratch;
    auto append_char = [&](char32_t c) {
        scratch.clear();
        models::utf8::append(scratch, c);
        sink.append(scratch);
    };
    std::size_t at = 0;
    for (;;) {
        const auto [c, length] = decode_at(text, at);
        if (c == end_of_text) {
            if (quoted) throw refused("CSVParsingError");
            // After a final delimiter both counters are zero and no extra row appears, while "a,"
            // has one finished cell and gets an empty second one.
            if (sink.cell_size() > 0 || sink.row_cells() > 0) sink.end_row();
            return;
        }
        at += length;
        // Tested before the quote and only at the start of a row, so "x,#y" keeps its "#". The
        // skipping ignores quotes and stops after the first record delimiter.
        if (sink.row_cells() == 0 && sink.cell_size() == 0 && !quoted && c == grammar.comment) {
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
                append_char(c);
            } else {
                if (sink.end_row() > max_rows) throw refused("OverMaxRecordSize");
                continue;
            }
        } else if (!as_quote) {
            if (c == grammar.field && !quoted) {
                sink.end_cell();
            } else if (!(c == U'\r' && !quoted && grammar.record == U'\n')) {
                auto until = at;
                if (runs && c != U'\r') {
                    while (until < text.size() &&
                           !special[static_cast<unsigned char>(text[until])]) {
                        ++until;
                    }
                }
                // The slice reaches back over the character just read. For "abc,d", at is 1 after
                // "a" and until stops at 3, so "abc" is appended at once. Inside quotes a field
                // delimiter ends the run too and is appended by the next turn.
                sink.append(text.substr(at - length, until - at + length));
                at = until;
            }
        }
        if (as_quote) {
            if (!quoted) {
                quoted = true;
            } else if (decode_at(text, at).c == grammar.quote) {
                // In 'a''b' with the apostrophe as quote, the second quote sees a third right
                // after it: one is kept, the other skipped, and the cell stays quoted.
                append_char(c);
                at += length;
            } else {
                quoted = false;
            }
        }
        if (sink.cell_size() > max_cell_bytes || sink.row_cells() > max_row_cells) {
            throw refused("OverMaxRecordSize");
        }
    }
}

}  // namespace

std::vector<CsvRow> csv_rows(std::string_view text, const CsvGrammar& grammar) {
    VectorSink sink;
    read_csv(text, grammar, sink);
    return sink.take();
}

CsvArena csv_arena(std::string_view text, const CsvGrammar& grammar) {
    ArenaSink sink(text.size());
    read_csv(text, grammar, sink);
    return sink.take();
}

std::size_t CsvArena::cells(std::size_t row) const {
    return row_ends[row] - (row == 0 ? 0 : row_ends[row - 1]);
}

std::string_view CsvArena::cell(std::size_t row, std::size_t index) const {
    // The index of the cell across all rows. For "a,b\nc" cell_ends is {1, 2, 3} and row_ends is
    // {2, 3}, so cell(1, 0) has k = 2 and spans bytes 2 to 3, "c". Neither argument is checked.
    const std::size_t k = (row == 0 ? 0 : row_ends[row - 1]) + index;
    const std::size_t start = k == 0 ? 0 : cell_ends[k - 1];
    return std::string_view(bytes).substr(start, cell_ends[k] - start);
}

}  // namespace quoravin::services::s3::select
