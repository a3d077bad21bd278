// The access point family of S3 Control: the access points themselves (create, get, delete, list,
// their policy and policy status, their scope), the account public access block
// (PutPublicAccessBlock, GetPublicAccessBlock, DeletePublicAccessBlock) and the tagging of S3
// Control resources (TagResource, UntagResource, ListTagsForResource). An access point is the
// record under "<region>/<name>" of `access_points` (models::s3control::AccessPointRecord).
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/s3control/access_point_records.hpp"
#include "models/s3control/settings_records.hpp"
#include "models/s3control/state.hpp"
#include "services/s3control/book.hpp"
#include "services/s3control/forward.hpp"
#include "services/s3control/refusals.hpp"
#include "services/s3control/requests.hpp"
#include "services/s3control/resolution.hpp"

namespace quoravin::services::s3control::access_points {

using models::s3control::AccessPointRecord;
using models::s3control::ControlState;
using models::s3control::Member;
using models::s3control::ObjectLambdaAccessPointRecord;
using models::s3control::Record;

// The key of the account's configuration in `settings`.
inline constexpr std::string_view account_block_key =
    models::s3control::AccountPublicAccessBlock::key;

// The stored form of a client's configuration: the four switches, a missing one false.
// "InvalidRequest" (400) "Invalid public access block" (not an object), "Public access block
// flags must be boolean", "Unknown public access block flag".
nlohmann::json block(const nlohmann::json& value);
// All four switches true.
nlohmann::json default_block();

// The validated tag list of `value`. Throws the "InvalidRequest" of the rule it breaks ("Tags
// must be an array", "Missing Key", "Invalid tag value", "Invalid or repeated tag key", "Too many
// tags").
TagList tags(const nlohmann::json& value);
// The keys of an UntagResource's "TagKeys" (`value`, null when absent): a list of texts, or one
// text of keys separated by ",". "InvalidRequest" (400) "Invalid tag key", "Tag keys required",
// "Reserved tag key".
std::vector<std::string> tag_keys(const nlohmann::json& value);

// The record an ARN names for tagging: its place and what it holds.
struct Tagged {
    Member member;
    std::string key;
    Record record;
};
// The first record of access_points, object_lambda, grants, jobs and storage (key order within
// each) whose key or ARN member equals `arn` (Book::tagged), in a change's state before it
// writes; "NoSuchResource" (404) "Tagged resource does not exist" when none does.
Tagged tagged_mut(const Book& book, const ControlState& state, std::string_view arn);

// The local S3 host suffix of the access points' endpoints: "<alias>.s3.localhost".
using resolution::local_host_suffix;

// Whether `name` is 3 to 63 bytes of lower-case letters, digits and "-", begins with a letter,
// ends with a letter or digit, holds no "--" and ends neither "-s3alias" nor "--ol-s3".
bool name_valid(std::string_view name);
// The creation rule: `name_valid`, or a name ending "--xa-s3" that is 3 to 63 bytes of
// lower-case letters, digits and "-".
bool name_accepted(std::string_view name);

// Checks an access point policy: a document the policy engine reads whose every statement has
// a principal and only resources of the access point (`arn` or under `arn` + "/object/").
// "InvalidRequest" (400) "Malformed access point policy", "Resource policy requires a
// principal", "Policy resource must belong to the access point".
void validate_policy(std::string_view policy, std::string_view arn);
// Checks a scope: an object of "Prefixes" (texts of at most 255 bytes together) and
// "Permissions" (distinct object operation names). Throws the "InvalidRequest" of the rule it
// breaks.
void scope(const nlohmann::json& value);
// The scope `value` once `scope` accepts it.
Scope scope_of(const nlohmann::json& value);

// A record found by `locate`: its key and the record.
struct Located {
    std::string key;
    Record record;
};
// The first record of `access_points` (of `object_lambda` when `object_lambda`) in key order
// whose "Region" is `region` and whose "Name", "AccessPointArn" or "ObjectLambdaAccessPointArn"
// is `reference`. "NoSuchAccessPoint" (404) "The access point does not exist" when none is.
Located locate(const ControlState& state, std::string_view reference, bool object_lambda,
               std::string_view region);
// The located record as its type, `AccessPointRecord` or `ObjectLambdaAccessPointRecord`;
// "NoSuchAccessPoint" (404) when it holds no such record.
template <class Point>
Point point_of(const Located& found) {
    auto point = Point::from_json(*found.record);
    if (!point) throw no_such_access_point();
    return std::move(*point);
}

// --- The steps that access points and Object Lambda access points share.
// The start of a new record of `name` in `region`: its name, region, creation date (the
// clock's time) and no tags. "InvalidRequest" (400) "Invalid access point name" unless
// `name_accepted`; "NotImplemented" (501) "VPC access points require a trusted network
// adapter" when the input has a "VpcConfiguration" (`vpc_configuration`).
models::s3control::PointMembers new_record(const ControlComponents& control,
                                           const std::string& name, bool vpc_configuration,
                                           const std::string& region);
// Stores `record` under `key` of `member` in one change and answers `reply`;
// "AccessPointAlreadyExists" (409) "Access point already exists" when the key is taken.
nlohmann::json insert(ControlComponents& control, Member member, const std::string& key,
                      nlohmann::json record, nlohmann::json reply);
// The access point under `key` after `change`, written back in one change;
// "NoSuchAccessPoint" (404) when the key is gone by then or holds no access point record.
void rewrite(ControlComponents& control, const std::string& key,
             const std::function<void(AccessPointRecord&)>& change);
// The Object Lambda access point under `key` after `change`, as above.
void rewrite(ControlComponents& control, const std::string& key,
             const std::function<void(ObjectLambdaAccessPointRecord&)>& change);
// One page of the records of `region` (of `object_lambda` when `object_lambda`, else of
// `access_points` filtered by `bucket`): "MaxResults" 1 to 1000 (1000 by default),
// "NextToken" bound to the filter, the flag and the region. The reply's list is
// "ObjectLambdaAccessPointList" or "AccessPointList".
nlohmann::json listing(ControlComponents& control, const PageRequest& page,
                       const std::optional<std::string>& bucket, const std::string& region,
                       bool object_lambda);

// The policy operations on a found record of `member` whose ARN is `arn`.
enum class PolicyVerb { get, status, put, remove };
// get: {"Policy"} or "NoSuchAccessPointPolicy" (404); status: {"PolicyStatus": {"IsPublic"}};
// put: `policy` (the input's "Policy", which only put reads) checked by `validate_policy`
// against `arn`, a public one refused with "AccessDenied" (403) when the record's own block or
// the account's sets "BlockPublicPolicy"; remove: the policy dropped. Throws AwsError.
nlohmann::json policy_operation(ControlComponents& control, Member member, const Located& found,
                                std::string_view arn, PolicyVerb verb,
                                const Text* policy = nullptr);

// The key a listing goes on after: none without a token; else the key the token carries, a
// models::aws::paging token issued under `binding`. "InvalidRequest" (400) "Invalid
// continuation token", "Continuation token belongs to another listing".
std::optional<std::string> listing_position(const std::optional<std::string>& token,
                                            const nlohmann::json& binding);

// The family's operations (rows of routes/s3control/table.cpp), each on `region`, the call's.
// Throw AwsError.
nlohmann::json put_public_access_block(ControlComponents& control,
                                       const PutPublicAccessBlock& input,
                                       const std::string& region);
nlohmann::json get_public_access_block(ControlComponents& control,
                                       const GetPublicAccessBlock& input,
                                       const std::string& region);
nlohmann::json delete_public_access_block(ControlComponents& control,
                                          const DeletePublicAccessBlock& input,
                                          const std::string& region);
nlohmann::json tag_resource(ControlComponents& control, const TagResource& input,
                            const std::string& region);
nlohmann::json untag_resource(ControlComponents& control, const UntagResource& input,
                              const std::string& region);
nlohmann::json list_tags_for_resource(ControlComponents& control, const ListTagsForResource& input,
                                      const std::string& region);
nlohmann::json list_access_points(ControlComponents& control, const ListAccessPoints& input,
                                  const std::string& region);
// An access point of a bucket of S3 (the table sends an Outposts bucket ARN to
// regional::Outposts instead).
nlohmann::json create_access_point(ControlComponents& control, const CreateAccessPoint& input,
                                   const std::string& region);
nlohmann::json get_access_point(ControlComponents& control, const GetAccessPoint& input,
                                const std::string& region);
nlohmann::json get_access_point_policy(ControlComponents& control,
                                       const GetAccessPointPolicy& input,
                                       const std::string& region);
nlohmann::json get_access_point_policy_status(ControlComponents& control,
                                              const GetAccessPointPolicyStatus& input,
                                              const std::string& region);
nlohmann::json get_access_point_scope(ControlComponents& control, const GetAccessPointScope& input,
                                      const std::string& region);
nlohmann::json delete_access_point(ControlComponents& control, const DeleteAccessPoint& input,
                                   const std::string& region);
nlohmann::json put_access_point_policy(ControlComponents& control,
                                       const PutAccessPointPolicy& input,
                                       const std::string& region);
nlohmann::json delete_access_point_policy(ControlComponents& control,
                                          const DeleteAccessPointPolicy& input,
                                          const std::string& region);
nlohmann::json put_access_point_scope(ControlComponents& control, const PutAccessPointScope& input,
                                      const std::string& region);
nlohmann::json delete_access_point_scope(ControlComponents& control,
                                         const DeleteAccessPointScope& input,
                                         const std::string& region);

}  // namespace quoravin::services::s3control::access_points
