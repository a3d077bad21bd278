// TagResource, UntagResource and ListTagsOfResource of the DynamoDB table settings component, and
// the resolution of the table ARN they name.
#include <fmt/format.h>

#include "models/dynamodb/arns.hpp"
#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/table_settings/settings.hpp"
#include "services/dynamodb/tags/tags.hpp"

namespace quoravin::services::dynamodb {

namespace messages = models::dynamodb::messages;

SharedTable TableSettings::table_at(const Region& region, std::string_view arn) const {
    const auto parsed = models::dynamodb::TableArn::parse(arn);
    if (!parsed) throw messages::invalid_table_arn(arn);
    const auto canonical =
        models::dynamodb::table_arn(parsed->region.name(), state_.account(), parsed->table);
    if (canonical != arn) throw messages::arn_not_found(arn);
    SharedTable found;
    if (parsed->region.name() == region.name())
        found = state_.catalog()->find(region, parsed->table);
    if (!found) throw messages::arn_not_found(arn);
    return found;
}

void TableSettings::tag_resource(const Region& region, std::string_view arn,
                                 const std::vector<models::tag::Tag>& added) {
    if (added.empty()) {
        throw AwsError("ValidationException", "Atleast one Tag needs to be provided as Input.",
                       400);
    }
    auto found = table_at(region, arn);
    auto locked = found->lock();
    tags::allowed(locked->tags, added);
    locked->tags = tags::merged(std::move(locked->tags), added);
}

void TableSettings::untag_resource(const Region& region, std::string_view arn,
                                   const std::vector<std::string>& keys) {
    if (keys.empty()) {
        throw AwsError("ValidationException", "Atleast one Tag Key needs to be provided as Input.",
                       400);
    }
    auto found = table_at(region, arn);
    auto locked = found->lock();
    locked->tags = models::aws::tags::without(std::move(locked->tags), keys);
}

std::vector<models::tag::Tag> TableSettings::tags_of_resource(const Region& region,
                                                              std::string_view arn) const {
    return table_at(region, arn)->read()->tags;
}

}  // namespace quoravin::services::dynamodb
