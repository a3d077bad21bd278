// The resource-tag rules every AWS API shares: the reserved "aws:" key prefix, the limits on a
// key, a value and the number of tags, and changing a tag set. Each service hands in its own
// limits and the error it answers with, so its wire texts stay its own. Stateless, thread-safe.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/error.hpp"
#include "models/tag.hpp"

namespace quoravin::models::aws::tags {

using models::tag::Tag;
using TagMap = std::map<std::string, std::string>;

inline constexpr std::string_view reserved_prefix = "aws:";

// How a key or value is measured: in bytes, or in Unicode scalar values (an ill-formed byte
// sequence counting as one, as models::utf8::length counts it).
enum class Measure { bytes, characters };
// Whether "aws:" is reserved only in lower case or in any letter case ("AWS:", "Aws:" ...).
enum class PrefixCase { exact, any };

struct Limits {
    std::size_t shortest_key = 1;
    std::size_t longest_key = 128;
    std::size_t longest_value = 256;
    std::size_t most_tags = 50;
    Measure measure = Measure::bytes;
    PrefixCase prefix = PrefixCase::exact;
};

// True when `key` begins with "aws:" (in the letter case `prefix` allows).
bool reserved(std::string_view key, PrefixCase prefix = PrefixCase::exact);
std::size_t length(std::string_view text, Measure measure);
// The key's length lies in [shortest_key, longest_key].
bool key_fits(std::string_view key, const Limits& limits);
// The value is at most longest_value long.
bool value_fits(std::string_view value, const Limits& limits);
// key_fits, value_fits and a key outside the reserved prefix.
bool acceptable(std::string_view key, std::string_view value, const Limits& limits);

// True when every character of `text` is a Unicode letter, digit or space separator, or one of
// "_.:/=+-@": the characters most AWS APIs allow in a tag key or value. False for ill-formed
// UTF-8.
bool allowed_characters(std::string_view text);

// Throws `error` unless acceptable(key, value, limits).
void check(std::string_view key, std::string_view value, const Limits& limits,
           const AwsError& error);
// Throws `error` when `count` exceeds limits.most_tags.
void check_count(std::size_t count, const Limits& limits, const AwsError& error);

// `current` with `added` merged in request order: a present key takes the new value in its old
// place, a new key goes at the end, and the last of a repeated key wins.
std::vector<Tag> merged(std::vector<Tag> current, const std::vector<Tag>& added);
// `current` without the tags whose key one of `added` has, then `added` as given: a replaced key
// moves to the end, and a key repeated in `added` stays repeated.
std::vector<Tag> replaced(std::vector<Tag> current, std::vector<Tag> added);
// `current` without the tags whose key is one of `keys`, in their order.
std::vector<Tag> without(std::vector<Tag> current, const std::vector<std::string>& keys);
// One tag a removal names: its key, and the value the tag must hold to go (any when absent).
struct Removal {
    std::string key;
    std::optional<std::string> value;
};
// `current` without the tags one of `removals` names, in their order.
std::vector<Tag> removed(std::vector<Tag> current, const std::vector<Removal>& removals);

// The same two changes on a stored JSON tag list: an array of objects naming their key in the
// member `key_member`. Merging moves a replaced key to the end (each added tag drops every
// element with its key, then is appended); an element that is no object, or lacks the member,
// has the key null. A `current` that is no array holds no tags.
nlohmann::json merged_list(nlohmann::json current, const nlohmann::json& added,
                           std::string_view key_member);
// `current` without the elements whose key equals one of the JSON values in `keys`.
nlohmann::json list_without(nlohmann::json current, const nlohmann::json& keys,
                            std::string_view key_member);

}  // namespace quoravin::models::aws::tags
