#include "routes/s3control/requests.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "models/error.hpp"
#include "services/s3control/access_points.hpp"
#include "services/s3control/lens/validation.hpp"
#include "services/s3control/members.hpp"
#include "services/s3control/regional/helpers.hpp"
#include "services/s3control/shared.hpp"

namespace quoravin::routes::s3control {

namespace {

using nlohmann::json;
namespace ap = services::s3control::access_points;

// The member `name` of `input` as the service reads a request's members (members.hpp): null
// when absent (or `input` is no object).
const json* member(const json& input, std::string_view name) {
    return services::s3control::members_of(input).find(name);
}

// The value `read` gives, or the AwsError it throws, as a decoded member.
template <class Read>
auto field(Read&& read) -> svc::Field<decltype(read())> {
    try {
        return read();
    } catch (const AwsError& error) {
        return svc::Field<decltype(read())>::refused(error);
    }
}

// A required text: "Missing <member>" unless a text of at least one byte.
svc::Text text(const json& input, std::string_view name) {
    return field([&] { return services::s3control::text(input, name); });
}

// The member when it is a text.
std::optional<std::string> text_if(const json& input, std::string_view name) {
    const json* found = member(input, name);
    if (found == nullptr || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The member when it is given (null included), judged by `read`.
template <class Read>
auto given(const json& input, std::string_view name, Read&& read)
    -> svc::Given<decltype(read(std::declval<const json&>()))> {
    const json* found = member(input, name);
    if (found == nullptr) return std::nullopt;
    return field([&] { return read(*found); });
}

// The member as it stands; null when absent.
json value_of(const json& input, std::string_view name) {
    const json* found = member(input, name);
    return found == nullptr ? json() : *found;
}

// The public access block of `value`, which must be an object of the four switches.
svc::PublicAccessBlock block_of(const json& value) {
    return *svc::PublicAccessBlock::from_json(ap::block(value));
}

// "MaxResults" when it is a non-negative integer; "NextToken" when it is a text.
svc::PageRequest page_of(const json& input) {
    svc::PageRequest out;
    if (const json* size = member(input, "MaxResults");
        size != nullptr && size->is_number_integer() && size->get<std::int64_t>() >= 0) {
        out.max_results = size->get<std::int64_t>();
    }
    out.next_token = text_if(input, "NextToken");
    return out;
}

// A Storage Lens tag list, once the family's check accepts it.
json lens_tags(const json& value) {
    services::s3control::lens::validate_tags(value);
    return value;
}

svc::LensPage lens_page_of(const json& input) {
    svc::LensPage out;
    out.next_token = text_if(input, "NextToken");
    out.max_results = services::s3control::lens::non_negative(value_of(input, "MaxResults"));
    return out;
}

}  // namespace

void decode(const json& input, svc::PutPublicAccessBlock& out) {
    out.public_access_block_configuration =
        field([&] { return block_of(value_of(input, "PublicAccessBlockConfiguration")); });
}

void decode(const json&, svc::GetPublicAccessBlock&) {}

void decode(const json&, svc::DeletePublicAccessBlock&) {}

void decode(const json& input, svc::TagResource& out) {
    out.resource_arn = text(input, "ResourceArn");
    out.tags = field([&] { return ap::tags(value_of(input, "Tags")); });
}

void decode(const json& input, svc::UntagResource& out) {
    out.resource_arn = text(input, "ResourceArn");
    out.tag_keys = field([&] { return ap::tag_keys(value_of(input, "TagKeys")); });
}

void decode(const json& input, svc::ListTagsForResource& out) {
    out.resource_arn = text(input, "ResourceArn");
}

void decode(const json& input, svc::CreateAccessPoint& out) {
    out.name = text(input, "Name");
    out.bucket = text(input, "Bucket");
    out.bucket_account_id = text_if(input, "BucketAccountId");
    out.vpc_configuration = member(input, "VpcConfiguration") != nullptr;
    out.public_access_block_configuration =
        given(input, "PublicAccessBlockConfiguration", block_of);
    out.scope = given(input, "Scope", ap::scope_of);
    out.tags = given(input, "Tags", ap::tags);
}

void decode(const json& input, svc::ListAccessPoints& out) {
    out.bucket = text_if(input, "Bucket");
    out.page = page_of(input);
}

void decode(const json& input, svc::NamedAccessPoint& out) { out.name = text(input, "Name"); }

void decode(const json& input, svc::PutAccessPointPolicy& out) {
    out.name = text(input, "Name");
    out.policy = text(input, "Policy");
}

void decode(const json& input, svc::PutAccessPointScope& out) {
    out.name = text(input, "Name");
    out.scope = field([&] { return ap::scope_of(value_of(input, "Scope")); });
}

void decode(const json& input, svc::CreateAccessPointForObjectLambda& out) {
    out.name = text(input, "Name");
    out.vpc_configuration = member(input, "VpcConfiguration") != nullptr;
    out.configuration = value_of(input, "Configuration");
}

void decode(const json& input, svc::ListAccessPointsForObjectLambda& out) {
    out.page = page_of(input);
}

void decode(const json& input, svc::PutAccessPointConfigurationForObjectLambda& out) {
    out.name = text(input, "Name");
    out.configuration = value_of(input, "Configuration");
}

void decode(const json& input, svc::MultiRegionAccessPointRequest& out) {
    out.client_token = text(input, "ClientToken");
    out.details = value_of(input, "Details");
}

void decode(const json& input, svc::DescribeMultiRegionAccessPointOperation& out) {
    out.request_token_arn = text(input, "RequestTokenARN");
}

void decode(const json& input, svc::NamedMultiRegionAccessPoint& out) {
    out.name = text(input, "Name");
}

void decode(const json& input, svc::GetMultiRegionAccessPointRoutes& out) {
    out.mrap = text(input, "Mrap");
}

void decode(const json& input, svc::SubmitMultiRegionAccessPointRoutes& out) {
    out.mrap = text(input, "Mrap");
    out.route_updates = value_of(input, "RouteUpdates");
}

void decode(const json& input, svc::ListMultiRegionAccessPoints& out) {
    out.page = services::s3control::regional::page_of(input);
}

void decode(const json& input, svc::PutStorageLensConfiguration& out) {
    out.config_id = text(input, "ConfigId");
    out.storage_lens_configuration = value_of(input, "StorageLensConfiguration");
    out.tags = given(input, "Tags", lens_tags);
}

void decode(const json& input, svc::StorageLensConfigurationId& out) {
    out.config_id = text(input, "ConfigId");
}

void decode(const json& input, svc::PutStorageLensConfigurationTagging& out) {
    out.config_id = text(input, "ConfigId");
    out.tags = field([&] { return lens_tags(value_of(input, "Tags")); });
}

void decode(const json& input, svc::ListStorageLensConfigurations& out) {
    out.page = lens_page_of(input);
}

void decode(const json& input, svc::CreateStorageLensGroup& out) {
    out.storage_lens_group = value_of(input, "StorageLensGroup");
    out.tags = given(input, "Tags", lens_tags);
}

void decode(const json& input, svc::UpdateStorageLensGroup& out) {
    out.name = text_if(input, "Name");
    out.storage_lens_group = value_of(input, "StorageLensGroup");
    out.tags = given(input, "Tags", lens_tags);
}

void decode(const json& input, svc::StorageLensGroupName& out) { out.name = text(input, "Name"); }

void decode(const json& input, svc::ListStorageLensGroups& out) { out.page = lens_page_of(input); }

}  // namespace quoravin::routes::s3control
