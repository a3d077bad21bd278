/*
 * Checks the inputs of regional operations and cuts their listings into pages, throwing an
 * `AwsError` at the first rule broken. `paginate` first turns away tokens of the earlier format,
 * then lets the shared paging code work out the window, and only then sorts and copies items.
 * `policy` goes from the cheapest test to the most detailed: size, readability by the policy
 * engine, then principals and resources. `hold` is the one function here that touches a lock, and
 * it passes the held lock to its caller.
 */
#include "services/s3control/regional/helpers.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

#include "models/aws/paging.hpp"
#include "models/base64.hpp"
#include "models/json/members.hpp"
#include "models/json/reader.hpp"
#include "services/policy/document.hpp"
#include "services/policy/evaluator.hpp"
#include "services/s3control/members.hpp"
#include "services/s3control/refusals.hpp"

namespace quoravin::services::s3control::regional {

namespace {

using nlohmann::json;

constexpr std::size_t regional_default_page = 100;
// Counted in bytes, 20 * 1024: a policy of 20480 bytes passes and one of 20481 is refused.
constexpr std::size_t regional_policy_limit = 20480;

const models::aws::paging::Refusals& paging_refusals() {
    static const models::aws::paging::Refusals texts{
        invalid_request("Invalid pagination token"),
        invalid_request("Pagination token does not match request"),
        invalid_request("Invalid pagination token"), invalid_request("MaxResults must be 1..1000"),
        true};
    return texts;
}

// A token of the earlier format, the base64url of {"offset", "scope"}, names its scope: one of
// this scope is refused as no longer a token, any other JSON as issued for another request.
void refuse_earlier_token(std::string_view token, std::string_view scope) {
    // Returning without a throw, here and below, leaves the verdict on the token to the shared
    // paging check that `paginate` runs next.
    const auto bytes = models::base64::decode_url(token);
    if (!bytes) return;
    const json parsed = models::json::parse_if(*bytes).value_or(nullptr);
    if (!parsed.is_object()) return;
    const auto named = parsed.find("scope");
    if (named != parsed.end() && named->is_string() &&
        named->get_ref<const std::string&>() == scope) {
        throw invalid_request("Invalid pagination token");
    }
}

// The page size a "MaxResults" member asks: a JSON integer that is not negative; none otherwise.

}  // namespace

// The scope is wrapped in a list exactly as `paginate` wraps it; if the two differed, tokens made
// here would no longer match.
std::string page_token(std::size_t offset, std::string_view scope) {
    return models::aws::paging::issue({std::string(scope)}, offset);
}

json paginate(const std::vector<json>& items, const PageRequest& asked, std::string_view scope,
              std::string_view list_member) {
    const auto& token = asked.next_token;
    // Must come before the shared check, so that an earlier token of this scope gets its own
    // message.
    if (token) refuse_earlier_token(*token, scope);
    const auto window = models::aws::paging::window(
        items.size(), asked.max_results, token, {std::string(scope)},
        {.default_size = regional_default_page, .largest = 1000, .smallest = 1}, paging_refusals());
    // Each item written once; the texts ordered byte by byte, equal ones kept in their order.
    std::vector<std::pair<std::string, std::size_t>> texts;
    texts.reserve(items.size());
    for (std::size_t at = 0; at < items.size(); ++at) texts.emplace_back(items[at].dump(), at);
    std::stable_sort(texts.begin(), texts.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    json page = json::array();
    // The offset counts places in the sorted order, and `second` leads from there back to the
    // item. Items added or removed between two requests therefore shift what the next page holds.
    for (auto at = window.offset; at < window.end(items.size()); ++at) {
        page.push_back(items[texts[static_cast<std::size_t>(at)].second]);
    }
    json out{{std::string(list_member), std::move(page)}};
    if (window.next) out["NextToken"] = *window.next;
    return out;
}

void name(std::string_view name) {
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    };
    // The length is tested first, so `front` and `back` are never called on an empty name. "ab"
    // fails by its length and "a1-" by its last character.
    if (name.size() < 3 || name.size() > 63 || !std::all_of(name.begin(), name.end(), allowed) ||
        !(name.front() >= 'a' && name.front() <= 'z') || name.back() == '-') {
        throw invalid_request("Invalid regional resource name");
    }
}

void policy(std::string_view text, std::string_view resource_arn) {
    if (text.size() > regional_policy_limit) throw invalid_request("Policy exceeds 20 KiB");
    try {
        // Called only to make the engine read the text; the keys it returns are dropped, and
        // whatever standard exception it throws becomes the one message below.
        services::policy::document::context_keys(
            {services::policy::PolicyDocument("regional resource policy", std::string(text))});
    } catch (const std::exception&) {
        throw invalid_request("Malformed regional resource policy");
    }
    const auto read = models::json::parse_if(text);
    if (!read) throw invalid_request("Malformed policy");
    const json& parsed = *read;
    const json* statement = models::json::member_of(parsed, "Statement");
    std::vector<const json*> statements;
    // "Statement" may be an array or a single value. A missing one is kept as a null pointer,
    // which the loop below refuses.
    if (statement != nullptr && statement->is_array()) {
        for (const auto& one : *statement) statements.push_back(&one);
    } else {
        statements.push_back(statement);
    }
    const auto belongs = [&](const json& resource) {
        if (!resource.is_string()) return false;
        const auto& value = resource.get_ref<const std::string&>();
        // The resource itself or a path under "/object/". For an ARN ending in "/a", "/a/object/x"
        // belongs, while "/ab" and "/a*" do not, because what follows the ARN must begin with
        // "/object/".
        return value == resource_arn ||
               (value.starts_with(resource_arn) &&
                std::string_view(value).substr(resource_arn.size()).starts_with("/object/"));
    };
    for (const json* one : statements) {
        // Only the presence of a principal member is tested here, not its value.
        if (one == nullptr || !one->is_object() ||
            (!one->contains("Principal") && !one->contains("NotPrincipal"))) {
            throw invalid_request("Resource policy requires Principal");
        }
        const json* resource = models::json::member_of(*one, "Resource");
        // `all_of` is true for an empty array, hence the separate test for one. A statement
        // without "Resource" is refused as well.
        const bool fits =
            resource != nullptr &&
            (belongs(*resource) || (resource->is_array() && !resource->empty() &&
                                    std::all_of(resource->begin(), resource->end(), belongs)));
        if (!fits) throw invalid_request("Policy resources must belong to the regional resource");
    }
}

void validate_block(const json& value) {
    if (!value.is_object()) throw invalid_request("PublicAccessBlock must be an object");
    static constexpr std::array<std::string_view, 4> switches = {
        "BlockPublicAcls", "IgnorePublicAcls", "BlockPublicPolicy", "RestrictPublicBuckets"};
    // Names must match exactly, including case, and 1 or "true" is not taken for a boolean. An
    // empty object passes.
    for (const auto& [key, flag] : value.items()) {
        if (std::find(switches.begin(), switches.end(), key) == switches.end() ||
            !flag.is_boolean()) {
            throw invalid_request("Invalid public access block");
        }
    }
}

AwsError lock_failed() { return AwsError("InternalFailure", "Regional lock failed", 500); }

std::unique_lock<std::mutex> hold(std::mutex& lock) {
    // Deferred so that the locking itself happens inside the `try`, where a system error can be
    // turned into the service's own.
    std::unique_lock<std::mutex> held(lock, std::defer_lock);
    try {
        held.lock();
    } catch (const std::system_error&) {
        throw lock_failed();
    }
    // Moves ownership out: the mutex stays locked until the caller's `unique_lock` is destroyed or
    // unlocked, so the result must be kept in a variable.
    return held;
}

}  // namespace quoravin::services::s3control::regional
