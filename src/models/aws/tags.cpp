/*
 * Decides whether tag keys and values satisfy a caller's limits, and computes changed tag sets as
 * Tag vectors or as stored JSON lists. acceptable joins the length and prefix tests, and check
 * turns its answer into the caller's own error. The set changes edit a by-value copy and return
 * it, so the caller must store the result. merged_list is built on list_without, and both find a
 * tag's key through key_of. allowed_characters stands apart: acceptable does not call it, so a
 * caller that restricts characters has to ask separately.
 */
#include "models/aws/tags.hpp"

#include <re2/re2.h>

#include <algorithm>

#include "models/utf8.hpp"

namespace quoravin::models::aws::tags {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

nlohmann::json key_of(const nlohmann::json& tag, std::string_view key_member) {
    // Null stands for a non-object and for a missing member alike, so all such elements share one
    // key and a null in a key list matches them.
    if (!tag.is_object()) return nullptr;
    const auto found = tag.find(key_member);
    return found == tag.end() ? nlohmann::json() : *found;
}

}  // namespace

bool reserved(std::string_view key, PrefixCase prefix) {
    // Guards the indexing below: "aws" answers false here, before key[3] could be read.
    if (key.size() < reserved_prefix.size()) return false;
    for (std::size_t i = 0; i < reserved_prefix.size(); ++i) {
        // Only the key is folded, since reserved_prefix is lower case already: "AWS:x" matches
        // under any and fails at its first letter under exact.
        const char c = prefix == PrefixCase::any ? lower(key[i]) : key[i];
        if (c != reserved_prefix[i]) return false;
    }
    return true;
}

std::size_t length(std::string_view text, Measure measure) {
    return measure == Measure::bytes ? text.size() : utf8::length(text);
}

bool key_fits(std::string_view key, const Limits& limits) {
    const auto size = length(key, limits.measure);
    return size >= limits.shortest_key && size <= limits.longest_key;
}

bool value_fits(std::string_view value, const Limits& limits) {
    return length(value, limits.measure) <= limits.longest_value;
}

bool acceptable(std::string_view key, std::string_view value, const Limits& limits) {
    return key_fits(key, limits) && value_fits(value, limits) && !reserved(key, limits.prefix);
}

bool allowed_characters(std::string_view text) {
    // Compiled on the first call and shared by later ones. The star lets an empty text pass.
    static const RE2 pattern = [] {
        RE2::Options options;
        options.set_log_errors(false);
        return RE2(R"([\p{L}\p{Z}\p{N}_.:/=+\-@]*)", options);
    }();
    return RE2::FullMatch(text, pattern);
}

void check(std::string_view key, std::string_view value, const Limits& limits,
           const AwsError& error) {
    if (!acceptable(key, value, limits)) throw error;
}

void check_count(std::size_t count, const Limits& limits, const AwsError& error) {
    if (count > limits.most_tags) throw error;
}

std::vector<Tag> merged(std::vector<Tag> current, const std::vector<Tag>& added) {
    for (const auto& tag : added) {
        // Searches the growing list, so a key appended earlier in this loop is found again: adding
        // d=4 and then d=5 leaves one d holding 5.
        const auto found = std::find_if(current.begin(), current.end(),
                                        [&](const Tag& one) { return one.key == tag.key; });
        if (found == current.end()) {
            current.push_back(tag);
        } else {
            found->value = tag.value;
        }
    }
    return current;
}

std::vector<Tag> replaced(std::vector<Tag> current, std::vector<Tag> added) {
    std::erase_if(current, [&](const Tag& tag) {
        return std::any_of(added.begin(), added.end(),
                           [&](const Tag& one) { return one.key == tag.key; });
    });
    // Must follow the erase, whose predicate still reads the keys of added; moving them out first
    // would leave nothing reliable to compare.
    current.insert(current.end(), std::make_move_iterator(added.begin()),
                   std::make_move_iterator(added.end()));
    return current;
}

std::vector<Tag> without(std::vector<Tag> current, const std::vector<std::string>& keys) {
    std::erase_if(current, [&](const Tag& tag) {
        return std::find(keys.begin(), keys.end(), tag.key) != keys.end();
    });
    return current;
}

std::vector<Tag> removed(std::vector<Tag> current, const std::vector<Removal>& removals) {
    std::erase_if(current, [&](const Tag& tag) {
        return std::any_of(removals.begin(), removals.end(), [&](const Removal& removal) {
            // An absent value matches any tag value, while a present empty string matches only an
            // empty one.
            return removal.key == tag.key && (!removal.value || *removal.value == tag.value);
        });
    });
    return current;
}

nlohmann::json merged_list(nlohmann::json current, const nlohmann::json& added,
                           std::string_view key_member) {
    // With nothing added, current comes back untouched even when it is no array; the first added
    // tag turns such a value into an array through list_without.
    for (const auto& tag : added) {
        current = list_without(std::move(current), nlohmann::json::array({key_of(tag, key_member)}),
                               key_member);
        current.push_back(tag);
    }
    return current;
}

nlohmann::json list_without(nlohmann::json current, const nlohmann::json& keys,
                            std::string_view key_member) {
    auto kept = nlohmann::json::array();
    if (!current.is_array()) return kept;
    for (auto& tag : current) {
        const auto key = key_of(tag, key_member);
        // Keys compare as JSON values, so the string "1" does not match the number 1. key is a
        // copy, which leaves the element free to be moved.
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) kept.push_back(std::move(tag));
    }
    return kept;
}

}  // namespace quoravin::models::aws::tags
