// A resource tag: a key and a value, unchecked (AWS limits are applied by the shared tag
// validation before tags reach a record). A plain value, copied freely between threads.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace quoravin::models::tag {

struct Tag {
    std::string key;
    std::string value;

    bool operator==(const Tag&) const = default;
};

// Written as {"key": …, "value": …}.
void to_json(nlohmann::json& j, const Tag& tag);

}  // namespace quoravin::models::tag

namespace quoravin {
using models::tag::Tag;
}
