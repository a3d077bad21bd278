// The URL Standard's host parser: IPv6 in brackets, opaque hosts of non-special schemes, and
// domains (percent-decoded, UTS 46 ToASCII, forbidden code points, IPv4 number forms).
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/aws/text.hpp"
#include "models/hex.hpp"
#include "models/hex_digit.hpp"
#include "models/url/url.hpp"
#include "models/url/url_text.hpp"
#include "models/utf8.hpp"

namespace quoravin::models::url {

namespace {

// "%" is not in this set, so an opaque host may carry percent sequences; the domain check below
// adds it.
bool forbidden_host(char c) {
    switch (c) {
        case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// The unsigned byte matters: where char is signed, a non-ASCII byte would be negative and pass for
// a control character.
bool forbidden_domain(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return forbidden_host(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// An IPv4 number: decimal, "0x" hexadecimal or "0" octal; nothing on failure. Values past
// 2^32 are capped there, which every caller refuses alike.
std::optional<std::uint64_t> ipv4_number(std::string_view input) {
    // An empty part is refused, which is how "1..2" fails as an address.
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    // A bare "0x" leaves no digits after the prefix and reads as 0. A lone "0" is too short for
    // either prefix and stays decimal.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        radix = 16;
        input.remove_prefix(2);
    } else if (input.size() >= 2 && input[0] == '0') {
        radix = 8;
        input.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (const char c : input) {
        const int read = hex_digit_value(c);
        if (read < 0) return std::nullopt;
        const auto digit = static_cast<unsigned>(read);
        // Digits are read as hexadecimal for all three radices, so this is what refuses "08" and
        // "1a".
        if (digit >= radix) return std::nullopt;
        value = value * radix + digit;
        // Capping inside the loop keeps the next multiplication within 64 bits however long the
        // number is.
        if (value > (std::uint64_t{1} << 32)) value = std::uint64_t{1} << 32;
    }
    return value;
}

// Decides whether a domain must be read as an IPv4 address, by its last label alone; one trailing
// dot is ignored, so "a.1." is judged by "1".
bool ends_in_number(std::string_view domain) {
    auto parts = aws::split(domain, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    // Tested apart from ipv4_number because "09" is no valid octal number and yet must count as
    // numeric: the host is then refused as a bad address instead of passing as a domain.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
        return true;
    }
    return ipv4_number(last).has_value();
}

// Takes one to four parts. Each part before the last is one byte, and the last fills the bytes
// that remain, so "1.2.3" becomes 1.2.0.3.
std::optional<std::string> ipv4(std::string_view input) {
    auto parts = aws::split(input, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto number = ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // With n parts the last must be below 256^(5-n): 256 for four parts, 65536 for three, 2^32 for
    // one. The capped value 2^32 therefore fails here too.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) +
           "." + std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Reads pieces from left to right into the front of the array and notes where "::" stood; the
// pieces after it are moved to the back at the end. Pieces never written stay zero.
std::optional<std::array<std::uint16_t, 8>> ipv6_pieces(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t at = 0;
    // Reads past the end give NUL, so the look-ahead at the first two characters needs no length
    // check.
    const auto c = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
    const bool end = input.empty();
    if (!end && c(0) == ':') {
        if (c(1) != ':') return std::nullopt;
        at = 2;
        // Steps over one zero piece, since "::" stands for at least one, and remembers the index
        // where the pieces after it begin.
        compress = ++piece;
    }
    while (at < input.size()) {
        // Refuses a ninth piece, and keeps the writes to address[piece] below within the array.
        if (piece == 8) return std::nullopt;
        if (c(at) == ':') {
            // A second "::" would make the number of zero pieces ambiguous.
            if (compress) return std::nullopt;
            ++at;
            compress = ++piece;
            continue;
        }
        unsigned value = 0, length = 0;
        while (length < 4 && at < input.size() && hex_digit_value(c(at)) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_digit_value(c(at)));
            ++at;
            ++length;
        }
        if (at < input.size() && c(at) == '.') {
            if (length == 0) return std::nullopt;
            // The digits just read as hexadecimal belong to a dotted IPv4 tail, so go back and
            // read them again as decimal.
            at -= length;
            // The IPv4 tail fills two pieces, so at most six may come before it.
            if (piece > 6) return std::nullopt;
            unsigned seen = 0;
            while (at < input.size()) {
                std::optional<unsigned> part;
                if (seen > 0) {
                    // A dot must separate the numbers, and nothing may follow the fourth.
                    if (c(at) == '.' && seen < 4) {
                        ++at;
                    } else {
                        return std::nullopt;
                    }
                }
                if (at >= input.size() || c(at) < '0' || c(at) > '9') return std::nullopt;
                while (at < input.size() && c(at) >= '0' && c(at) <= '9') {
                    const unsigned digit = static_cast<unsigned>(c(at) - '0');
                    if (!part) {
                        part = digit;
                    } else if (*part == 0) {
                        return std::nullopt;
                    } else {
                        *part = *part * 10 + digit;
                    }
                    if (*part > 255) return std::nullopt;
                    ++at;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        }
        if (at < input.size() && c(at) == ':') {
            ++at;
            // A single colon at the very end has no piece after it.
            if (at >= input.size()) return std::nullopt;
        } else if (at < input.size()) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        // Moves the pieces after "::" to the end, last one first. For "1::2" the array starts as
        // 1,0,2 with compress at 2 and piece at 3, so one swap exchanges indexes 2 and 7.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        // Without "::" exactly eight pieces are needed; empty brackets fail here as well.
        return std::nullopt;
    }
    return address;
}

std::string ipv6_text(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is written "::".
    std::size_t best = 8, best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        // The strict comparison keeps the earlier of two equal runs, and starting from a length of
        // 1 leaves a lone zero piece written out. An index of 8 means that no run was found.
        if (j - i > best_length) {
            best = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        // Skips the rest of the compressed run; zeros after the next non-zero piece are written
        // normally.
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (i == best) {
            // The piece before the run has already written its own colon, so only a run at the
            // start needs both.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        out += models::hex::number(address[i]);
        if (i != 7) out += ':';
    }
    return out + "]";
}

// Opened once on first use and shared for the life of the process. If opening fails, the null is
// kept as well and each later domain conversion fails.
const UIDNA* uts46() {
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UIDNA* opened = uidna_openUTS46(
            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
        return U_FAILURE(status) ? nullptr : opened;
    }();
    return idna;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    const UIDNA* idna = uts46();
    // The length limit also keeps the sizes passed to ICU within its 32-bit integers.
    if (idna == nullptr || domain.size() > max_input) return std::nullopt;
    std::string out(domain.size() * 4 + 64, '\0');
    // The second attempt is there for a first buffer that was too small; it uses the length ICU
    // reported.
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = uidna_nameToASCII_UTF8(
            idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
            static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // One byte more than the reported length leaves room for ICU's terminating NUL.
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::nullopt;
        // CheckHyphens and VerifyDnsLength are off in the URL Standard.
        const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                 UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                 UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
        // ICU reports problems in the domain itself through info.errors, not through status, so
        // both have to be checked.
        if ((info.errors & ~ignored) != 0) return std::nullopt;
        // The unused tail must be cut off before the check below, which would refuse its NUL
        // bytes.
        out.resize(static_cast<std::size_t>(length));
        if (out.empty()) return std::nullopt;
        // Checked on the result, because percent-decoding and mapping can bring in characters the
        // input did not show, such as "/" from "%2F".
        for (const char c : out) {
            if (forbidden_domain(c)) return std::nullopt;
        }
        return out;
    }
    return std::nullopt;
}

// Chooses the form of the host by its first character and then by `opaque`.
std::optional<std::string> parse_host(std::string_view input, bool opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        const auto pieces = ipv6_pieces(input.substr(1, input.size() - 2));
        if (!pieces) return std::nullopt;
        return ipv6_text(*pieces);
    }
    // An empty opaque host passes and gives a host that is present but empty.
    if (opaque) {
        for (const char c : input) {
            if (forbidden_host(c)) return std::nullopt;
        }
        std::string out;
        text::percent_encode(out, input, text::EncodeSet::C0Control);
        return out;
    }
    if (input.empty()) return std::nullopt;
    const std::string decoded = text::percent_decode(input);
    // UTF-8 decode without BOM or failure.
    if (!utf8::valid(decoded)) return std::nullopt;
    auto ascii = domain_to_ascii(decoded);
    if (!ascii) return std::nullopt;
    if (ends_in_number(*ascii)) return ipv4(*ascii);
    return ascii;
}

}  // namespace quoravin::models::url
