/*
 * Makes the refusals that SES operations throw, checks names and topics, and cuts a JSON array
 * into pages. The token that paginate reads and the one page_token issues take their scope from
 * the same helper, so a token is tied to one region, operation and identity type. No call changes
 * shared state; the one static object is a constant set of refusals.
 */
#include "services/ses/members.hpp"

#include "models/aws/paging.hpp"
#include "models/sns/arns.hpp"

namespace quoravin::services::ses {
namespace {

using nlohmann::json;

bool name_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

AwsError invalid_token() { return bad_request("Invalid pagination token"); }

// What a listing's token is bound to: the region, the operation and the request's IdentityType.
models::aws::paging::Scope page_scope(std::string_view region, std::string_view operation,
                                      const json& identity_type) {
    // dump() keeps JSON quotes, so a request without a type ends in null while the text "null"
    // ends in "null" with its quotes, and the two scopes stay apart. Changing this layout changes
    // the scope that tokens already handed out must match.
    return {"ses:" + std::string(region) + ":" + std::string(operation) + ":" +
            identity_type.dump()};
}

}  // namespace

AwsError not_found() { return AwsError("NotFoundException", "SES resource does not exist", 404); }
AwsError already_exists() {
    return AwsError("AlreadyExistsException", "SES resource already exists", 409);
}
AwsError bad_request(std::string message) {
    return AwsError("BadRequestException", std::move(message), 400);
}

void validate_name(std::string_view name) {
    bool valid = !name.empty() && name.size() <= 64;
    // The ASCII ranges are tested by hand, so the locale has no say and the bytes of a multi-byte
    // UTF-8 letter are refused.
    for (const char c : name) valid = valid && (name_alnum(c) || c == '_' || c == '-');
    if (!valid) throw bad_request("Invalid SES resource name");
}

void validate_topic(std::string_view arn, std::string_view region) {
    if (!arn.starts_with(models::sns::region_prefix(region)))
        throw bad_request("SNS topic must be in the same region");
}

json tags_value(const std::map<std::string, std::string>& tags) {
    json out = json::array();
    for (const auto& [key, value] : tags) out.push_back({{"Key", key}, {"Value", value}});
    return out;
}

std::string page_token(std::string_view region, std::string_view operation,
                       const json& identity_type, std::size_t offset) {
    return models::aws::paging::issue(page_scope(region, operation, identity_type), offset);
}

json paginate(const json& items, const Page& page, std::string_view member_name,
              std::string_view region, std::string_view operation) {
    // The size is dereferenced untested: callers must have set it.
    const auto size = *page.size;
    static const models::aws::paging::Refusals refusals{
        invalid_token(), bad_request("Pagination token belongs to a different query"),
        invalid_token(), bad_request("Page size must be 1 to 1000")};
    const auto window = models::aws::paging::window(
        items.size(), static_cast<std::int64_t>(size), page.next_token,
        page_scope(region, operation, page.identity_type), {100, 1000}, refusals);
    json out_page = json::array();
    for (auto i = window.offset; i < window.end(items.size()); ++i) out_page.push_back(items[i]);
    json out{{std::string(member_name), std::move(out_page)}};
    // The member is left out on the last page, so its absence ends the listing.
    if (window.next) out["NextToken"] = *window.next;
    return out;
}

}  // namespace quoravin::services::ses
