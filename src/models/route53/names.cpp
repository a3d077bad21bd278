/*
 * Turns the text of requests into the value types of Route 53 names, and back into labels or
 * action words. DnsName::parse trims, normalises and checks in one pass, so later comparisons such
 * as `within` can work on plain bytes. Identifiers only lose their path prefix, while record types
 * and change actions must match a fixed list. Refusals are AwsErrors with status 400 that quote
 * the input as it was received.
 */
#include "models/route53/names.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "models/enum_words.hpp"
#include "models/error.hpp"

namespace quoravin::models::route53 {
namespace {

// The Unicode White_Space characters beyond ASCII, UTF-8 encoded.
constexpr std::array<std::string_view, 19> wide_spaces = {
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
    "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
    "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
    "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};

// In the order of ChangeAction's enumerators; a new action has to be added at the same place in
// both.
constexpr EnumWords<3> action_words = {"CREATE", "DELETE", "UPSERT"};

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// `text` without the white space at one end: the front when `front`, else the back.
std::string_view trim_end(std::string_view text, bool front) {
    const auto at_end = [&](std::string_view piece) {
        return front ? text.starts_with(piece) : text.ends_with(piece);
    };
    const auto drop = [&](std::size_t size) {
        front ? text.remove_prefix(size) : text.remove_suffix(size);
    };
    // Each pass removes one space character and starts over, so ASCII and wide spaces may be mixed
    // in any order: C2 A0 followed by a blank goes in two passes.
    for (bool again = true; again && !text.empty();) {
        again = false;
        if (ascii_space(front ? text.front() : text.back())) {
            drop(1);
            again = true;
            continue;
        }
        for (const auto space : wide_spaces) {
            if (at_end(space)) {
                drop(space.size());
                again = true;
                break;
            }
        }
    }
    return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_end(text, true), false); }

// `prefix` must not be empty: every text starts with an empty prefix, and the loop would never
// end.
std::string strip_prefix(std::string_view input, std::string_view prefix) {
    while (input.starts_with(prefix)) input.remove_prefix(prefix.size());
    return std::string(input);
}

}  // namespace

DnsName DnsName::parse(std::string_view input) {
    // Builds the error only when a check fails, from the untrimmed input.
    const auto refused = [&] {
        return AwsError("InvalidDomainName", std::string(input) + " is not a valid DNS name", 400);
    };
    auto text = trim(input);
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    std::string name;
    // Room for one "*", which grows from 1 byte to the 4 of "\052", plus the final dot.
    name.reserve(text.size() + 4);
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
        // bytes in the comparison below.
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes would make the zone's listings ill-formed XML.
        if (byte < 0x20 || byte == 0x7f) throw refused();
        if (c >= 'A' && c <= 'Z') {
            name.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (c == '*') {
            name += "\\052";
        } else {
            name.push_back(c);
        }
    }
    // Measured after "*" was expanded and before the final dot is added, so a name of 253 bytes is
    // stored as 254.
    if (name.empty() || name.size() > 253) throw refused();
    std::size_t start = 0;
    for (;;) {
        const auto dot = name.find('.', start);
        const auto length = (dot == std::string::npos ? name.size() : dot) - start;
        // A length of 0 means a leading dot or two in a row, as in "a..b". The limit also sees the
        // expanded form: 60 letters and a "*" count as 64 and are refused.
        if (length == 0 || length > 63) throw refused();
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return stored(std::move(name) + ".");
}

bool DnsName::within(const DnsName& zone) const {
    const std::string& own = text();
    const std::string& top = zone.text();
    if (own == top) return true;
    // The byte before the suffix must be a dot: "badalpha.net." ends with "alpha.net." but has "d"
    // there, while "api.alpha.net." has a dot at index 14 - 10 - 1 = 3. The size test comes first
    // and keeps that index from wrapping below zero.
    return own.size() > top.size() && own.ends_with(top) && own[own.size() - top.size() - 1] == '.';
}

std::vector<std::string> DnsName::labels() const { return labels_of(text()); }

std::vector<std::string> labels_of(std::string_view name) {
    while (!name.empty() && name.back() == '.') name.remove_suffix(1);
    std::vector<std::string> labels;
    // Without this return the loop would yield one empty label for an empty name.
    if (name.empty()) return labels;
    for (std::size_t start = 0;;) {
        const auto dot = name.find('.', start);
        labels.emplace_back(name.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    std::reverse(labels.begin(), labels.end());
    return labels;
}

ZoneId ZoneId::parse(std::string_view input) { return stored(strip_prefix(input, "/hostedzone/")); }

ChangeId ChangeId::parse(std::string_view input) { return stored(strip_prefix(input, "/change/")); }

RecordType RecordType::parse(std::string_view input) {
    static constexpr std::array<std::string_view, 10> known = {"A",  "AAAA", "CAA", "CNAME", "MX",
                                                               "NS", "PTR",  "SOA", "SRV",   "TXT"};
    if (std::find(known.begin(), known.end(), input) == known.end()) {
        throw AwsError("InvalidInput",
                       "Invalid request: unsupported record type '" + std::string(input) + "'",
                       400);
    }
    return stored(std::string(input));
}

ChangeAction parse_change_action(std::string_view input) {
    // The words are matched case-sensitively, so "create" is refused.
    if (const auto action = enum_value<ChangeAction>(action_words, input)) return *action;
    throw AwsError("InvalidInput",
                   "Invalid request: unknown change action '" + std::string(input) + "'", 400);
}

std::string_view action_text(ChangeAction action) { return enum_word(action_words, action); }

}  // namespace quoravin::models::route53
