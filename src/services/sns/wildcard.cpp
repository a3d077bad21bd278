#include "services/sns/wildcard.hpp"

#include <optional>

#include "models/utf8.hpp"

namespace quoravin::services::sns::filter {

namespace {

using Piece = Wildcard::Piece;
using Segment = Wildcard::Segment;

std::vector<std::size_t> borders_of(std::u32string_view symbols) {
    std::vector<std::size_t> borders(symbols.size(), 0);
    for (std::size_t i = 1, k = 0; i < symbols.size(); ++i) {
        while (k > 0 && symbols[i] != symbols[k]) k = borders[k - 1];
        if (symbols[i] == symbols[k]) ++k;
        borders[i] = k;
    }
    return borders;
}

// Calls `found` with the start of each occurrence of the piece in text[from, to), leftmost
// first, until it answers true. One pass: each character is read once.
template <typename Found>
void occurrences(const Piece& piece, const std::u32string& text, std::size_t from, std::size_t to,
                 Found found) {
    const auto& symbols = piece.symbols;
    std::size_t k = 0;
    for (std::size_t i = from; i < to; ++i) {
        while (k > 0 && text[i] != symbols[k]) k = piece.borders[k - 1];
        if (text[i] == symbols[k]) ++k;
        if (k == symbols.size()) {
            if (found(i + 1 - k)) return;
            k = piece.borders[k - 1];
        }
    }
}

bool fits(const Segment& segment, const std::u32string& text, std::size_t at) {
    const auto& symbols = segment.symbols;
    for (std::size_t k = 0; k < symbols.size(); ++k) {
        if (symbols[k] != Wildcard::any && symbols[k] != text[at + k]) return false;
    }
    return true;
}

// The leftmost start p in [lo, hi - size] where the segment fits.
std::optional<std::size_t> find(const Segment& segment, const std::u32string& text, std::size_t lo,
                                std::size_t hi) {
    const std::size_t size = segment.symbols.size();
    if (hi < lo || hi - lo < size) return std::nullopt;
    if (segment.pieces.empty()) return lo;  // only "?"
    std::optional<std::size_t> first;
    if (segment.literal) {
        occurrences(segment.pieces.front(), text, lo, hi, [&](std::size_t start) {
            first = start;
            return true;
        });
        return first;
    }
    // Each start where every piece occurs at its offset.
    const std::size_t starts = hi - lo - size + 1;
    std::vector<char> candidate(starts, 1);
    std::vector<char> hit(starts);
    for (const Piece& piece : segment.pieces) {
        std::fill(hit.begin(), hit.end(), 0);
        const std::size_t from = lo + piece.offset;
        occurrences(piece, text, from, from + starts - 1 + piece.symbols.size(),
                    [&](std::size_t start) {
                        hit[start - from] = 1;
                        return false;
                    });
        for (std::size_t i = 0; i < starts; ++i) candidate[i] &= hit[i];
    }
    for (std::size_t i = 0; i < starts; ++i) {
        if (candidate[i]) return lo + i;
    }
    return std::nullopt;
}

// Whether text[from, to), one line, matches the line's segments. The first and last segment
// are anchored; the ones between are placed leftmost in turn, which leaves the most room for
// the rest, so no choice is ever taken back.
bool line_matches(const std::vector<Segment>& segments, const std::u32string& text,
                  std::size_t from, std::size_t to) {
    const std::size_t length = to - from;
    const Segment& head = segments.front();
    if (segments.size() == 1) return length == head.symbols.size() && fits(head, text, from);
    const Segment& tail = segments.back();
    if (head.symbols.size() + tail.symbols.size() > length) return false;
    if (!fits(head, text, from) || !fits(tail, text, to - tail.symbols.size())) return false;
    std::size_t lo = from + head.symbols.size();
    const std::size_t hi = to - tail.symbols.size();
    for (std::size_t i = 1; i + 1 < segments.size(); ++i) {
        const auto start = find(segments[i], text, lo, hi);
        if (!start) return false;
        lo = *start + segments[i].symbols.size();
    }
    return true;
}

// Splits a segment between two "*" into its pieces, ready for a search.
void prepare(Segment& segment) {
    const auto& symbols = segment.symbols;
    for (std::size_t i = 0; i < symbols.size();) {
        if (symbols[i] == Wildcard::any) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < symbols.size() && symbols[end] != Wildcard::any) ++end;
        auto run = symbols.substr(i, end - i);
        auto borders = borders_of(run);
        segment.pieces.push_back(Piece{i, std::move(run), std::move(borders)});
        i = end;
    }
}

}  // namespace

WildcardText::WildcardText(std::string_view bytes)
    : characters_(models::utf8::decode_lossy(bytes)) {
    bounds_.push_back(0);
    for (std::size_t i = 0; i < characters_.size(); ++i) {
        if (characters_[i] == U'\n') bounds_.push_back(i + 1);
    }
    bounds_.push_back(characters_.size() + 1);
}

Wildcard::Wildcard(std::string_view pattern_bytes) {
    const std::u32string pattern = models::utf8::decode_lossy(pattern_bytes);
    lines_.emplace_back(1);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char32_t symbol = pattern[i];
        if (symbol == U'\\') {
            if (++i == pattern.size()) break;
            symbol = pattern[i];
        } else if (symbol == U'*') {
            lines_.back().emplace_back();
            continue;
        } else if (symbol == U'?') {
            lines_.back().back().symbols.push_back(any);
            lines_.back().back().literal = false;
            continue;
        }
        // A line feed is matched only by one in the pattern, so lines pair up in order.
        if (symbol == U'\n') {
            lines_.emplace_back(1);
        } else {
            lines_.back().back().symbols.push_back(symbol);
        }
    }
    bool searches = false;
    for (auto& segments : lines_) {
        for (std::size_t i = 1; i + 1 < segments.size(); ++i) {
            prepare(segments[i]);
            searches = true;
            if (!segments[i].literal) passes_ += segments[i].pieces.size();
        }
    }
    // The runs without "?" of all lines share one pass.
    if (searches) passes_ += 1;
}

bool Wildcard::matches(const WildcardText& text) const {
    const auto& bounds = text.bounds();
    if (bounds.size() - 1 != lines_.size()) return false;
    for (std::size_t line = 0; line < lines_.size(); ++line) {
        // bounds[line + 1] - 1: the line's end, before its line feed (or past the text's end).
        if (!line_matches(lines_[line], text.characters(), bounds[line], bounds[line + 1] - 1)) {
            return false;
        }
    }
    return true;
}

}  // namespace quoravin::services::sns::filter
