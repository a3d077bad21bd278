#include "services/dynamodb/tags/tags.hpp"

#include <algorithm>

#include "models/dynamodb/messages.hpp"

namespace quoravin::services::dynamodb::tags {

namespace messages = models::dynamodb::messages;

std::vector<Tag> merged(std::vector<Tag> current, const std::vector<Tag>& added) {
    for (const auto& tag : added) {
        auto found = std::find_if(current.begin(), current.end(),
                                  [&](const Tag& one) { return one.key == tag.key; });
        if (found == current.end()) {
            current.push_back(tag);
        } else {
            found->value = tag.value;
        }
    }
    return current;
}

void allowed(const std::vector<Tag>& current, const std::vector<Tag>& added) {
    for (const auto& tag : added) {
        if (tag.key.size() > 3 && tag.key.starts_with("aws:")) {
            throw messages::invalid_parameter(
                "Tag keys starting with 'aws:' are reserved for system use");
        }
    }
    if (merged(current, added).size() > most_tags) {
        throw messages::invalid_parameter(
            "The number of tags on the resource exceeds the limit of 50");
    }
}

}  // namespace quoravin::services::dynamodb::tags
