// The inputs of S3 Control's operations as the request layer decodes them
// (routes/s3control/requests.hpp), one struct per operation with the members of the API's
// model; the request's "AccountId" is the request layer's, which checks it before any operation
// runs. A member holds its value or the refusal its decoding met, which the operation raises
// where it reads that member, so that a call with several faults is refused for the one the
// operation meets first. Plain values, made once per call and read only after; safe to share
// between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/decoded_member.hpp"
#include "models/error.hpp"
#include "models/s3control/settings_records.hpp"

namespace quoravin::services::s3control {

// A decoded member: its value, or the AwsError reading it throws.
template <class T>
using Field = models::decoding::Member<T>;

// A required text: refused "InvalidRequest" (400) "Missing <member>" unless a text of at least
// one byte.
using Text = Field<std::string>;
// A member the input may leave out: none when it does, else its value or refusal.
template <class T>
using Given = std::optional<Field<T>>;

// A tag of a request's tag list, checked against the service's tag limits.
struct Tag {
    std::string key;
    std::string value;
};
using TagList = std::vector<Tag>;

// The public access block a request gives: the four switches, a missing one false.
using PublicAccessBlock = models::s3control::AccountPublicAccessBlock;

// An access point's scope: the prefixes (at most 255 bytes together) and the distinct object
// operations it is limited to, each as given.
struct Scope {
    std::optional<std::vector<std::string>> prefixes;
    std::optional<std::vector<std::string>> permissions;

    // {"Prefixes", "Permissions"}, each only when given: the object the record stores.
    nlohmann::json to_json() const;
};

// One page of a listing: "MaxResults" when it is a non-negative integer, and the "NextToken"
// text.
struct PageRequest {
    std::optional<std::int64_t> max_results;
    std::optional<std::string> next_token;
};

// One page of a Storage Lens or Batch Operations listing: "NextToken" (a decimal offset) when it
// is a text, and "MaxResults" when it is a non-negative integer.
struct OffsetPage {
    std::optional<std::string> next_token;
    std::optional<std::uint64_t> max_results;
};

// --- The access points, the account public access block and tagging (access_points.hpp).
struct PutPublicAccessBlock {
    Field<PublicAccessBlock> public_access_block_configuration;
};
struct GetPublicAccessBlock {};
struct DeletePublicAccessBlock {};

struct TagResource {
    Text resource_arn;
    Field<TagList> tags;
};
// "TagKeys" as a list of texts, or one text of keys separated by ","; none reserved.
struct UntagResource {
    Text resource_arn;
    Field<std::vector<std::string>> tag_keys;
};
struct ListTagsForResource {
    Text resource_arn;
};

struct CreateAccessPoint {
    Text name;
    Text bucket;
    std::optional<std::string> bucket_account_id;
    // Whether the input has a "VpcConfiguration" (which no access point of S3 accepts).
    bool vpc_configuration = false;
    Given<PublicAccessBlock> public_access_block_configuration;
    Given<Scope> scope;
    Given<TagList> tags;
};
struct ListAccessPoints {
    std::optional<std::string> bucket;
    PageRequest page;
};
// The operations on one access point that its name alone addresses.
struct NamedAccessPoint {
    Text name;
};
using GetAccessPoint = NamedAccessPoint;
using DeleteAccessPoint = NamedAccessPoint;
using GetAccessPointPolicy = NamedAccessPoint;
using GetAccessPointPolicyStatus = NamedAccessPoint;
using DeleteAccessPointPolicy = NamedAccessPoint;
using GetAccessPointScope = NamedAccessPoint;
using DeleteAccessPointScope = NamedAccessPoint;
struct PutAccessPointPolicy {
    Text name;
    Text policy;
};
struct PutAccessPointScope {
    Text name;
    Field<Scope> scope;
};

// --- Object Lambda access points (object_lambda.hpp).
struct CreateAccessPointForObjectLambda {
    Text name;
    bool vpc_configuration = false;
    // The configuration as given (null when absent): the Object Lambda runtime judges it and the
    // record keeps it.
    nlohmann::json configuration;
};
struct ListAccessPointsForObjectLambda {
    PageRequest page;
};
using GetAccessPointForObjectLambda = NamedAccessPoint;
using DeleteAccessPointForObjectLambda = NamedAccessPoint;
using GetAccessPointConfigurationForObjectLambda = NamedAccessPoint;
using GetAccessPointPolicyForObjectLambda = NamedAccessPoint;
using GetAccessPointPolicyStatusForObjectLambda = NamedAccessPoint;
using DeleteAccessPointPolicyForObjectLambda = NamedAccessPoint;
struct PutAccessPointConfigurationForObjectLambda {
    Text name;
    nlohmann::json configuration;
};
using PutAccessPointPolicyForObjectLambda = PutAccessPointPolicy;

// --- Multi-region access points (mrap/operations.hpp). A request's "Details" and a route
// submission's "RouteUpdates" are documents the requests store as given (null when absent).
// The three asynchronous requests.
struct MultiRegionAccessPointRequest {
    Text client_token;
    nlohmann::json details;
};
using CreateMultiRegionAccessPoint = MultiRegionAccessPointRequest;
using DeleteMultiRegionAccessPoint = MultiRegionAccessPointRequest;
using PutMultiRegionAccessPointPolicy = MultiRegionAccessPointRequest;
struct DescribeMultiRegionAccessPointOperation {
    Text request_token_arn;
};
// The reads of one MRAP by its name, alias or ARN.
struct NamedMultiRegionAccessPoint {
    Text name;
};
using GetMultiRegionAccessPoint = NamedMultiRegionAccessPoint;
using GetMultiRegionAccessPointPolicy = NamedMultiRegionAccessPoint;
using GetMultiRegionAccessPointPolicyStatus = NamedMultiRegionAccessPoint;
struct GetMultiRegionAccessPointRoutes {
    Text mrap;
};
struct SubmitMultiRegionAccessPointRoutes {
    Text mrap;
    nlohmann::json route_updates;
};
// "MaxResults" when a non-negative integer (clamped to the largest 64-bit one).
struct ListMultiRegionAccessPoints {
    PageRequest page;
};

// --- S3 Access Grants (grants/). A request's tag list is judged by grants::tags as it is
// decoded (an empty list when absent); a grantee is the document the grant keeps.
using GrantTags = Field<nlohmann::json>;
// One page of an Access Grants listing: "MaxResults" when a non-negative integer (at most one
// past the largest page), "NextToken" when a text; and the listing's filters, the input's members
// but these two as compact JSON, which its continuation tokens are bound to.
struct GrantsPage {
    std::optional<std::int64_t> max_results;
    std::optional<std::string> next_token;
    std::string filters;
};
// The filters of the grant listings: each compared with the grant's own member when given (not
// null), "GrantScope" as a prefix of the grant's when a text.
struct GrantFilters {
    std::optional<nlohmann::json> permission;
    std::optional<nlohmann::json> application_arn;
    std::optional<nlohmann::json> access_grants_location_id;
    std::optional<nlohmann::json> grantee_type;
    std::optional<nlohmann::json> grantee_identifier;
    std::optional<std::string> grant_scope;
};
struct CreateAccessGrantsInstance {
    std::optional<std::string> identity_center_arn;
    GrantTags tags;
};
// The operations on the region's instance that name nothing else.
struct AccessGrantsInstance {};
using GetAccessGrantsInstance = AccessGrantsInstance;
using DeleteAccessGrantsInstance = AccessGrantsInstance;
using GetAccessGrantsInstanceResourcePolicy = AccessGrantsInstance;
using DeleteAccessGrantsInstanceResourcePolicy = AccessGrantsInstance;
using DissociateAccessGrantsIdentityCenter = AccessGrantsInstance;
struct GetAccessGrantsInstanceForPrefix {
    Text s3_prefix;
};
struct PutAccessGrantsInstanceResourcePolicy {
    // Whether the input gives an "Organization" other than null.
    bool organization = false;
    Text policy;
};
struct CreateAccessGrantsLocation {
    Text location_scope;
    Text iam_role_arn;
    GrantTags tags;
};
// The operations on one location that its id alone addresses.
struct AccessGrantsLocationId {
    Text access_grants_location_id;
};
using GetAccessGrantsLocation = AccessGrantsLocationId;
using DeleteAccessGrantsLocation = AccessGrantsLocationId;
struct UpdateAccessGrantsLocation {
    Text access_grants_location_id;
    Text iam_role_arn;
};
struct CreateAccessGrant {
    Text access_grants_location_id;
    Text permission;
    // The grantee object as given; an empty object when absent.
    nlohmann::json grantee = nlohmann::json::object();
    // Whether the input gives an "ApplicationArn".
    bool application_arn = false;
    // The "S3PrefixType" as given; none when absent.
    std::optional<nlohmann::json> s3_prefix_type;
    // The "S3SubPrefix" text of an "AccessGrantsLocationConfiguration"; "" without one.
    std::string s3_sub_prefix;
    GrantTags tags;
};
// GetAccessGrant reads its "AccessGrantId" text ("" when it is none).
struct GetAccessGrant {
    std::string access_grant_id;
};
struct DeleteAccessGrant {
    Text access_grant_id;
};
struct AssociateAccessGrantsIdentityCenter {
    Text identity_center_arn;
};
struct GetDataAccess {
    Text permission;
    std::optional<nlohmann::json> target_type;
    std::optional<nlohmann::json> privilege;
    // Whether the input gives an "AuditContext".
    bool audit_context = false;
    Text target;
    // The session's seconds: "DurationSeconds" when an integer (or a whole number in range),
    // else 3600.
    std::int64_t duration_seconds = 3600;
};
struct ListCallerAccessGrants {
    GrantFilters filters;
    GrantsPage page;
};
struct ListAccessGrantsInstances {
    GrantsPage page;
};
struct ListAccessGrantsLocations {
    // The "LocationScope" a location's scope must begin with, when a text.
    std::optional<std::string> location_scope;
    GrantsPage page;
};
struct ListAccessGrants {
    GrantFilters filters;
    GrantsPage page;
};

// --- Batch Operations jobs (jobs/jobs.hpp). A job's operation, manifest, report, tags and
// description are documents the family's checks judge and its record keeps as given.
struct CreateJob {
    Text client_request_token;
    // The request's members as given: a repeat of its token must equal them.
    nlohmann::json request;
    Text role_arn;
    // None when absent.
    std::optional<nlohmann::json> operation;
    // Whether the input gives a "ManifestGenerator" other than null.
    bool manifest_generator = false;
    nlohmann::json manifest;
    nlohmann::json report;
    // 0 to 2147483647: "Invalid priority" else.
    Field<std::int64_t> priority;
    // The tag list, an empty one when absent.
    Field<nlohmann::json> tags;
    // Whether "ConfirmationRequired" is true.
    bool confirmation_required = false;
    nlohmann::json description;
};
// The operations on one job that its id alone addresses.
struct JobId {
    Text job_id;
};
using DescribeJob = JobId;
using GetJobTagging = JobId;
using DeleteJobTagging = JobId;
struct PutJobTagging {
    Text job_id;
    Field<nlohmann::json> tags;
};
struct UpdateJobPriority {
    Text job_id;
    Field<std::int64_t> priority;
};
struct UpdateJobStatus {
    Text job_id;
    Text requested_job_status;
    nlohmann::json status_update_reason;
};
struct ListJobs {
    // The statuses a job must have one of, when "JobStatuses" is a list.
    std::optional<nlohmann::json> job_statuses;
    OffsetPage page;
};

// --- S3 on Outposts (regional/): its buckets, their configuration documents, its access
// points and the regional listings, and the S3 on Outposts endpoint API. A configuration
// document is kept as given (null when absent); the family's checks judge it.
// CreateAccessPoint on an Outposts bucket ARN.
struct CreateOutpostsAccessPoint {
    Text bucket;
    Text name;
    // Null when absent.
    nlohmann::json vpc_configuration;
    std::optional<std::string> bucket_account_id;
    std::optional<std::string> outpost_id;
    // As given (any value); none when absent.
    std::optional<nlohmann::json> public_access_block_configuration;
};
struct CreateBucket {
    Text bucket;
    Text outpost_id;
    std::optional<std::string> acl;
    // Whether the input gives any of the grants or "ObjectLockEnabledForBucket".
    bool grants_or_object_lock = false;
    // The "LocationConstraint" text of an object "CreateBucketConfiguration".
    std::optional<std::string> location_constraint;
};
// The operations on an Outposts bucket that its ARN alone addresses.
struct OutpostsBucketName {
    Text bucket;
};
struct PutBucketPolicy {
    Text bucket;
    Text policy;
};
struct PutBucketVersioning {
    Text bucket;
    // Whether the input gives "MFA".
    bool mfa = false;
    nlohmann::json versioning_configuration;
};
// A Put of the tagging, lifecycle or replication document.
struct PutBucketDocument {
    Text bucket;
    nlohmann::json document;
};
struct PutBucketTagging : PutBucketDocument {};
struct PutBucketLifecycleConfiguration : PutBucketDocument {};
struct PutBucketReplication : PutBucketDocument {};
struct ListRegionalBuckets {
    std::optional<std::string> outpost_id;
    PageRequest page;
};
struct ListAccessPointsForDirectoryBuckets {
    std::optional<std::string> directory_bucket;
    PageRequest page;
};
struct CreateEndpoint {
    Text outpost_id;
    Text subnet_id;
    Text security_group_id;
    std::optional<std::string> access_type;
    // Whether the input gives "CustomerOwnedIpv4Pool".
    bool customer_owned_ipv4_pool = false;
};
struct DeleteEndpoint {
    Text outpost_id;
    Text endpoint_id;
};
// The endpoint listings' page: refused "MaxResults cannot exceed 100" above 100.
struct ListEndpoints {
    Field<PageRequest> page;
};
struct ListSharedEndpoints {
    Field<PageRequest> page;
    Text outpost_id;
};
struct ListOutpostsWithS3 {
    PageRequest page;
};

// --- Storage Lens (lens/operations.hpp). A configuration, a group and their tag lists are
// documents the family's checks judge (lens/validation.hpp) and its records keep as given.
struct PutStorageLensConfiguration {
    Text config_id;
    // Null when absent.
    nlohmann::json storage_lens_configuration;
    Given<nlohmann::json> tags;
};
// The operations on one configuration that its id alone addresses.
struct StorageLensConfigurationId {
    Text config_id;
};
using GetStorageLensConfiguration = StorageLensConfigurationId;
using DeleteStorageLensConfiguration = StorageLensConfigurationId;
using GetStorageLensConfigurationTagging = StorageLensConfigurationId;
using DeleteStorageLensConfigurationTagging = StorageLensConfigurationId;
struct PutStorageLensConfigurationTagging {
    Text config_id;
    // Judged whether given or not (absent reads as null).
    Field<nlohmann::json> tags;
};
struct ListStorageLensConfigurations {
    OffsetPage page;
};
struct CreateStorageLensGroup {
    // Null when absent.
    nlohmann::json storage_lens_group;
    Given<nlohmann::json> tags;
};
struct UpdateStorageLensGroup {
    // The name in the path, when it is a text; it must be the group's own.
    std::optional<std::string> name;
    nlohmann::json storage_lens_group;
    Given<nlohmann::json> tags;
};
struct StorageLensGroupName {
    Text name;
};
using GetStorageLensGroup = StorageLensGroupName;
using DeleteStorageLensGroup = StorageLensGroupName;
struct ListStorageLensGroups {
    OffsetPage page;
};

}  // namespace quoravin::services::s3control
