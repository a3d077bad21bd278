// The "wildcard" operator of SNS filter policies: a pattern compiled once and a text decoded once,
// so that one test of a policy matches any number of patterns against any number of values in
// time linear in their sizes times the passes `Wildcard::passes` counts, without backtracking.
// Plain values; safe to share between threads once built.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::services::sns::filter {

// A text as patterns read it: its characters (ill-formed UTF-8 read as U+FFFD) and its lines.
class WildcardText {
  public:
    explicit WildcardText(std::string_view bytes);

    const std::u32string& characters() const { return characters_; }
    // Where each line starts, and the end of the text last: one more entry than lines.
    const std::vector<std::size_t>& bounds() const { return bounds_; }

  private:
    std::u32string characters_;
    std::vector<std::size_t> bounds_;
};

// A pattern: "*" any run of characters, "?" one character (neither crossing a line feed), "\"
// makes the next character literal (dropped at the very end); the whole text must match.
class Wildcard {
  public:
    explicit Wildcard(std::string_view pattern);

    bool matches(const WildcardText& text) const;

    // The passes over the text a match makes at most. None when no line has two "*": only the
    // ends of each line are compared, at most the pattern's size. Otherwise one for the runs
    // between two "*" that hold no "?", found left to right in a single pass, and one more for
    // each "?"-separated piece of a run that holds one, found by marking where the piece occurs.
    std::size_t passes() const { return passes_; }

    // The compiled form. A segment: the characters between two "*" of a line (or a line's
    // start or end), `any` standing for "?".
    static constexpr char32_t any = 0xFFFFFFFF;
    // A maximal run of a segment without "?", at `offset` in it.
    struct Piece {
        std::size_t offset;
        std::u32string symbols;
        // The longest proper border of each prefix, for a search in one pass.
        std::vector<std::size_t> borders;
    };
    struct Segment {
        std::u32string symbols;
        // Built only for a segment between two "*", which is searched for.
        std::vector<Piece> pieces;
        // Without "?".
        bool literal = true;
    };

  private:
    // Per line, the segments between its "*": one more than the line has "*".
    std::vector<std::vector<Segment>> lines_;
    std::size_t passes_ = 0;
};

}  // namespace quoravin::services::sns::filter
