#include "routes/s3control/table.hpp"

#include <utility>

#include "models/caller.hpp"
#include "models/iam/acting.hpp"
#include "routes/s3control/requests.hpp"
#include "services/s3control/access_points.hpp"
#include "services/s3control/components.hpp"
#include "services/s3control/grants/data_access.hpp"
#include "services/s3control/grants/operations.hpp"
#include "services/s3control/jobs/jobs.hpp"
#include "services/s3control/lens/operations.hpp"
#include "services/s3control/members.hpp"
#include "services/s3control/mrap/operations.hpp"
#include "services/s3control/object_lambda.hpp"
#include "services/s3control/refusals.hpp"
#include "services/s3control/regional/component.hpp"
#include "services/s3control/regional/outposts_buckets.hpp"
#include "services/s3control/s3control.hpp"

namespace quoravin::routes::s3control {

namespace {

namespace ap = services::s3control::access_points;
namespace ol = services::s3control::object_lambda;
namespace grants = services::s3control::grants;
namespace jobs = services::s3control::jobs;
namespace lens = services::s3control::lens;
namespace mrap = services::s3control::mrap;
namespace regional = services::s3control::regional;

constexpr bool reads = true;

// The terms of the families whose requests address their own kind of resource.
constexpr Terms on_object_lambda{.targets = {.resource = Addresses::object_lambda_access_point}};
constexpr Terms on_grants{.targets = {.resource = Addresses::access_grants}};
constexpr Terms on_job{.targets = {.resource = Addresses::job}};
constexpr Terms on_lens{.targets = {.resource = Addresses::storage_lens}};
// The account public access block is decided by the actions IAM policies name for it.
constexpr Terms account_block_read{.targets = {.action = "s3:GetAccountPublicAccessBlock"}};
constexpr Terms account_block_write{.targets = {.action = "s3:PutAccountPublicAccessBlock"}};
// The listing of Access Grants instances addresses no instance.
constexpr Terms on_grants_instances{.targets = {.resource = Addresses::access_grants_instances}};
// What a creation also needs: the bucket of a new access point, the role that a location (created
// or updated) or a job is handed, the tagging of a new Storage Lens group that has tags.
constexpr Terms on_bucket_too{.targets = {.also = Needs::bucket, .member = "Bucket"}};
constexpr Terms on_grants_passing_role{.targets = {.resource = Addresses::access_grants,
                                                   .also = Needs::passing_role,
                                                   .member = "IAMRoleArn"}};
constexpr Terms on_job_passing_role{
    .targets = {.resource = Addresses::job, .also = Needs::passing_role, .member = "RoleArn"}};
constexpr Terms on_lens_tagging{
    .targets = {.resource = Addresses::storage_lens, .also = Needs::tagging, .member = "Tags"}};
// Without an account header, an Outposts bucket's creation takes its verified caller's account.
constexpr Terms of_caller_account{.targets = {.account_of_caller = true}};
// The asynchronous MRAP requests complete at their first describe.
constexpr Terms mrap_created{.completion = mrap::finish_create};
constexpr Terms mrap_deleted{.completion = mrap::finish_delete};
constexpr Terms mrap_policy_put{.completion = mrap::finish_put_policy};

// The input type of an operation that takes one.
template <class Operation>
struct InputOf;
template <class Input>
struct InputOf<nlohmann::json (*)(services::s3control::ControlComponents&, const Input&,
                                  const std::string&)> {
    using type = Input;
};

// The handler of an operation that takes a typed input: the input decoded once, then the
// operation on the call's region.
template <auto Run>
nlohmann::json typed(const Call& call) {
    using Input = typename InputOf<decltype(Run)>::type;
    return Run(call.control, decoded<Input>(call.input), call.region);
}

// The input type of an operation that also acts for the verified caller.
template <class Operation>
struct CallerInputOf;
template <class Input>
struct CallerInputOf<nlohmann::json (*)(services::s3control::ControlComponents&, const Input&,
                                        const std::string&,
                                        const std::optional<models::caller::Caller>&)> {
    using type = Input;
};

// The same for an operation that also acts for the call's verified caller.
template <auto Run>
nlohmann::json with_caller(const Call& call) {
    using Input = typename CallerInputOf<decltype(Run)>::type;
    return Run(call.control, decoded<Input>(call.input), call.region, call.caller);
}

// A describe completes the request it names by the completion of the request's operation.
nlohmann::json describe_mrap_operation(const Call& call) {
    using Input = services::s3control::DescribeMultiRegionAccessPointOperation;
    return mrap::describe_operation(call.control, decoded<Input>(call.input), call.region,
                                    completion_of);
}

// An Outposts bucket ARN makes CreateAccessPoint one of S3 on Outposts.
nlohmann::json create_access_point(const Call& call) {
    auto input = decoded<services::s3control::CreateAccessPoint>(call.input);
    if (regional::Outposts::names_outposts_bucket(input.bucket)) {
        return call.control.outposts().create_access_point(
            decoded<services::s3control::CreateOutpostsAccessPoint>(call.input), call.region);
    }
    return ap::create_access_point(call.control, input, call.region);
}

constexpr auto operations = models::operation_table::table<Operation>({
    // The access points, the account public access block and the tagging of S3 Control
    // resources.
    {"CreateAccessPoint", false, create_access_point, on_bucket_too},
    {"GetAccessPoint", reads, typed<ap::get_access_point>},
    {"DeleteAccessPoint", false, typed<ap::delete_access_point>},
    {"ListAccessPoints", reads, typed<ap::list_access_points>},
    {"GetAccessPointPolicy", reads, typed<ap::get_access_point_policy>},
    {"PutAccessPointPolicy", false, typed<ap::put_access_point_policy>},
    {"DeleteAccessPointPolicy", false, typed<ap::delete_access_point_policy>},
    {"GetAccessPointPolicyStatus", reads, typed<ap::get_access_point_policy_status>},
    {"GetAccessPointScope", reads, typed<ap::get_access_point_scope>},
    {"PutAccessPointScope", false, typed<ap::put_access_point_scope>},
    {"DeleteAccessPointScope", false, typed<ap::delete_access_point_scope>},
    {"PutPublicAccessBlock", false, typed<ap::put_public_access_block>, account_block_write},
    {"GetPublicAccessBlock", reads, typed<ap::get_public_access_block>, account_block_read},
    {"DeletePublicAccessBlock", false, typed<ap::delete_public_access_block>, account_block_write},
    {"TagResource", false, typed<ap::tag_resource>},
    {"UntagResource", false, typed<ap::untag_resource>},
    {"ListTagsForResource", reads, typed<ap::list_tags_for_resource>},
    // Object Lambda access points.
    {"CreateAccessPointForObjectLambda", false, typed<ol::create_access_point>, on_object_lambda},
    {"GetAccessPointForObjectLambda", reads, typed<ol::get_access_point>, on_object_lambda},
    {"DeleteAccessPointForObjectLambda", false, typed<ol::delete_access_point>, on_object_lambda},
    {"ListAccessPointsForObjectLambda", reads, typed<ol::list_access_points>, on_object_lambda},
    {"GetAccessPointConfigurationForObjectLambda", reads, typed<ol::get_configuration>,
     on_object_lambda},
    {"PutAccessPointConfigurationForObjectLambda", false, typed<ol::put_configuration>,
     on_object_lambda},
    {"GetAccessPointPolicyForObjectLambda", reads, typed<ol::get_policy>, on_object_lambda},
    {"PutAccessPointPolicyForObjectLambda", false, typed<ol::put_policy>, on_object_lambda},
    {"DeleteAccessPointPolicyForObjectLambda", false, typed<ol::delete_policy>, on_object_lambda},
    {"GetAccessPointPolicyStatusForObjectLambda", reads, typed<ol::get_policy_status>,
     on_object_lambda},
    // S3 Access Grants.
    {"CreateAccessGrantsInstance", false, typed<grants::create_access_grants_instance>, on_grants},
    {"GetAccessGrantsInstance", reads, typed<grants::get_access_grants_instance>, on_grants},
    {"DeleteAccessGrantsInstance", false, typed<grants::delete_access_grants_instance>, on_grants},
    {"GetAccessGrantsInstanceForPrefix", reads,
     typed<grants::get_access_grants_instance_for_prefix>, on_grants},
    {"PutAccessGrantsInstanceResourcePolicy", false, typed<grants::put_instance_resource_policy>,
     on_grants},
    {"GetAccessGrantsInstanceResourcePolicy", reads, typed<grants::get_instance_resource_policy>,
     on_grants},
    {"DeleteAccessGrantsInstanceResourcePolicy", false,
     typed<grants::delete_instance_resource_policy>, on_grants},
    {"CreateAccessGrantsLocation", false, typed<grants::create_access_grants_location>,
     on_grants_passing_role},
    {"GetAccessGrantsLocation", reads, typed<grants::get_access_grants_location>, on_grants},
    {"UpdateAccessGrantsLocation", false, typed<grants::update_access_grants_location>,
     on_grants_passing_role},
    {"DeleteAccessGrantsLocation", false, typed<grants::delete_access_grants_location>, on_grants},
    {"CreateAccessGrant", false, typed<grants::create_access_grant>, on_grants},
    {"GetAccessGrant", reads, typed<grants::get_access_grant>, on_grants},
    {"DeleteAccessGrant", false, typed<grants::delete_access_grant>, on_grants},
    {"AssociateAccessGrantsIdentityCenter", false, typed<grants::associate_identity_center>,
     on_grants},
    {"DissociateAccessGrantsIdentityCenter", false, typed<grants::dissociate_identity_center>,
     on_grants},
    {"GetDataAccess", reads, with_caller<grants::get_data_access>, on_grants},
    {"ListCallerAccessGrants", reads, with_caller<grants::list_caller_access_grants>, on_grants},
    {"ListAccessGrantsInstances", reads, typed<grants::list_access_grants_instances>,
     on_grants_instances},
    {"ListAccessGrantsLocations", reads, typed<grants::list_access_grants_locations>, on_grants},
    {"ListAccessGrants", reads, typed<grants::list_access_grants>, on_grants},
    // S3 Batch Operations jobs.
    {"CreateJob", false, typed<jobs::create_job>, on_job_passing_role},
    {"DescribeJob", reads, typed<jobs::describe_job>, on_job},
    {"ListJobs", reads, typed<jobs::list_jobs>, on_job},
    {"UpdateJobPriority", false, typed<jobs::update_job_priority>, on_job},
    {"UpdateJobStatus", false, typed<jobs::update_job_status>, on_job},
    {"GetJobTagging", reads, typed<jobs::get_job_tagging>, on_job},
    {"PutJobTagging", false, typed<jobs::put_job_tagging>, on_job},
    {"DeleteJobTagging", false, typed<jobs::delete_job_tagging>, on_job},
    // Storage Lens.
    {"PutStorageLensConfiguration", false, typed<lens::put_storage_lens_configuration>, on_lens},
    {"GetStorageLensConfiguration", reads, typed<lens::get_storage_lens_configuration>, on_lens},
    {"DeleteStorageLensConfiguration", false, typed<lens::delete_storage_lens_configuration>,
     on_lens},
    {"ListStorageLensConfigurations", reads, typed<lens::list_storage_lens_configurations>,
     on_lens},
    {"GetStorageLensConfigurationTagging", reads, typed<lens::get_configuration_tagging>, on_lens},
    {"PutStorageLensConfigurationTagging", false, typed<lens::put_configuration_tagging>, on_lens},
    {"DeleteStorageLensConfigurationTagging", false, typed<lens::delete_configuration_tagging>,
     on_lens},
    {"CreateStorageLensGroup", false, typed<lens::create_storage_lens_group>, on_lens_tagging},
    {"UpdateStorageLensGroup", false, typed<lens::update_storage_lens_group>, on_lens},
    {"GetStorageLensGroup", reads, typed<lens::get_storage_lens_group>, on_lens},
    {"DeleteStorageLensGroup", false, typed<lens::delete_storage_lens_group>, on_lens},
    {"ListStorageLensGroups", reads, typed<lens::list_storage_lens_groups>, on_lens},
    // The regional listings.
    {"ListRegionalBuckets", reads, typed<regional::list_regional_buckets>},
    {"ListAccessPointsForDirectoryBuckets", reads,
     typed<regional::list_access_points_for_directory_buckets>},
    // Multi-region access points.
    {"CreateMultiRegionAccessPoint", false, typed<mrap::create>, mrap_created},
    {"DeleteMultiRegionAccessPoint", false, typed<mrap::remove>, mrap_deleted},
    {"PutMultiRegionAccessPointPolicy", false, typed<mrap::put_policy>, mrap_policy_put},
    {"DescribeMultiRegionAccessPointOperation", reads, describe_mrap_operation},
    {"GetMultiRegionAccessPoint", reads, typed<mrap::get>},
    {"ListMultiRegionAccessPoints", reads, typed<mrap::list>},
    {"GetMultiRegionAccessPointPolicy", reads, typed<mrap::get_policy>},
    {"GetMultiRegionAccessPointPolicyStatus", reads, typed<mrap::get_policy_status>},
    {"GetMultiRegionAccessPointRoutes", reads, typed<mrap::get_routes>},
    {"SubmitMultiRegionAccessPointRoutes", false, typed<mrap::submit_routes>},
    // S3 on Outposts buckets.
    {"CreateBucket", false, typed<regional::create_bucket>, of_caller_account},
    {"GetBucket", reads, typed<regional::get_bucket>},
    {"DeleteBucket", false, typed<regional::delete_bucket>},
    {"PutBucketPolicy", false, typed<regional::put_bucket_policy>},
    {"GetBucketPolicy", reads, typed<regional::get_bucket_policy>},
    {"DeleteBucketPolicy", false, typed<regional::delete_bucket_policy>},
    {"PutBucketTagging", false, typed<regional::put_bucket_tagging>},
    {"GetBucketTagging", reads, typed<regional::get_bucket_tagging>},
    {"DeleteBucketTagging", false, typed<regional::delete_bucket_tagging>},
    {"PutBucketVersioning", false, typed<regional::put_bucket_versioning>},
    {"GetBucketVersioning", reads, typed<regional::get_bucket_versioning>},
    {"PutBucketReplication", false, typed<regional::put_bucket_replication>},
    {"GetBucketReplication", reads, typed<regional::get_bucket_replication>},
    {"DeleteBucketReplication", false, typed<regional::delete_bucket_replication>},
    {"PutBucketLifecycleConfiguration", false, typed<regional::put_bucket_lifecycle>},
    {"GetBucketLifecycleConfiguration", reads, typed<regional::get_bucket_lifecycle>},
    {"DeleteBucketLifecycleConfiguration", false, typed<regional::delete_bucket_lifecycle>},
});

constexpr auto outposts_operations = models::operation_table::table<Operation>({
    {"CreateEndpoint", false, typed<regional::create_endpoint>},
    {"DeleteEndpoint", false, typed<regional::delete_endpoint>},
    {"ListEndpoints", reads, typed<regional::list_endpoints>},
    {"ListSharedEndpoints", reads, typed<regional::list_shared_endpoints>},
    {"ListOutpostsWithS3", reads, typed<regional::list_outposts_with_s3>},
});

// Every row that passes a role names an acting site of S3 (the site names the service the role
// is passed to).
constexpr bool passed_roles_have_sites() {
    for (const auto& row : operations) {
        if (row.terms.targets.also != Needs::passing_role) continue;
        bool found = false;
        for (const auto& site : models::iam::acting::sites) {
            found = found || (site.service == "s3" && site.operation == row.name &&
                              site.action == models::iam::acting::pass_role_action);
        }
        if (!found) return false;
    }
    return true;
}
static_assert(passed_roles_have_sites());

}  // namespace

const Operation* operation_named(std::string_view name) { return operations.find(name); }

std::span<const Operation> operation_rows() { return operations.rows(); }

services::s3control::mrap::Finish completion_of(std::string_view operation) {
    const auto* row = operations.find(operation);
    return row == nullptr ? nullptr : row->terms.completion;
}

nlohmann::json answer(services::s3control::ControlComponents& control, const std::string& operation,
                      const nlohmann::json& input, const std::string& region,
                      const std::optional<models::caller::Caller>& caller) {
    const auto* row = operations.find(operation);
    if (row == nullptr) throw services::s3control::unserved_operation();
    return row->handler(Call{control, operation, input, region, caller});
}

const Operation* outposts_operation_named(std::string_view name) {
    return outposts_operations.find(name);
}

nlohmann::json answer_outposts(services::s3control::ControlComponents& control,
                               const std::string& operation, const nlohmann::json& input,
                               const std::string& region) {
    const auto* row = outposts_operations.find(operation);
    if (row == nullptr) throw services::s3control::unserved_operation();
    return row->handler(Call{control, operation, input, region, std::nullopt});
}

nlohmann::json execute(services::s3control::S3Control& control, const std::string& operation,
                       const nlohmann::json& input, const std::string& region,
                       const std::optional<models::caller::Caller>& caller) {
    control.pass_load_step();
    const nlohmann::json* account = services::s3control::members_of(input).find("AccountId");
    if (account == nullptr || !account->is_string() ||
        account->get_ref<const std::string&>() != control.account()) {
        throw AwsError("AccessDenied", "Access denied", 403);
    }
    return answer(control.components(), operation, input, region, caller);
}

nlohmann::json execute_request(services::s3control::S3Control& control,
                               const models::request::AwsRequest& request,
                               const std::string& operation, const nlohmann::json& input) {
    std::optional<models::caller::Caller> caller;
    auto verified = models::caller::Caller::request(request);
    if (!verified.arn.empty() && !verified.access_key_id.empty()) caller = std::move(verified);
    return execute(control, operation, input, request.region.name(), caller);
}

}  // namespace quoravin::routes::s3control
