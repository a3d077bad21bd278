#include "models/ec2/cidr.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quoravin::models::ec2::cidr {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One octet: one to three digits, no leading zero unless it is the lone "0", at most 255.
std::optional<std::uint32_t> octet(std::string_view text) {
    if (text.empty() || text.size() > 3) return std::nullopt;
    if (text.size() > 1 && text.front() == '0') return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > 255) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> read_address(std::string_view text) {
    std::uint32_t result = 0;
    for (int index = 0; index < 4; ++index) {
        const std::size_t dot = text.find('.');
        const bool last = index == 3;
        // Exactly three dots: the last octet must have none, the others must end at one.
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        const auto value = octet(text.substr(0, dot));
        if (!value) return std::nullopt;
        result = (result << 8) | *value;
        if (!last) text.remove_prefix(dot + 1);
    }
    return result;
}

// Digits with one optional leading "+"; leading zeros are allowed here, so "016" is 16.
std::optional<std::uint8_t> read_prefix(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 32) return std::nullopt;  // also keeps long digit runs from overflowing
    }
    return static_cast<std::uint8_t>(value);
}

std::uint32_t mask(std::uint8_t length) {
    return length == 0 ? 0 : ~std::uint32_t{0} << (32 - length);
}

}  // namespace

std::optional<Cidr> Cidr::parse(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto network = read_address(text.substr(0, slash));
    const auto length = read_prefix(text.substr(slash + 1));
    if (!network || !length) return std::nullopt;
    if ((*network & ~mask(*length)) != 0) return std::nullopt;
    return Cidr{*network, *length};
}

std::string Cidr::to_string() const {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        out += shift == 0 ? '/' : '.';
    }
    out += std::to_string(prefix);
    return out;
}

}  // namespace quoravin::models::ec2::cidr
