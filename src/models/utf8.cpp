/*
 * Decodes, encodes, checks and measures UTF-8. decode_lossy is a byte-by-byte state machine that
 * defines how ill-formed input is replaced, and append is its inverse for single code points.
 * valid applies the same byte ranges without building anything, which lets make_valid and length
 * take a short path for well-formed text and fall back to decoding otherwise.
 */
#include "models/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace quoravin::models::utf8 {

std::u32string decode_lossy(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    char32_t code_point = 0;
    // Continuation bytes the current lead byte calls for; 0 means that no sequence is open. lower
    // and upper bound the next continuation byte and must be back at 0x80 and 0xBF whenever a
    // sequence ends.
    int needed = 0;
    int seen = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            ++i;
            if (byte <= 0x7F) {
                out.push_back(byte);
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                needed = 1;
                code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                // A second byte below 0xA0 would make an overlong form, a code point that fits in
                // two bytes.
                if (byte == 0xE0) lower = 0xA0;
                if (byte == 0xED) upper = 0x9F;  // no surrogates
                needed = 2;
                code_point = byte & 0x0F;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                if (byte == 0xF0) lower = 0x90;
                if (byte == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
                needed = 3;
                code_point = byte & 0x07;
            } else {
                // Stray continuation bytes, 0xC0, 0xC1 and those above 0xF4 cannot start a
                // sequence; each gives one replacement.
                out.push_back(replacement);
            }
            continue;
        }
        if (byte < lower || byte > upper) {
            // The sequence ends before this byte, which starts afresh.
            out.push_back(replacement);
            code_point = 0;
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            // The index has not moved, so the byte is read again as a possible lead: E2 41 gives
            // U+FFFD and then "A".
            continue;
        }
        ++i;
        // Only the second byte has narrowed bounds; later ones take the full range.
        lower = 0x80;
        upper = 0xBF;
        // Each step adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        code_point = (code_point << 6) | (byte & 0x3F);
        if (++seen == needed) {
            out.push_back(code_point);
            code_point = 0;
            needed = seen = 0;
        }
    }
    // Text that ends inside a sequence gives one replacement for the whole unfinished part, so F0
    // 9F becomes a single U+FFFD.
    if (needed != 0) out.push_back(replacement);
    return out;
}

// The value must be a Unicode scalar value, which is not checked here; decode_lossy yields no
// others.
void append(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

std::string make_valid(std::string_view bytes) {
    // Valid text, the common case, comes back as it is without decoding.
    if (valid(bytes)) return std::string(bytes);
    const std::u32string code_points = decode_lossy(bytes);
    std::string out;
    // Only a first estimate, since a replacement takes three bytes: a lone FF grows from one byte
    // to three.
    out.reserve(bytes.size());
    for (char32_t code_point : code_points) append(out, code_point);
    return out;
}

bool valid(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        // Runs of ASCII, the common case, go 32 bytes at a time (the four words are OR-ed, which
        // compilers turn into vector code), then eight.
        while (end - p >= 32) {
            std::uint64_t words[4];
            // Copying avoids any demand on the alignment of p.
            std::memcpy(words, p, sizeof words);
            // A set top bit marks a non-ASCII byte. p stays at the block's start, and the narrower
            // steps below find the place.
            if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ull) != 0) break;
            p += 32;
        }
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if ((word & 0x8080808080808080ull) != 0) break;
            p += 8;
        }
        // The wide steps may have consumed everything, and reading *p would then pass the end.
        if (p == end) break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) low = 0xA0;   // overlong
            if (c == 0xED) high = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) low = 0x90;   // overlong
            if (c == 0xF4) high = 0x8F;  // past U+10FFFF
        } else {
            return false;
        }
        // The lead and its continuation bytes must all be present: E2 82 leaves 2 bytes with extra
        // at 2, so it is refused before p[2] is read.
        if (end - p <= extra) return false;
        if (p[1] < low || p[1] > high) return false;
        for (int i = 2; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
        }
        p += extra + 1;
    }
    return true;
}

std::size_t length(std::string_view bytes) {
    if (!valid(bytes)) return decode_lossy(bytes).size();
    std::size_t count = 0;
    // Well-formed text has exactly one byte per code point that is not of the form 10xxxxxx, so
    // "a" followed by E2 82 AC counts 2. A stray 0x80 would count as none, hence the decoding
    // above for ill-formed text.
    for (char c : bytes) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The result is a view into `text` and lives no longer than its bytes. Text that is all white
// space gives an empty view.
std::string_view trim_white_space(std::string_view text) {
    // Code points of well-formed text keep their byte lengths when encoded again.
    const auto points = decode_lossy(text);
    std::size_t first = 0, last = points.size();
    while (first < last && white_space(points[first])) ++first;
    while (last > first && white_space(points[last - 1])) --last;
    // Encoding the trimmed code points again tells how many bytes to cut at each end. U+FFFD is
    // not white space, so ill-formed bytes stop the trimming and are kept unchanged.
    std::string head, tail;
    for (std::size_t i = 0; i < first; ++i) append(head, points[i]);
    for (std::size_t i = last; i < points.size(); ++i) append(tail, points[i]);
    if (head.size() + tail.size() > text.size()) return {};
    return text.substr(head.size(), text.size() - head.size() - tail.size());
}

}  // namespace quoravin::models::utf8
