#include "models/base64.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quoravin::models::base64 {
namespace {

constexpr std::string_view standard_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Two symbols for every 12-bit value, so that a group of three bytes takes two lookups.
using SymbolPairs = std::array<char, 2 * 4096>;

constexpr SymbolPairs symbol_pairs(std::string_view alphabet) {
    SymbolPairs pairs{};
    for (std::size_t i = 0; i < 4096; ++i) {
        pairs[2 * i] = alphabet[i >> 6];
        pairs[2 * i + 1] = alphabet[i & 0x3F];
    }
    return pairs;
}

constexpr SymbolPairs standard_pairs = symbol_pairs(standard_alphabet);
constexpr SymbolPairs url_pairs = symbol_pairs(url_alphabet);

// Three bytes into four symbols.
void encode_group(const SymbolPairs& pairs, const unsigned char* in, char* out) {
    const std::uint32_t group = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    std::memcpy(out, &pairs[2 * (group >> 12)], 2);
    std::memcpy(out + 2, &pairs[2 * (group & 0xFFF)], 2);
}

#if defined(__x86_64__)
bool base64_with_avx2() {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported;
}

// Encodes 24 bytes into 32 symbols of the standard alphabet at a time (W. Mula and D. Lemire,
// "Faster Base64 Encoding and Decoding Using AVX2 Instructions", 2018): a shuffle spreads each
// group of three bytes over four, two multiplications move the 6-bit fields into bytes, and a
// lookup by range adds each value's offset to its symbol. Each load starts 4 bytes before the
// group it encodes, so the first `in` must have 4 readable bytes before it; stops while fewer
// than 28 bytes are left. Answers the bytes encoded.
__attribute__((target("avx2"))) std::size_t encode_standard_avx2(const unsigned char* in,
                                                                  std::size_t size, char* out) {
    const __m256i spread = _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1, 14,
                                           15, 13, 14, 11, 12, 10, 11, 8, 9, 7, 8, 5, 6, 4, 5);
    const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19,
                                             -16, 0, 0, 65, 71, -4, -4, -4, -4, -4, -4, -4, -4,
                                             -4, -4, -19, -16, 0, 0);
    std::size_t done = 0;
    for (; size - done >= 28; done += 24, out += 32) {
        const __m256i bytes =
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done - 4)),
                                spread);
        const __m256i high = _mm256_mulhi_epu16(
            _mm256_and_si256(bytes, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
        const __m256i low = _mm256_mullo_epi16(
            _mm256_and_si256(bytes, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
        const __m256i values = _mm256_or_si256(high, low);
        __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
        range = _mm256_sub_epi8(range, _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
        const __m256i symbols = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), symbols);
    }
    return done;
}
#endif

// Appends the encoding to `out`, so that a caller encoding piece after piece into one text
// needs no buffer of its own per piece.
void encode_with(std::string_view bytes, std::string_view alphabet, bool pad, std::string& out) {
    const std::size_t whole = bytes.size() / 3;
    const std::size_t left = bytes.size() - whole * 3;
    const std::size_t tail = left == 0 ? 0 : (pad ? 4 : left + 1);
    const std::size_t start = out.size();
    out.resize(start + whole * 4 + tail);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const char* symbols = alphabet.data();
    char* o = out.data() + start;
    const SymbolPairs& pairs = alphabet.data() == url_alphabet.data() ? url_pairs : standard_pairs;
    std::size_t g = 0;
#if defined(__x86_64__)
    // Two groups first, so that the vector loads may start 4 bytes before their groups.
    if (alphabet.data() == standard_alphabet.data() && whole > 12 && base64_with_avx2()) {
        for (; g < 2; ++g, in += 3, o += 4) encode_group(pairs, in, o);
        const std::size_t encoded = encode_standard_avx2(in, bytes.size() - 6, o);
        g += encoded / 3;
        in += encoded;
        o += encoded / 3 * 4;
    }
#endif
    for (; g < whole; ++g, in += 3, o += 4) encode_group(pairs, in, o);
    if (left == 0) return;
    std::uint32_t group = std::uint32_t{in[0]} << 16;
    if (left == 2) group |= std::uint32_t{in[1]} << 8;
    o[0] = symbols[group >> 18];
    o[1] = symbols[(group >> 12) & 0x3F];
    if (left == 2) o[2] = symbols[(group >> 6) & 0x3F];
    if (pad) {
        o[2] = left == 2 ? o[2] : '=';
        o[3] = '=';
    }
}

// Decodes unpadded symbols of one alphabet; nothing on a foreign character, an impossible
// length or set unused bits.
constexpr std::array<std::int8_t, 256> symbol_values(std::string_view alphabet) {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        values[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return values;
}

constexpr auto standard_values = symbol_values(standard_alphabet);
constexpr auto url_values = symbol_values(url_alphabet);

// The 12-bit value of every pair of symbols, negative when either is foreign: two lookups per
// group of four symbols. Built on first use (128 KiB per alphabet).
using PairValues = std::array<std::int16_t, 65536>;

std::unique_ptr<const PairValues> pair_values(const std::array<std::int8_t, 256>& values) {
    auto pairs = std::make_unique<PairValues>();
    for (std::size_t i = 0; i < 65536; ++i) {
        const std::int8_t high = values[i >> 8];
        const std::int8_t low = values[i & 0xFF];
        (*pairs)[i] = static_cast<std::int16_t>(high < 0 || low < 0 ? -1 : high << 6 | low);
    }
    return pairs;
}

const PairValues& pairs_of(const std::array<std::int8_t, 256>& values) {
    static const auto standard = pair_values(standard_values);
    static const auto url = pair_values(url_values);
    return &values == &url_values ? *url : *standard;
}

#if defined(__x86_64__)
// Decodes groups of the standard alphabet 32 symbols at a time (W. Mula and D. Lemire, "Faster
// Base64 Encoding and Decoding Using AVX2 Instructions", 2018): a nibble lookup flags every
// foreign byte, a second one maps the symbols to their values, and two multiply-adds and two
// shuffles pack the 6-bit values into 24 bytes. Stops before the first vector that holds a
// foreign byte, and while fewer than 11 groups are left, since each store writes 32 bytes;
// answers the groups decoded.
__attribute__((target("avx2"))) std::size_t decode_standard_avx2(const unsigned char* in,
                                                                  unsigned char* out,
                                                                  std::size_t groups) {
    const __m256i lut_lo = _mm256_setr_epi8(
        0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B,
        0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B,
        0x1B, 0x1A);
    const __m256i lut_hi = _mm256_setr_epi8(
        0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
        0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
        0x10, 0x10);
    const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0,
                                              0, 0, 0, 0);
    const __m256i mask_2f = _mm256_set1_epi8(0x2F);
    const __m256i pack_pairs = _mm256_set1_epi32(0x01400140);
    const __m256i pack_quads = _mm256_set1_epi32(0x00011000);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                           2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
    std::size_t done = 0;
    for (; groups - done >= 11; done += 8, in += 32, out += 24) {
        __m256i symbols = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(symbols, 4), mask_2f);
        const __m256i low = _mm256_and_si256(symbols, mask_2f);
        const __m256i flags_low = _mm256_shuffle_epi8(lut_lo, low);
        const __m256i flags_high = _mm256_shuffle_epi8(lut_hi, high);
        if (!_mm256_testz_si256(flags_low, flags_high)) break;
        const __m256i slash = _mm256_cmpeq_epi8(symbols, mask_2f);
        const __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(slash, high));
        symbols = _mm256_add_epi8(symbols, roll);
        const __m256i pairs = _mm256_maddubs_epi16(symbols, pack_pairs);
        const __m256i quads = _mm256_madd_epi16(pairs, pack_quads);
        const __m256i packed =
            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(quads, order), lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
    }
    return done;
}

#endif

// Decodes into `out`, whose buffer is used again; false (and `out` unspecified) for a text
// that is not base64.
bool decode_symbols(std::string_view text, const std::array<std::int8_t, 256>& values,
                    std::string& out) {
    const std::size_t whole = text.size() / 4;
    const std::size_t left = text.size() - whole * 4;
    if (left == 1) return false;
    out.resize(whole * 3 + (left == 0 ? 0 : left - 1));
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // A foreign character has a negative value; OR-ing the values of a group keeps the sign bit.
    const PairValues& pairs = pairs_of(values);
    std::size_t g = 0;
#if defined(__x86_64__)
    if (&values == &standard_values && base64_with_avx2()) {
        g = decode_standard_avx2(in, o, whole);
        in += 4 * g;
        o += 3 * g;
    }
#endif
    for (; g < whole; ++g, in += 4, o += 3) {
        const std::int32_t high = pairs[std::size_t{in[0]} << 8 | in[1]];
        const std::int32_t low = pairs[std::size_t{in[2]} << 8 | in[3]];
        if ((high | low) < 0) return false;
        const auto group = static_cast<std::uint32_t>(high << 12 | low);
        o[0] = static_cast<unsigned char>(group >> 16);
        o[1] = static_cast<unsigned char>(group >> 8);
        o[2] = static_cast<unsigned char>(group);
    }
    if (left == 0) return true;
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < left; ++i) {
        const std::int8_t value = values[in[i]];
        if (value < 0) return false;
        group = group << 6 | static_cast<std::uint32_t>(value);
    }
    // Two symbols carry one byte and four spare bits, three carry two bytes and two spare bits;
    // the spare bits must be zero.
    const int spare = left == 2 ? 4 : 2;
    if ((group & ((1u << spare) - 1)) != 0) return false;
    group >>= spare;
    if (left == 3) {
        o[0] = static_cast<unsigned char>(group >> 8);
        o[1] = static_cast<unsigned char>(group);
    } else {
        o[0] = static_cast<unsigned char>(group);
    }
    return true;
}

std::optional<std::string> decode_symbols(std::string_view text,
                                          const std::array<std::int8_t, 256>& values) {
    std::string out;
    if (!decode_symbols(text, values, out)) return std::nullopt;
    return out;
}

}  // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    encode_with(bytes, standard_alphabet, true, out);
    return out;
}

void encode_append(std::string_view bytes, std::string& out) {
    encode_with(bytes, standard_alphabet, true, out);
}

std::optional<std::string> decode(std::string_view text) {
    std::string out;
    if (!decode_into(text, out)) return std::nullopt;
    return out;
}

bool decode_into(std::string_view text, std::string& out) {
    if (text.size() % 4 != 0) return false;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    return decode_symbols(text.substr(0, text.size() - padding), standard_values, out);
}

std::optional<std::size_t> decode_fixed(std::string_view text, std::span<unsigned char> out) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    const std::string_view symbols = text.substr(0, text.size() - padding);
    const std::size_t length = text.size() / 4 * 3 - padding;
    const bool writes = length == out.size();
    const auto refused = [&]() -> std::optional<std::size_t> {
        if (writes) std::fill(out.begin(), out.end(), static_cast<unsigned char>(0));
        return std::nullopt;
    };
    // One symbol at a time: a secret is short, and no copy of it is left in a scratch buffer.
    std::uint32_t group = 0;
    std::size_t held = 0;  // bits in `group`
    std::size_t written = 0;
    for (const char symbol : symbols) {
        const std::int8_t value = standard_values[static_cast<unsigned char>(symbol)];
        if (value < 0) return refused();
        group = (group << 6 | static_cast<std::uint32_t>(value)) & 0xFFFFFF;
        held += 6;
        if (held >= 8) {
            held -= 8;
            if (writes) out[written] = static_cast<unsigned char>(group >> held);
            ++written;
        }
    }
    // The spare bits of the last symbol must be zero.
    if ((group & ((1u << held) - 1)) != 0) return refused();
    return length;
}

std::string encode_url(std::string_view bytes) {
    std::string out;
    encode_with(bytes, url_alphabet, false, out);
    return out;
}

std::optional<std::string> decode_url(std::string_view text) {
    return decode_symbols(text, url_values);
}

}  // namespace quoravin::models::base64
