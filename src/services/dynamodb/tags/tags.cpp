#include "services/dynamodb/tags/tags.hpp"

#include "models/dynamodb/messages.hpp"

namespace quoravin::services::dynamodb::tags {

namespace messages = models::dynamodb::messages;

std::vector<Tag> merged(std::vector<Tag> current, const std::vector<Tag>& added) {
    return models::aws::tags::merged(std::move(current), added);
}

void allowed(const std::vector<Tag>& current, const std::vector<Tag>& added) {
    for (const auto& tag : added) {
        if (models::aws::tags::reserved(tag.key)) {
            throw messages::invalid_parameter(
                "Tag keys starting with 'aws:' are reserved for system use");
        }
    }
    if (merged(current, added).size() > limits.most_tags) {
        throw messages::invalid_parameter(
            "The number of tags on the resource exceeds the limit of 50");
    }
}

}  // namespace quoravin::services::dynamodb::tags
