/*
 * Works out which SNS topic an SES call would keep, with the acting row and the ARN of the
 * resource that is to publish to it. One branch takes the identity notification call, the other
 * the operations that carry an event destination; a missing part in either gives nothing.
 */
#include "routes/ses/publishing.hpp"

#include "models/ses/arns.hpp"
#include "routes/ses/requests.hpp"

namespace quoravin::routes::ses {

std::optional<Publishing> publishing(std::string_view operation, const nlohmann::json& input,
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
    // A null row is how an operation that keeps no topic leaves here with nothing.
    const auto* site = acting::find("ses", operation, "sns:Publish");
    const auto* destination = given.find("EventDestination");
    const auto set = given.text("ConfigurationSetName");
    if (site == nullptr || destination == nullptr || !set) return std::nullopt;
    const auto* topic = destination_topic(*destination);
    if (topic == nullptr) return std::nullopt;
    return Publishing{site, *topic,
                      models::ses::ses_arn(region, account, "configuration-set/" + *set)};
}

}  // namespace quoravin::routes::ses
