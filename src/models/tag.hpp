// A resource tag. It checks nothing itself; the shared tag validation applies AWS's limits
// before tags reach a record. A plain value.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quoravin::models::tag {

struct Tag {
    std::string key;
    std::string value;

    bool operator==(const Tag&) const = default;
};

// {"key": …, "value": …}
void to_json(nlohmann::json& j, const Tag& tag);
std::string to_json_text(const Tag& tag);

// The tags of a stored tag list, in stored order: each element an object with the texts "key"
// and "value", or a two-text array [key, value]. Anything else (not an array, or an element that
// reads as neither) gives no tags at all; it never fails.
std::vector<Tag> stored_list(const nlohmann::json& value);

}  // namespace quoravin::models::tag
