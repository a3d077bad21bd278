/*
 * Decides whether a bucket name is allowed, by one chain of conditions that ends in a single error
 * whichever rule was broken. The checks work on bytes and keep no state.
 */
#include "services/s3/names.hpp"

#include <algorithm>
#include <array>

namespace quoravin::services::s3::names {

namespace {

using namespace std::string_view_literals;

constexpr std::array reserved_prefixes = {"xn--"sv, "sthree-"sv, "amzn-s3-demo-"sv};
constexpr std::array reserved_suffixes = {"-s3alias"sv, "--ol-s3"sv, ".mrap"sv, "--x-s3"sv,
                                          "--table-s3"sv};

bool letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Four decimal numbers from 0 to 255 without leading zeros, joined by full stops.
bool ipv4_address(std::string_view name) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const auto end = std::min(name.find('.', start), name.size());
        const auto part = name.substr(start, end - start);
        // The limit of three characters also keeps value at 999 or less, so it cannot overflow.
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        int value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        ++parts;
        if (end == name.size()) return parts == 4;
        start = end + 1;
    }
}

}  // namespace

void validate(std::string_view name) {
    // The length test must stay first: front() and back() are undefined on an empty name.
    const bool valid =
        name.size() >= 3 && name.size() <= 63 &&
        std::all_of(name.begin(), name.end(),
                    [](char c) { return letter_or_digit(c) || c == '-' || c == '.'; }) &&
        letter_or_digit(name.front()) && letter_or_digit(name.back()) &&
        name.find("..") == std::string_view::npos && !ipv4_address(name) &&
        std::none_of(reserved_prefixes.begin(), reserved_prefixes.end(),
                     [&](auto prefix) { return name.starts_with(prefix); }) &&
        std::none_of(reserved_suffixes.begin(), reserved_suffixes.end(),
                     [&](auto suffix) { return name.ends_with(suffix); });
    if (!valid) throw AwsError("InvalidBucketName", "The specified bucket is not valid", 400);
}

}  // namespace quoravin::services::s3::names
