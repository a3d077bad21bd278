// QueryParams: the decoded parameters of an AWS query-protocol request (Action/Version APIs),
// read through typed single-value, list, group and tag accessors. An immutable value owned by
// the request being handled; accessors never change it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/request.hpp"
#include "models/tag.hpp"

namespace quoravin::models::query {

using models::request::Pairs;
using models::tag::Tag;

// Every "%" with two hexadecimal digits (either case) becomes the byte they denote; any other
// "%" stays as written, and so does "+" unless `plus_is_space`. The bytes may be any bytes.
std::string percent_decode(std::string_view text, bool plus_is_space);

// Every byte that is not an ASCII letter or digit, nor one of `keep`, as "%" and two upper-case
// hexadecimal digits ("/", "-", ".", "~" and blanks included unless kept; other text byte by
// byte in UTF-8).
std::string percent_encode(std::string_view text, std::string_view keep = {});
// The bytes RFC 3986 leaves unencoded besides letters and digits: a URI should not encode them,
// and request signers expect them plain.
inline constexpr std::string_view unreserved_marks = "-._~";

// Decodes application/x-www-form-urlencoded text as browsers do: pairs split on "&" (empty
// ones skipped), name and value split at the first "=", "+" read as a blank, valid percent
// escapes decoded (others kept as written), then ill-formed UTF-8 replaced by U+FFFD.
// `ill_formed`, when given, tells whether anything was replaced.
Pairs decode_form(std::string_view text, bool* ill_formed = nullptr);
// How many pairs decode_form finds in `text`, without decoding any.
std::size_t form_pairs(std::string_view text);
// At most the bytes that decode_form(text) holds: its pairs, their names and values (never
// longer than their text) and the heap those take. Counted without decoding anything.
std::size_t form_footprint(std::string_view text);
// The value of the first pair of `text` that decode_form names `name`, read without decoding
// any other pair's value; nothing when no pair is named so.
std::optional<std::string> form_value(std::string_view text, std::string_view name);
// As decode_form, appending the pairs to `pairs`.
void append_form(Pairs& pairs, std::string_view text, bool* ill_formed = nullptr);

// True when the request's Content-Type is application/x-www-form-urlencoded (any case, its
// parameters ignored) or when it has none: the bodies that the query protocol reads as a form.
bool form_content(const models::request::AwsRequest& request);

// True when `name` names an item of a numbered list or group ("Attribute.2.Name",
// "Tags.member.01.Key", "X.+3"): a segment after its first "." is a list number as `list` and
// `nested` read them. Such members mean what the service's decoding of its lists makes of them
// (gaps, leading zeros, repeats, order), so no one reads them by their spelling.
bool numbered_member(std::string_view name);

class QueryParams {
  public:
    QueryParams() = default;
    explicit QueryParams(Pairs pairs) : pairs_(std::move(pairs)) {}

    const Pairs& pairs() const { return pairs_; }

    // The value of the first pair named exactly `name`.
    std::optional<std::string> get(std::string_view name) const;
    // As get; absent is "MissingParameter".
    std::string required(std::string_view name) const;
    // A signed 64-bit decimal ("+12", "-0", "007"); anything else present is
    // "InvalidParameterValue".
    std::optional<std::int64_t> integer(std::string_view name) const;
    // Exactly "true" or "false"; anything else present is "InvalidParameterValue".
    std::optional<bool> boolean(std::string_view name) const;

    // Prefix.N and Prefix.member.N values in ascending N; a later duplicate N wins.
    std::vector<std::string> list(std::string_view prefix) const;
    // Prefix.N.Field groups in ascending N, each holding its (Field, value) pairs in order.
    std::vector<QueryParams> nested(std::string_view prefix) const;
    // The pairs under "Prefix." with that text removed from their names.
    QueryParams structure(std::string_view prefix) const;
    // Prefix.N.Key / Prefix.N.Value groups that have a Key; a missing Value is empty.
    std::vector<Tag> tags(std::string_view prefix) const;
    // The Tag.M tags of the numbered EC2 tag groups whose ResourceType is `resource_type`.
    std::vector<Tag> resource_type_tags(std::string_view resource_type) const;
    // A stable form-encoded text of the pairs not named in `leave_out`, sorted by name and
    // then value, independent of the order the client sent them in.
    std::string canonical_filter(const std::vector<std::string_view>& leave_out = {}) const;

  private:
    Pairs pairs_;
};

}  // namespace quoravin::models::query
