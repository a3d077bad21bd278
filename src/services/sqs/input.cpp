/*
 * Checks and shapes the values of SQS requests: paginate cuts one page of a listing and page_token
 * issues a token under the same one-element scope, so a token from either resumes the same
 * listing. The refusals of both paginate and validate_tags are built by invalid_value, so callers
 * see one error code with differing messages.
 */
#include "services/sqs/input.hpp"

#include "models/aws/paging.hpp"
#include "models/aws/tags.hpp"
#include "models/error.hpp"

namespace quoravin::services::sqs {

using nlohmann::json;

AwsError invalid_value(std::string message) {
    return AwsError("InvalidParameterValue", std::move(message), 400);
}

std::string page_token(std::string_view scope, std::size_t offset) {
    return models::aws::paging::issue({std::string(scope)}, offset);
}

json paginate(std::vector<std::string> items, const PageRequest& page_request,
              std::string_view member_name, std::string_view scope) {
    // Both max_results and next_token are dereferenced unchecked, so the caller must have filled
    // them in.
    const auto limit = *page_request.max_results;
    static const models::aws::paging::Refusals refusals{
        invalid_value("Invalid NextToken"), invalid_value("NextToken belongs to a different query"),
        invalid_value("Invalid NextToken"), invalid_value("Invalid NextToken")};
    const auto window = models::aws::paging::window(items.size(), limit, *page_request.next_token,
                                                    {std::string(scope)}, {1000, 1000}, refusals);
    json page = json::object();
    page[std::string(member_name)] = models::aws::paging::slice(std::move(items), window);
    if (window.next) page["NextToken"] = *window.next;
    return page;
}

void validate_tags(const Texts& tags) {
    const auto refused = invalid_value("Invalid tags or more than 50 tags");
    // Keys and values measured in characters, the prefix reserved in any letter case.
    constexpr models::aws::tags::Limits limits{.measure = models::aws::tags::Measure::characters,
                                               .prefix = models::aws::tags::PrefixCase::any};
    // The number of tags is checked before any single tag, and both checks raise the same error.
    models::aws::tags::check_count(tags.size(), limits, refused);
    for (const auto& [key, value] : tags) models::aws::tags::check(key, value, limits, refused);
}

}  // namespace quoravin::services::sqs
