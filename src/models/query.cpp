/*
 * Decodes form-encoded text into name and value pairs and reads AWS query parameters out of them.
 * append_form does the decoding for decode_form, while form_value walks the same text for a single
 * name and has to agree with it. The QueryParams accessors scan the decoded pairs in the order
 * sent. Numbered names go through list_rest, which strips the prefix, and list_number, which reads
 * the index; ordered maps then sort the items by number. Tags are built on top of nested groups.
 */
#include "models/query.hpp"

#include <algorithm>
#include <map>

#include "models/decimal.hpp"
#include "models/error.hpp"
#include "models/hex.hpp"
#include "models/url/url_text.hpp"
#include "models/utf8.hpp"

namespace quoravin::models::query {
namespace {

// Unescapes before checking UTF-8, because one character can span several escapes: "%C3%A9" is
// valid only as two bytes together. `ill_formed` is set but never cleared here, so one flag can
// gather the answer over many calls.
std::string decode_component(std::string_view text, bool& ill_formed) {
    auto bytes = percent_decode(text, true);
    if (utf8::valid(bytes)) return bytes;
    ill_formed = true;
    return utf8::make_valid(bytes);
}

// The byte serializer of form encoding: letters, digits and "*-._" stay, blank is "+".
void append_form_encoded(std::string& out, std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' ||
            byte == '_') {
            out.push_back(c);
        } else if (byte == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            models::hex::append_byte(out, byte, models::hex::Case::upper);
        }
    }
}

// A list number: an optional "+" and digits within 32 bits.
std::optional<std::uint32_t> list_number(std::string_view text) {
    // The upper bound makes the cast below lossless: 4294967295 is accepted, 4294967296 gives
    // nothing.
    const auto value = decimal::parse_unsigned(text, UINT32_MAX);
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// What follows "Prefix." (and an optional "member.") in `name`, or nothing when the name is
// not under the prefix.
std::optional<std::string_view> list_rest(std::string_view name, std::string_view prefix) {
    // The size test comes first so that the index stays in range. The "." test keeps "Xy.1" from
    // counting as an item of "X".
    if (name.size() <= prefix.size() || !name.starts_with(prefix) || name[prefix.size()] != '.') {
        return std::nullopt;
    }
    std::string_view rest = name.substr(prefix.size() + 1);
    // Only one "member." is dropped: "X.member.member.1" under "X" leaves "member.1", which is not
    // a number.
    if (rest.starts_with("member.")) rest.remove_prefix(7);
    return rest;
}

}  // namespace

bool numbered_member(std::string_view name) {
    for (auto dot = name.find('.'); dot != std::string_view::npos;) {
        const auto rest = name.substr(dot + 1);
        const auto end = rest.find('.');
        if (list_number(rest.substr(0, end))) return true;
        // `end` counts from the start of `rest`, so it is shifted back into `name`. In
        // "Tags.member.01.Key" the first dot is at 4 and `end` is 6, which puts the next dot at
        // 11.
        dot = end == std::string_view::npos ? end : dot + 1 + end;
    }
    return false;
}

std::string percent_encode(std::string_view text, std::string_view keep) {
    std::string out;
    // Three bytes out for each byte in is the longest result, so the string does not grow again.
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || keep.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            out.push_back('%');
            models::hex::append_byte(out, byte, models::hex::Case::upper);
        }
    }
    return out;
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
    return url::text::percent_decode(text, plus_is_space);
}

bool form_content(const request::AwsRequest& request) {
    const auto content_type = request.header("content-type");
    if (!content_type) return true;
    std::string_view media = *content_type;
    // Parameters are cut off before trimming, so the blank in "application/x-www-form-urlencoded ;
    // charset=utf-8" goes too. Without a ";" the whole value is kept.
    media = media.substr(0, media.find(';'));
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
    while (!media.empty() && (media.front() == ' ' || media.front() == '\t'))
        media.remove_prefix(1);
    return request::ascii_lower(media) == "application/x-www-form-urlencoded";
}

Pairs decode_form(std::string_view text, bool* ill_formed) {
    Pairs pairs;
    append_form(pairs, text, ill_formed);
    return pairs;
}

std::size_t form_pairs(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size();) {
        // min turns "not found" into the end of the text. For "a=1&&b=2&" the ends are 3, 4 and 8;
        // the second sequence is empty and not counted, which gives 2.
        const std::size_t end = std::min(text.find('&', at), text.size());
        count += std::size_t(end > at);
        at = end + 1;
    }
    return count;
}

std::size_t form_footprint(std::string_view text) {
    // A name or value past the string's own 15 bytes takes a heap block: its text, a
    // terminator and the allocator's 16 bytes.
    constexpr std::size_t heap_overhead = 17;
    // Each pair is charged two heap blocks, one for its name and one for its value, even if both
    // are short. "a=1&b=2" counts two pair objects, 68 bytes of overhead and 7 of text.
    return form_pairs(text) * (sizeof(Pairs::value_type) + 2 * heap_overhead) + text.size();
}

void append_form(Pairs& pairs, std::string_view text, bool* ill_formed) {
    // Room for exactly the pairs the text holds, taken once: a form of many short pairs would
    // otherwise hold its vector twice over while it grows.
    pairs.reserve(pairs.size() + form_pairs(text));
    bool replaced = false;
    while (true) {
        const std::size_t end = std::min(text.find('&'), text.size());
        const std::string_view sequence = text.substr(0, end);
        if (!sequence.empty()) {
            const std::size_t equals = sequence.find('=');
            // A sequence without "=" is all name: "flag" becomes the pair "flag" with an empty
            // value.
            if (equals == std::string_view::npos) {
                pairs.emplace_back(decode_component(sequence, replaced), std::string());
            } else {
                // The split comes before decoding, so an escaped "=" stays part of the name:
                // "Acti%6Fn%3D=1" is named "Action=".
                pairs.emplace_back(decode_component(sequence.substr(0, equals), replaced),
                                   decode_component(sequence.substr(equals + 1), replaced));
            }
        }
        // Leaves before remove_prefix when no "&" follows, since there is nothing past the end to
        // remove. A trailing "&" leaves empty text, which one more pass skips.
        if (end == text.size()) break;
        text.remove_prefix(end + 1);
    }
    // Assigned, not merged: the flag speaks for this text alone, even when `pairs` already held
    // others.
    if (ill_formed != nullptr) *ill_formed = replaced;
}

std::optional<std::string> form_value(std::string_view text, std::string_view name) {
    bool replaced = false;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('&'), text.size());
        const std::string_view sequence = text.substr(0, end);
        const std::size_t equals = std::min(sequence.find('='), sequence.size());
        // An empty sequence would decode to an empty name and match a request for "", so the test
        // below rules it out, as append_form does.
        const auto written = sequence.substr(0, equals);
        // A byte of the name is written in at most three: a longer name is another.
        if (!sequence.empty() && written.size() <= 3 * name.size() &&
            decode_component(written, replaced) == name) {
            return equals == sequence.size()
                       ? std::string()
                       : decode_component(sequence.substr(equals + 1), replaced);
        }
        // The last sequence has no "&" after it, so end + 1 would pass the end of the text without
        // the min.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return std::nullopt;
}

std::optional<std::string> QueryParams::get(std::string_view name) const {
    for (const auto& [key, value] : pairs_) {
        if (key == name) return value;
    }
    return std::nullopt;
}

std::string QueryParams::required(std::string_view name) const {
    auto value = get(name);
    if (!value) throw AwsError::missing_parameter(name);
    return std::move(*value);
}

std::optional<std::int64_t> QueryParams::integer(std::string_view name) const {
    // A parameter that is present but empty is not absent: it fails to parse and throws.
    const auto value = get(name);
    if (!value) return std::nullopt;
    const auto number = decimal::parse_signed(*value);
    if (!number) throw AwsError::invalid_parameter(name, *value);
    return number;
}

std::optional<bool> QueryParams::boolean(std::string_view name) const {
    const auto value = get(name);
    if (!value) return std::nullopt;
    if (*value == "true") return true;
    if (*value == "false") return false;
    throw AwsError::invalid_parameter(name, *value);
}

std::vector<std::string> QueryParams::list(std::string_view prefix) const {
    // Points at values inside pairs_, which does not change during the call, so only the winning
    // values are copied. "X.1" and "X.member.1" share one key, and gaps between numbers close up
    // in the result.
    std::map<std::uint32_t, const std::string*> entries;
    for (const auto& [name, value] : pairs_) {
        const auto rest = list_rest(name, prefix);
        if (!rest) continue;
        if (const auto number = list_number(*rest)) entries[*number] = &value;
    }
    std::vector<std::string> values;
    values.reserve(entries.size());
    for (const auto& [number, value] : entries) values.push_back(*value);
    return values;
}

std::vector<QueryParams> QueryParams::nested(std::string_view prefix) const {
    std::map<std::uint32_t, Pairs> groups;
    for (const auto& [name, value] : pairs_) {
        const auto rest = list_rest(name, prefix);
        if (!rest) continue;
        const std::size_t dot = rest->find('.');
        // A group item needs a dot after its number: "Filter.3" is skipped, while "Filter.4."
        // gives a field with an empty name.
        if (dot == std::string_view::npos) continue;
        const auto number = list_number(rest->substr(0, dot));
        if (!number) continue;
        // Repeated fields are all kept, so get on the group returns the first one, whereas list
        // lets the last one win.
        groups[*number].emplace_back(std::string(rest->substr(dot + 1)), value);
    }
    std::vector<QueryParams> result;
    result.reserve(groups.size());
    for (auto& [number, group] : groups) result.emplace_back(std::move(group));
    return result;
}

QueryParams QueryParams::structure(std::string_view prefix) const {
    Pairs selected;
    for (const auto& [name, value] : pairs_) {
        // No number is read and "member." is not dropped here; the rest of the name is kept as
        // sent.
        if (name.size() > prefix.size() && name.starts_with(prefix) && name[prefix.size()] == '.') {
            selected.emplace_back(name.substr(prefix.size() + 1), value);
        }
    }
    return QueryParams(std::move(selected));
}

std::vector<Tag> QueryParams::tags(std::string_view prefix) const {
    std::vector<Tag> result;
    for (const QueryParams& group : nested(prefix)) {
        auto key = group.get("Key");
        if (!key) continue;
        result.push_back(Tag{std::move(*key), group.get("Value").value_or(std::string())});
    }
    return result;
}

std::vector<Tag> QueryParams::resource_type_tags(std::string_view resource_type) const {
    std::vector<Tag> result;
    for (const QueryParams& group : nested("TagSpecification")) {
        // An absent ResourceType is an empty optional and equals no text, so untyped groups are
        // skipped. The comparison is case-sensitive.
        if (group.get("ResourceType") != resource_type) continue;
        for (Tag& tag : group.tags("Tag")) result.push_back(std::move(tag));
    }
    return result;
}

std::string QueryParams::canonical_filter(const std::vector<std::string_view>& leave_out) const {
    std::vector<const std::pair<std::string, std::string>*> kept;
    for (const auto& pair : pairs_) {
        if (std::find(leave_out.begin(), leave_out.end(), pair.first) == leave_out.end()) {
            kept.push_back(&pair);
        }
    }
    // Compares the pairs, not the pointers, whose order would follow the order of sending.
    std::sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) { return *a < *b; });
    std::string out;
    for (const auto* pair : kept) {
        // After the first pair `out` holds at least "=", so even a pair with an empty name and
        // value is followed by a separator.
        if (!out.empty()) out.push_back('&');
        // Encoding keeps the separators unambiguous: "a" with the value "b&c=d" becomes
        // "a=b%26c%3Dd".
        append_form_encoded(out, pair->first);
        out.push_back('=');
        append_form_encoded(out, pair->second);
    }
    return out;
}

}  // namespace quoravin::models::query
