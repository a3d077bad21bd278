/*
 * Turns the JSON input of S3 Control operations into the typed structs the service takes, one
 * decode overload per struct, picked by the type of the out parameter. The overloads are built
 * from small readers that differ in how they treat an absent, null or wrongly typed member: some
 * refuse it, some leave it unset, and some pass it on for the service to judge. A refusal raised
 * inside field() is stored in that member instead of leaving the decoder, so the remaining members
 * are still decoded. No state is kept between calls, and the values stored are copies, so a
 * decoded struct does not depend on the input's lifetime.
 */
#include "routes/s3control/requests.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "models/error.hpp"
#include "services/s3control/access_points.hpp"
#include "services/s3control/grants/listing.hpp"
#include "services/s3control/grants/scope.hpp"
#include "services/s3control/jobs/jobs.hpp"
#include "services/s3control/lens/validation.hpp"
#include "services/s3control/members.hpp"
#include "services/s3control/shared.hpp"

namespace quoravin::routes::s3control {

namespace {

using nlohmann::json;
namespace ap = services::s3control::access_points;

// The member `name` of `input` as the service reads a request's members (members.hpp): null
// when absent (or `input` is no object).
const json* member(const json& input, std::string_view name) {
    // The view from members_of is a temporary, while callers go on using the pointer, so the
    // pointer has to refer into `input` itself and is good only while `input` lives unchanged. A
    // member given as null is still found, which is why callers that treat null as absent test for
    // it themselves.
    return services::s3control::members_of(input).find(name);
}

// The value `read` gives, or the AwsError it throws, as a decoded member.
template <class Read>
auto field(Read&& read) -> svc::Field<decltype(read())> {
    // Only AwsError becomes a stored refusal; another exception type passes straight through to
    // the caller of decode. A reader that can refuse therefore has to run inside the callable, not
    // before field() is entered.
    try {
        return read();
    } catch (const AwsError& error) {
        return svc::Field<decltype(read())>::refused(error);
    }
}

// A required text: "Missing <member>" unless a text of at least one byte.
svc::Text text(const json& input, std::string_view name) {
    // The shared reader signals a missing text by throwing, and field() turns that into a refusal
    // held by this member alone.
    return field([&] { return services::s3control::text(input, name); });
}

// The member when it is a text.
std::optional<std::string> text_if(const json& input, std::string_view name) {
    const json* found = member(input, name);
    // A member of the wrong type is treated like an absent one, so nothing is refused here:
    // {"Bucket": 5} and {} both give no value.
    if (found == nullptr || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The member when it is given (null included), judged by `read`.
template <class Read>
auto given(const json& input, std::string_view name, Read&& read)
    -> svc::Given<decltype(read(std::declval<const json&>()))> {
    // Absence is settled before `read` runs, so an optional member that is left out can never be
    // refused. An explicit null does reach `read`, which decides whether to accept it.
    const json* found = member(input, name);
    if (found == nullptr) return std::nullopt;
    return field([&] { return read(*found); });
}

// The member as it stands; null when absent.
json value_of(const json& input, std::string_view name) {
    // Absent and explicitly null come out the same, so a caller that must tell them apart uses
    // member() or given(). Under field(), this hands null to the check for a member left out, and
    // the check then decides whether the member is required.
    const json* found = member(input, name);
    return found == nullptr ? json() : *found;
}

// The public access block of `value`, which must be an object of the four switches.
svc::PublicAccessBlock block_of(const json& value) {
    // The converted block is dereferenced without a test, so ap::block has to run first and throw
    // for a value that from_json could not turn into a block.
    return *svc::PublicAccessBlock::from_json(ap::block(value));
}

// "MaxResults" when it is a non-negative integer; "NextToken" when it is a text.
svc::PageRequest page_of(const json& input) {
    svc::PageRequest out;
    // A negative, fractional or textual size leaves max_results unset instead of being refused. An
    // unsigned value past the signed 64-bit range reads back as negative and is likewise left
    // unset, whereas regional_page clamps it.
    if (const json* size = member(input, "MaxResults");
        size != nullptr && size->is_number_integer() && size->get<std::int64_t>() >= 0) {
        out.max_results = size->get<std::int64_t>();
    }
    out.next_token = text_if(input, "NextToken");
    return out;
}

// A Storage Lens tag list, once the family's check accepts it.
json lens_tags(const json& value) {
    // Called for its throw alone; the list is returned as it was given. Callers run this under
    // field() or given(), so that the throw ends up as the member's refusal.
    services::s3control::lens::validate_tags(value);
    return value;
}

// The member `name` under Access Grants' rules: null when absent or null.
const json* grants_member(const json& input, std::string_view name) {
    // Same lookup as member(), but with the grants' own member rules, under which null counts as
    // absent. The Members object ends with this statement, so the pointer must refer into `input`.
    return models::aws::json_members::Members(input, services::s3control::grants::request_members)
        .find(name);
}

// The text member `name` under Access Grants' rules; none when absent or no text.
std::optional<std::string> grants_text(const json& input, std::string_view name) {
    return models::aws::json_members::Members(input, services::s3control::grants::request_members)
        .text(name);
}

// A request's tag list once grants::tags accepts it.
svc::GrantTags grant_tags(const json& input) {
    // The lookup result goes to grants::tags even when it is a null pointer, so that function
    // settles what an absent tag list means. The lookup sits inside the callable so that its
    // outcome and the check share one stored result.
    return field([&] { return services::s3control::grants::tags(grants_member(input, "Tags")); });
}

// The filter `name` when the input gives it other than null.
std::optional<json> filter(const json& input, std::string_view name) {
    // Both arms yield an iterator of `input`, and a value that is no object yields end(), so the
    // next test covers it without a separate branch. The filter is copied with whatever JSON type
    // it has, leaving its type to be judged later.
    const auto found = input.is_object() ? input.find(name) : input.end();
    if (found == input.end() || found->is_null()) return std::nullopt;
    return *found;
}

// Collects the filters shared by the two grant listings. Four of them keep their raw JSON, so a
// wrongly typed value still reaches the service; GrantScope is kept only as a text, and a value of
// another type counts as not given.
svc::GrantFilters grant_filters(const json& input) {
    svc::GrantFilters out;
    out.permission = filter(input, "Permission");
    out.application_arn = filter(input, "ApplicationArn");
    out.access_grants_location_id = filter(input, "AccessGrantsLocationId");
    out.grantee_type = filter(input, "GranteeType");
    out.grantee_identifier = filter(input, "GranteeIdentifier");
    if (const auto scope = filter(input, "GrantScope"); scope && scope->is_string()) {
        out.grant_scope = scope->get<std::string>();
    }
    return out;
}

// A session's seconds: an integer that fits, or a whole number in range; else 3600.
std::int64_t duration_of(const json& input) {
    // Used whenever the member gives no usable number: absent, null, a text, a fraction or a value
    // too large.
    constexpr std::int64_t default_grant_duration = 3600;
    const json* found = grants_member(input, "DurationSeconds");
    if (found == nullptr) return default_grant_duration;
    if (found->is_number_integer()) {
        // Integers that came in as unsigned are compared as unsigned first, because reading one
        // above the signed maximum as int64 would turn it negative. Such a value falls back to
        // 3600, while a smaller one, negatives included, is returned as given; no session limits
        // are applied here.
        if (found->is_number_unsigned() &&
            found->get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return default_grant_duration;
        }
        return found->get<std::int64_t>();
    }
    if (found->is_number_float()) {
        const double seconds = found->get<double>();
        // The bounds sit just inside the int64 range of about 9.22e18, so the cast below cannot
        // overflow. NaN fails both comparisons and infinity fails one, so neither is cast. For
        // example, 900.0 gives 900, while 900.5 differs from its truncation and gives 3600.
        const bool in_range = seconds >= -9.2e18 && seconds <= 9.2e18;
        if (in_range && seconds == std::trunc(seconds)) return static_cast<std::int64_t>(seconds);
    }
    return default_grant_duration;
}

// A job's priority: a JSON integer from 0 to 2147483647.
constexpr std::int64_t max_priority = 2147483647;
// The number is examined in two forms because the JSON library stores a parsed non-negative
// integer as unsigned, while an object built in process from a plain int holds a signed one. Both
// accept 0 to 2147483647. An absent member, -1, 2147483648 and the floating-point 10.0 all end in
// the same refusal.
svc::Field<std::int64_t> priority_of(const json& input) {
    const json* priority = member(input, "Priority");
    if (priority != nullptr && priority->is_number_unsigned() &&
        priority->get<std::uint64_t>() <= static_cast<std::uint64_t>(max_priority)) {
        return priority->get<std::int64_t>();
    }
    // is_number_integer() is also true for unsigned values, so they are excluded here; one that
    // failed the test above must not be read again as signed, where a huge value could wrap.
    if (priority != nullptr && priority->is_number_integer() && !priority->is_number_unsigned() &&
        priority->get<std::int64_t>() >= 0 && priority->get<std::int64_t>() <= max_priority) {
        return priority->get<std::int64_t>();
    }
    return svc::Field<std::int64_t>::refused(
        services::s3control::invalid_request("Invalid priority"));
}

// A job's tag list (`absent` when the input has none), once jobs::tags accepts it.
svc::Field<json> job_tags(const json& input, const json& absent) {
    // The list is returned only if jobs::tags comes back without throwing. `absent` goes through
    // the same check as a given list, so the caller's choice of it decides how a request without
    // tags is judged: CreateJob passes an empty array, PutJobTagging passes null.
    return field([&] {
        const json* given = member(input, "Tags");
        json tags = given != nullptr ? *given : absent;
        services::s3control::jobs::tags(tags);
        return tags;
    });
}

// The S3 on Outposts endpoint listings take at most this many endpoints a page.
constexpr std::size_t endpoint_page_limit = 100;

// The page of an endpoint listing: "MaxResults cannot exceed 100" above the limit, before the
// listing's own rules.
svc::Field<svc::PageRequest> endpoint_page_of(const json& input) {
    if (const json* found = member(input, "MaxResults")) {
        // Signed and unsigned values are compared in their own types, so -1 is not mistaken for a
        // huge number and a huge unsigned value is not mistaken for a negative one. 101 is above
        // the limit and 100 is not. A value that is no integer, such as 100.5 or a text, is not
        // above it either, and regional_page then ignores it.
        const bool above =
            found->is_number_integer() && !found->is_number_unsigned()
                ? found->get<std::int64_t>() > static_cast<std::int64_t>(endpoint_page_limit)
                : found->is_number_unsigned() && found->get<std::uint64_t>() > endpoint_page_limit;
        if (above) {
            // Returned as a refusal instead of thrown, since this function is called outside
            // field() and a throw would leave decode.
            return svc::Field<svc::PageRequest>::refused(
                AwsError("InvalidRequest", "MaxResults cannot exceed 100", 400));
        }
    }
    return regional_page(input);
}

// Page for the job and Storage Lens listings. The size is handed over as raw JSON, null when
// absent, so lens::non_negative decides what counts, not the rule page_of applies.
svc::OffsetPage offset_page_of(const json& input) {
    svc::OffsetPage out;
    out.next_token = text_if(input, "NextToken");
    out.max_results = services::s3control::lens::non_negative(value_of(input, "MaxResults"));
    return out;
}

}  // namespace

// Besides size and token, the page carries the rest of the request as text, which lets one
// listing's filters be compared with another's. Size and token are read under the grants' rules,
// so null counts as absent and a wrong type is ignored.
svc::GrantsPage grants_page(const json& input) {
    svc::GrantsPage out;
    if (const json* given = grants_member(input, "MaxResults");
        given != nullptr && (given->is_number_unsigned() ||
                             (given->is_number_integer() && given->get<std::int64_t>() >= 0))) {
        // The clamp stops one past max_page instead of at it, so an oversized request stays
        // distinguishable from one for exactly max_page, and the cast to int64 cannot overflow.
        // The read as unsigned is sound because negatives were ruled out above.
        out.max_results = static_cast<std::int64_t>(std::min<std::uint64_t>(
            given->get<std::uint64_t>(), services::s3control::grants::max_page + 1));
    }
    if (const json* token = grants_member(input, "NextToken"); token && token->is_string()) {
        out.next_token = token->get<std::string>();
    }
    // Works on a copy, and swaps a non-object for an empty object because erase by key throws on
    // other JSON types.
    auto filters = input.is_object() ? input : json::object();
    // Token and size may change from page to page of one listing, so they must not be part of the
    // filter text. The JSON object keeps its keys sorted, so the order in which members were given
    // does not matter: {"Permission":"READ","MaxResults":5} becomes {"Permission":"READ"}. A
    // filter given as null stays in the text, even though filter() treats it as absent.
    filters.erase("NextToken");
    filters.erase("MaxResults");
    out.filters = filters.dump();
    return out;
}

// Shared by the Outposts, multi-region and directory bucket listings, and by endpoint_page_of once
// its limit has passed. A size that is negative or no integer is left unset, not refused.
svc::PageRequest regional_page(const json& input) {
    svc::PageRequest out;
    if (const json* max = member(input, "MaxResults")) {
        // Unsigned values are clamped before the conversion, because 9223372036854775808 read
        // directly as int64 would come out negative. The signed branch needs no clamp, only the
        // test for negatives.
        if (max->is_number_unsigned()) {
            out.max_results = static_cast<std::int64_t>(std::min<std::uint64_t>(
                max->get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
        } else if (max->is_number_integer() && max->get<std::int64_t>() >= 0) {
            out.max_results = max->get<std::int64_t>();
        }
    }
    out.next_token = text_if(input, "NextToken");
    return out;
}

// The configuration is required here: an absent member reaches the block check as null, and
// whatever that check throws is stored. CreateAccessPoint reads the same member with given(),
// which makes it optional.
void decode(const json& input, svc::PutPublicAccessBlock& out) {
    out.public_access_block_configuration =
        field([&] { return block_of(value_of(input, "PublicAccessBlockConfiguration")); });
}

// The operation takes nothing from the input, but decoded() still needs an overload to call for
// this struct.
void decode(const json&, svc::GetPublicAccessBlock&) {}

void decode(const json&, svc::DeletePublicAccessBlock&) {}

void decode(const json& input, svc::TagResource& out) {
    out.resource_arn = text(input, "ResourceArn");
    out.tags = field([&] { return ap::tags(value_of(input, "Tags")); });
}

void decode(const json& input, svc::UntagResource& out) {
    out.resource_arn = text(input, "ResourceArn");
    // As with the tags in TagResource, an absent list is passed on as null, so ap::tag_keys
    // decides how a request without keys is answered.
    out.tag_keys = field([&] { return ap::tag_keys(value_of(input, "TagKeys")); });
}

void decode(const json& input, svc::ListTagsForResource& out) {
    out.resource_arn = text(input, "ResourceArn");
}

void decode(const json& input, svc::CreateAccessPoint& out) {
    out.name = text(input, "Name");
    out.bucket = text(input, "Bucket");
    out.bucket_account_id = text_if(input, "BucketAccountId");
    // Only the presence of the member is recorded, not its content; an explicit null also sets the
    // flag.
    out.vpc_configuration = member(input, "VpcConfiguration") != nullptr;
    out.public_access_block_configuration =
        given(input, "PublicAccessBlockConfiguration", block_of);
    // These optional members stay unset when left out, but are checked as soon as they are given,
    // and each keeps its own refusal.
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
    // Unlike in CreateAccessPoint, the scope is always judged here, with null standing in for an
    // absent one.
    out.scope = field([&] { return ap::scope_of(value_of(input, "Scope")); });
}

void decode(const json& input, svc::CreateAccessPointForObjectLambda& out) {
    out.name = text(input, "Name");
    out.vpc_configuration = member(input, "VpcConfiguration") != nullptr;
    // Kept as raw JSON and not checked here, so a missing or malformed configuration is for the
    // service to handle.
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
    out.page = regional_page(input);
}

void decode(const json& input, svc::CreateAccessGrantsInstance& out) {
    out.identity_center_arn = grants_text(input, "IdentityCenterArn");
    out.tags = grant_tags(input);
}

void decode(const json&, svc::AccessGrantsInstance&) {}

void decode(const json& input, svc::GetAccessGrantsInstanceForPrefix& out) {
    out.s3_prefix = text(input, "S3Prefix");
}

void decode(const json& input, svc::PutAccessGrantsInstanceResourcePolicy& out) {
    // The qualified name picks the service's own given(), not the three-argument template above.
    out.organization = services::s3control::given(input, "Organization");
    out.policy = text(input, "Policy");
}

void decode(const json& input, svc::CreateAccessGrantsLocation& out) {
    out.location_scope = text(input, "LocationScope");
    out.iam_role_arn = text(input, "IAMRoleArn");
    out.tags = grant_tags(input);
}

void decode(const json& input, svc::AccessGrantsLocationId& out) {
    out.access_grants_location_id = text(input, "AccessGrantsLocationId");
}

void decode(const json& input, svc::UpdateAccessGrantsLocation& out) {
    out.access_grants_location_id = text(input, "AccessGrantsLocationId");
    out.iam_role_arn = text(input, "IAMRoleArn");
}

void decode(const json& input, svc::CreateAccessGrant& out) {
    out.access_grants_location_id = text(input, "AccessGrantsLocationId");
    out.permission = text(input, "Permission");
    // Grantee and S3PrefixType are copied as raw JSON when given; absent or null leaves the
    // struct's default in place.
    if (const json* grantee = grants_member(input, "Grantee")) out.grantee = *grantee;
    out.application_arn = grants_member(input, "ApplicationArn") != nullptr;
    if (const json* type = grants_member(input, "S3PrefixType")) out.s3_prefix_type = *type;
    // The sub-prefix is nested, so the enclosing structure is looked up first under the grants'
    // rules; without one, s3_sub_prefix keeps its default.
    if (const json* configuration =
            models::aws::json_members::Members(input, services::s3control::grants::request_members)
                .structure("AccessGrantsLocationConfiguration")) {
        out.s3_sub_prefix = services::s3control::text_or_empty(*configuration, "S3SubPrefix");
    }
    out.tags = grant_tags(input);
}

void decode(const json& input, svc::GetAccessGrant& out) {
    // A missing or non-text id is not refused at this point, in contrast to DeleteAccessGrant,
    // which reads the same member as a required text.
    out.access_grant_id = grants_text(input, "AccessGrantId").value_or("");
}

void decode(const json& input, svc::DeleteAccessGrant& out) {
    out.access_grant_id = text(input, "AccessGrantId");
}

void decode(const json& input, svc::AssociateAccessGrantsIdentityCenter& out) {
    out.identity_center_arn = text(input, "IdentityCenterArn");
}

void decode(const json& input, svc::GetDataAccess& out) {
    out.permission = text(input, "Permission");
    if (const json* type = grants_member(input, "TargetType")) out.target_type = *type;
    if (const json* privilege = grants_member(input, "Privilege")) out.privilege = *privilege;
    // Only whether a context was given is kept; null counts as not given under the grants' rules.
    out.audit_context = grants_member(input, "AuditContext") != nullptr;
    out.target = text(input, "Target");
    out.duration_seconds = duration_of(input);
}

void decode(const json& input, svc::ListCallerAccessGrants& out) {
    // The filters are held twice: as separate values here, and again as part of the text that
    // grants_page builds from the same input.
    out.filters = grant_filters(input);
    out.page = grants_page(input);
}

void decode(const json& input, svc::ListAccessGrantsInstances& out) {
    out.page = grants_page(input);
}

void decode(const json& input, svc::ListAccessGrantsLocations& out) {
    out.location_scope = grants_text(input, "LocationScope");
    out.page = grants_page(input);
}

void decode(const json& input, svc::ListAccessGrants& out) {
    out.filters = grant_filters(input);
    out.page = grants_page(input);
}

void decode(const json& input, svc::CreateJob& out) {
    out.client_request_token = text(input, "ClientRequestToken");
    // The whole input is kept alongside the decoded members, so even members without a field of
    // their own stay available to the service.
    out.request = input;
    out.role_arn = text(input, "RoleArn");
    if (const json* operation = member(input, "Operation")) out.operation = *operation;
    const json* generator = member(input, "ManifestGenerator");
    // Null counts as no generator, unlike the presence flags elsewhere, such as vpc_configuration,
    // which null does set.
    out.manifest_generator = generator != nullptr && !generator->is_null();
    out.manifest = value_of(input, "Manifest");
    out.report = value_of(input, "Report");
    out.priority = priority_of(input);
    // A job created without tags is checked as if it had an empty list.
    out.tags = job_tags(input, json::array());
    const json* confirmation = member(input, "ConfirmationRequired");
    // Only a JSON true counts; absent, null, 1 and the text "true" all give false.
    out.confirmation_required =
        confirmation != nullptr && confirmation->is_boolean() && confirmation->get<bool>();
    out.description = value_of(input, "Description");
}

void decode(const json& input, svc::JobId& out) { out.job_id = text(input, "JobId"); }

void decode(const json& input, svc::PutJobTagging& out) {
    out.job_id = text(input, "JobId");
    // An absent list is checked as null here, not as an empty array, so leaving out the tags is
    // not the same as sending none.
    out.tags = job_tags(input, json());
}

void decode(const json& input, svc::UpdateJobPriority& out) {
    out.job_id = text(input, "JobId");
    out.priority = priority_of(input);
}

void decode(const json& input, svc::UpdateJobStatus& out) {
    out.job_id = text(input, "JobId");
    out.requested_job_status = text(input, "RequestedJobStatus");
    out.status_update_reason = value_of(input, "StatusUpdateReason");
}

void decode(const json& input, svc::ListJobs& out) {
    // A value that is no array is dropped without a refusal, and the listing then sees no status
    // filter. The entries of an array are not checked here.
    if (const json* statuses = member(input, "JobStatuses");
        statuses != nullptr && statuses->is_array()) {
        out.job_statuses = *statuses;
    }
    out.page = offset_page_of(input);
}

void decode(const json& input, svc::CreateOutpostsAccessPoint& out) {
    out.bucket = text(input, "Bucket");
    out.name = text(input, "Name");
    out.vpc_configuration = value_of(input, "VpcConfiguration");
    out.bucket_account_id = text_if(input, "BucketAccountId");
    out.outpost_id = text_if(input, "OutpostId");
    // Copied without running the block check that CreateAccessPoint applies to the member of the
    // same name.
    if (const json* block = member(input, "PublicAccessBlockConfiguration")) {
        out.public_access_block_configuration = *block;
    }
}

void decode(const json& input, svc::CreateBucket& out) {
    out.bucket = text(input, "Bucket");
    out.outpost_id = text(input, "OutpostId");
    out.acl = text_if(input, "ACL");
    // Six members share one flag that records only that at least one was given. Values are not
    // looked at, so "ObjectLockEnabledForBucket": false sets it just as true does.
    for (const char* name : {"GrantRead", "GrantWrite", "GrantFullControl", "GrantReadACP",
                             "GrantWriteACP", "ObjectLockEnabledForBucket"}) {
        out.grants_or_object_lock = out.grants_or_object_lock || member(input, name) != nullptr;
    }
    // The constraint is read only from an object; another type leaves it unset, as does a
    // constraint that is no text.
    if (const json* configuration = member(input, "CreateBucketConfiguration");
        configuration != nullptr && configuration->is_object()) {
        out.location_constraint = text_if(*configuration, "LocationConstraint");
    }
}

void decode(const json& input, svc::OutpostsBucketName& out) { out.bucket = text(input, "Bucket"); }

void decode(const json& input, svc::PutBucketPolicy& out) {
    out.bucket = text(input, "Bucket");
    out.policy = text(input, "Policy");
}

void decode(const json& input, svc::PutBucketVersioning& out) {
    out.bucket = text(input, "Bucket");
    out.mfa = member(input, "MFA") != nullptr;
    out.versioning_configuration = value_of(input, "VersioningConfiguration");
}

void decode(const json& input, svc::PutBucketTagging& out) {
    out.bucket = text(input, "Bucket");
    // The tagging, lifecycle and replication decoders each store their own member under the common
    // name `document`, as raw JSON that is null when absent.
    out.document = value_of(input, "Tagging");
}

void decode(const json& input, svc::PutBucketLifecycleConfiguration& out) {
    out.bucket = text(input, "Bucket");
    out.document = value_of(input, "LifecycleConfiguration");
}

void decode(const json& input, svc::PutBucketReplication& out) {
    out.bucket = text(input, "Bucket");
    out.document = value_of(input, "ReplicationConfiguration");
}

void decode(const json& input, svc::ListRegionalBuckets& out) {
    out.outpost_id = text_if(input, "OutpostId");
    out.page = regional_page(input);
}

void decode(const json& input, svc::ListAccessPointsForDirectoryBuckets& out) {
    out.directory_bucket = text_if(input, "DirectoryBucket");
    out.page = regional_page(input);
}

void decode(const json& input, svc::CreateEndpoint& out) {
    out.outpost_id = text(input, "OutpostId");
    out.subnet_id = text(input, "SubnetId");
    out.security_group_id = text(input, "SecurityGroupId");
    out.access_type = text_if(input, "AccessType");
    out.customer_owned_ipv4_pool = member(input, "CustomerOwnedIpv4Pool") != nullptr;
}

void decode(const json& input, svc::DeleteEndpoint& out) {
    out.outpost_id = text(input, "OutpostId");
    out.endpoint_id = text(input, "EndpointId");
}

void decode(const json& input, svc::ListEndpoints& out) { out.page = endpoint_page_of(input); }

void decode(const json& input, svc::ListSharedEndpoints& out) {
    // The page and the outpost id hold their refusals separately, so a request with MaxResults 101
    // and no OutpostId carries both; which one is reported depends on which member the service
    // reads first.
    out.page = endpoint_page_of(input);
    out.outpost_id = text(input, "OutpostId");
}

void decode(const json& input, svc::ListOutpostsWithS3& out) { out.page = regional_page(input); }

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
    // Tags are always checked here, with null for an absent list, while
    // PutStorageLensConfiguration checks them only when they are given.
    out.tags = field([&] { return lens_tags(value_of(input, "Tags")); });
}

void decode(const json& input, svc::ListStorageLensConfigurations& out) {
    out.page = offset_page_of(input);
}

void decode(const json& input, svc::CreateStorageLensGroup& out) {
    out.storage_lens_group = value_of(input, "StorageLensGroup");
    out.tags = given(input, "Tags", lens_tags);
}

void decode(const json& input, svc::UpdateStorageLensGroup& out) {
    // The name is optional at this stage: a missing or non-text one is left unset, whereas
    // StorageLensGroupName stores a refusal for it.
    out.name = text_if(input, "Name");
    out.storage_lens_group = value_of(input, "StorageLensGroup");
    out.tags = given(input, "Tags", lens_tags);
}

void decode(const json& input, svc::StorageLensGroupName& out) { out.name = text(input, "Name"); }

void decode(const json& input, svc::ListStorageLensGroups& out) {
    out.page = offset_page_of(input);
}

}  // namespace quoravin::routes::s3control
