// A resource tag. It checks nothing itself; the shared tag validation applies AWS's limits
// before tags reach a record. A plain value.
#pragma once

#include <string>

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

}  // namespace quoravin::models::tag
