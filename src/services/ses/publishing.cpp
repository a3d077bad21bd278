#include "services/ses/publishing.hpp"

#include "models/ses/arns.hpp"
#include "services/ses/members.hpp"

namespace quoravin::services::ses {

namespace {

using nlohmann::json;

const std::string* text_at(const json& value, const char* outer, const char* inner) {
    const auto* found = members(value).structure(outer);
    if (found == nullptr) return nullptr;
    const auto* text = members(*found).find(inner);
    return text != nullptr && text->is_string() ? &text->get_ref<const std::string&>() : nullptr;
}

}  // namespace

const std::string* destination_topic(const json& destination) {
    const auto* topic = text_at(destination, "SnsDestination", "TopicArn");
    return topic != nullptr ? topic : text_at(destination, "SNSDestination", "TopicARN");
}

std::optional<Publishing> publishing(std::string_view operation, const json& input,
                                     std::string_view region, std::string_view account) {
    namespace acting = models::iam::acting;
    const auto given = members(input);
    if (operation == "SetIdentityNotificationTopic") {
        const auto topic = given.text("SnsTopic");
        const auto identity = given.text("Identity");
        if (!topic || !identity) return std::nullopt;
        return Publishing{&acting::site("ses", "SetIdentityNotificationTopic", "sns:Publish"),
                          *topic, models::ses::identity_arn(region, account, *identity)};
    }
    const auto* site = acting::find("ses", operation, "sns:Publish");
    const auto* destination = given.find("EventDestination");
    const auto set = given.text("ConfigurationSetName");
    if (site == nullptr || destination == nullptr || !set) return std::nullopt;
    const auto* topic = destination_topic(*destination);
    if (topic == nullptr) return std::nullopt;
    return Publishing{site, *topic,
                      models::ses::ses_arn(region, account, "configuration-set/" + *set)};
}

}  // namespace quoravin::services::ses
