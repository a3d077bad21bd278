/*
 * Answers the list operations for instances, locations and grants. Each copies the matching
 * records of a region out of a snapshot and hands them to page, which settles the size and offset,
 * moves one window into the reply and adds a NextToken when the window has one. An offset counts
 * within the filtered list, so the context string that goes with a token names the region, the
 * operation and, for locations and grants, the filters. Tokens of two forms are read, the earlier
 * form first.
 */
#include "services/s3control/grants/listing.hpp"

#include "models/aws/paging.hpp"
#include "models/base64.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "services/s3control/components.hpp"
#include "services/s3control/grants/component.hpp"
#include "services/s3control/grants/operations.hpp"
#include "services/s3control/grants/scope.hpp"
#include "services/s3control/refusals.hpp"

namespace quoravin::services::s3control::grants {

using json = nlohmann::json;

namespace {

// The signed branch admits values such as 5 held as a signed integer; -1 and 2.5 fail both tests.
// Checking first matters because converting -1 to std::size_t would wrap to a huge offset.
bool non_negative_integer(const json& value) {
    return value.is_number_unsigned() ||
           (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// Whether the filter `wanted` is unset or equal to `member` of `record`.
bool equal_or_unset(const std::optional<json>& wanted, const json& record,
                    std::string_view member) {
    if (!wanted) return true;
    const auto found = record.is_object() ? record.find(member) : record.end();
    return found != record.end() && *found == *wanted;
}

// Whether the text `member` of `record` begins with the filter `wanted` (kept when unset).
bool begins_or_unset(const std::optional<std::string>& wanted, const json& record,
                     std::string_view member) {
    if (!wanted) return true;
    const auto found = record.find(member);
    // The type test must come before get_ref, which throws when the value is not a string.
    return found != record.end() && found->is_string() &&
           found->get_ref<const std::string&>().starts_with(*wanted);
}

const models::aws::paging::Refusals& paging_refusals() {
    // Built once on first use and shared by all callers; a throw of one of its members throws a
    // copy.
    static const models::aws::paging::Refusals refusals{
        invalid_request("Invalid continuation token"),
        invalid_request("Continuation token does not match filters or identity"),
        invalid_request("Continuation token is stale"),
        invalid_request("MaxResults must be between 1 and 1000"), true};
    return refusals;
}

constexpr models::aws::paging::Limits page_limits{
    .default_size = max_page, .largest = max_page, .smallest = 1};

// The offset of a token of the earlier form, the base64url of the JSON {"context", "offset"},
// read as it always was; none for a JSON object without "context", which a token of the
// current form is. Anything that is no base64 of a JSON object is "Invalid continuation token".
std::optional<std::size_t> earlier_offset(std::string_view token, std::string_view context) {
    const auto bytes = models::base64::decode_url(token);
    // Text that does not parse becomes a JSON null, which then fails the object test below.
    const json decoded = models::json::parse_if(bytes.value_or("")).value_or(nullptr);
    if (!bytes || !decoded.is_object()) {
        throw paging_refusals().malformed;
    }
    const auto found = decoded.find("context");
    if (found == decoded.end()) return std::nullopt;
    // The context is compared before the offset is looked at, so a token of another listing is
    // refused as foreign even if its offset is also bad.
    if (!found->is_string() || *found != context) throw paging_refusals().foreign;
    const auto offset = decoded.find("offset");
    if (offset == decoded.end() || !non_negative_integer(*offset)) {
        throw paging_refusals().malformed;
    }
    return offset->get<std::size_t>();
}

std::vector<json> records_under(const ControlComponents& control, const std::string& prefix,
                                const std::function<bool(const json&)>& keep) {
    std::vector<json> out;
    const auto state = control.snapshot();
    each_under(*state, prefix, [&](const std::string&, const json& record) {
        // Copies the record, so page can later move from the list without touching the snapshot.
        if (keep(record)) out.push_back(record);
        return false;
    });
    return out;
}

}  // namespace

std::string continuation_token(std::string_view context, std::size_t offset) {
    return models::aws::paging::issue({std::string(context)}, offset);
}

std::size_t token_offset(const std::optional<std::string>& token, std::string_view context) {
    if (!token) return 0;
    const auto& text = *token;
    // A malformed token throws inside earlier_offset and never reaches the current reader; only a
    // JSON object without "context" falls through to it.
    if (const auto earlier = earlier_offset(text, context)) return *earlier;
    return models::aws::paging::offset(text, {std::string(context)}, paging_refusals());
}

bool grant_passes(const json& grant, const GrantFilters& filters) {
    const auto grantee = grant.find("Grantee");
    // A grant without "Grantee" is matched as an empty object: a set grantee filter rejects it, an
    // unset one lets it pass. The conditional yields a temporary, which the reference keeps alive
    // to the end of the function.
    const json& of_grantee = grantee != grant.end() ? *grantee : json::object();
    return equal_or_unset(filters.permission, grant, "Permission") &&
           equal_or_unset(filters.application_arn, grant, "ApplicationArn") &&
           equal_or_unset(filters.access_grants_location_id, grant, "AccessGrantsLocationId") &&
           equal_or_unset(filters.grantee_type, of_grantee, "GranteeType") &&
           equal_or_unset(filters.grantee_identifier, of_grantee, "GranteeIdentifier") &&
           begins_or_unset(filters.grant_scope, grant, "GrantScope");
}

json page(const GrantsPage& asked, std::vector<json> items, std::string_view member,
          std::string_view context) {
    const auto size =
        models::aws::paging::page_size(asked.max_results, page_limits, paging_refusals());
    const auto offset = token_offset(asked.next_token, context);
    // The same context goes to token_offset and to cut, so that a follow-up request with the same
    // filters matches its token.
    const auto window = models::aws::paging::cut(items.size(), offset, size, {std::string(context)},
                                                 paging_refusals());
    json out = json::object();
    // Created before the loop, so an empty window still gives the member as an empty array.
    auto& list = out[member] = json::array();
    for (auto at = window.offset; at < window.end(items.size()); ++at) {
        list.push_back(std::move(items[at]));
    }
    if (window.next) out["NextToken"] = *window.next;
    return out;
}

json list_instances(const ControlComponents& control, const ListAccessGrantsInstances& input,
                    const std::string& region) {
    const auto key = instance_key(region);
    auto items = records_under(control, key, [&](const json&) { return true; });
    // The key serves as a prefix here, so the result is cut to one record. The guard keeps resize
    // from padding an empty list with a null.
    if (!items.empty()) items.resize(1);
    return page(input.page, std::move(items), "AccessGrantsInstancesList",
                region + ":ListAccessGrantsInstances");
}

json list_locations(const ControlComponents& control, const ListAccessGrantsLocations& input,
                    const std::string& region) {
    // The result is discarded; an exception from this call ends the listing before any record is
    // read.
    control.grants().instance(region);
    const std::string scope_filter = input.location_scope.value_or("");
    auto items = records_under(control, region + ":location:", [&](const json& location) {
        return begins_or_unset(input.location_scope, location, "LocationScope");
    });
    return page(input.page, std::move(items), "AccessGrantsLocationsList",
                region + ":ListAccessGrantsLocations:" + scope_filter);
}

json list_grants(const ControlComponents& control, const ListAccessGrants& input,
                 const std::string& region) {
    control.grants().instance(region);
    auto items = records_under(control, region + ":grant:", [&](const json& grant) {
        return grant_passes(grant, input.filters);
    });
    // Earlier tokens are matched against this exact text, so changing any part of it, even the
    // double colon, would make them foreign.
    return page(input.page, std::move(items), "AccessGrantsList",
                region + ":ListAccessGrants::" + input.page.filters);
}

}  // namespace quoravin::services::s3control::grants
