/*
 * Turns an operation name into the handler that serves it, through two tables built at compile
 * time. A request goes through answer: it finds the row by name, packs its arguments into a Call
 * and returns what the row's handler returns, or throws when there is no row. Callers that need
 * the row itself use operation_named or operation_rows. The S3 on Outposts endpoint operations sit
 * in a second table with a lookup of their own, so answer does not reach them. The one handler
 * defined here chooses between two components for CreateAccessPoint.
 */
#include "services/s3control/table.hpp"

#include "services/s3control/access_points.hpp"
#include "services/s3control/components.hpp"
#include "services/s3control/grants/data_access.hpp"
#include "services/s3control/grants/operations.hpp"
#include "services/s3control/jobs/jobs.hpp"
#include "services/s3control/lens/operations.hpp"
#include "services/s3control/mrap/operations.hpp"
#include "services/s3control/object_lambda.hpp"
#include "services/s3control/regional/component.hpp"
#include "services/s3control/regional/outposts_buckets.hpp"

namespace quoravin::services::s3control {

namespace {

namespace ap = access_points;
namespace ol = object_lambda;

// Fills the second column of the rows marked as reads, while the other rows write false there, so
// the two kinds can be told apart when reading down the table.
constexpr bool reads = true;

// An Outposts bucket ARN makes CreateAccessPoint one of S3 on Outposts.
nlohmann::json create_access_point(const Call& call) {
    // The test sees the input as well as the name, because both kinds of access point are created
    // by the same operation. It has to come first: once ap::create_access_point is called, nothing
    // here would send the request on to Outposts.
    if (regional::Outposts::access_point_request(call.operation, call.input)) {
        // This path gets the operation, the input and the region, but not the caller; a change
        // that needs the caller for Outposts access points has to hand it on here.
        return call.control.outposts().create_access_point(call.operation, call.input, call.region);
    }
    // Each other request keeps the whole Call, so the access point component also gets the caller
    // where there is one.
    return ap::create_access_point(call);
}

// Each row gives the exact API name, the read mark and the handler, and the rows' order is the one
// operation_rows shows. The multi-region create, delete and policy put carry a fourth entry, a
// finish function, which answer does not run: it calls the handler alone. An operation added to a
// component cannot be reached through answer until it has a row here.
constexpr auto operations = models::operation_table::table<Operation>({
    // The access points, the account public access block and the tagging of S3 Control
    // resources.
    {"CreateAccessPoint", false, create_access_point},
    {"GetAccessPoint", reads, ap::get_access_point},
    {"DeleteAccessPoint", false, ap::delete_access_point},
    {"ListAccessPoints", reads, ap::list_access_points},
    {"GetAccessPointPolicy", reads, ap::get_access_point_policy},
    {"PutAccessPointPolicy", false, ap::put_access_point_policy},
    {"DeleteAccessPointPolicy", false, ap::delete_access_point_policy},
    {"GetAccessPointPolicyStatus", reads, ap::get_access_point_policy_status},
    {"GetAccessPointScope", reads, ap::get_access_point_scope},
    {"PutAccessPointScope", false, ap::put_access_point_scope},
    {"DeleteAccessPointScope", false, ap::delete_access_point_scope},
    {"PutPublicAccessBlock", false, ap::put_public_access_block},
    {"GetPublicAccessBlock", reads, ap::get_public_access_block},
    {"DeletePublicAccessBlock", false, ap::delete_public_access_block},
    {"TagResource", false, ap::tag_resource},
    {"UntagResource", false, ap::untag_resource},
    {"ListTagsForResource", reads, ap::list_tags_for_resource},
    // Object Lambda access points.
    {"CreateAccessPointForObjectLambda", false, ol::create_access_point},
    {"GetAccessPointForObjectLambda", reads, ol::get_access_point},
    {"DeleteAccessPointForObjectLambda", false, ol::delete_access_point},
    {"ListAccessPointsForObjectLambda", reads, ol::list_access_points},
    {"GetAccessPointConfigurationForObjectLambda", reads, ol::get_configuration},
    {"PutAccessPointConfigurationForObjectLambda", false, ol::put_configuration},
    {"GetAccessPointPolicyForObjectLambda", reads, ol::get_policy},
    {"PutAccessPointPolicyForObjectLambda", false, ol::put_policy},
    {"DeleteAccessPointPolicyForObjectLambda", false, ol::delete_policy},
    {"GetAccessPointPolicyStatusForObjectLambda", reads, ol::get_policy_status},
    // S3 Access Grants.
    {"CreateAccessGrantsInstance", false, grants::create_access_grants_instance},
    {"GetAccessGrantsInstance", reads, grants::get_access_grants_instance},
    {"DeleteAccessGrantsInstance", false, grants::delete_access_grants_instance},
    {"GetAccessGrantsInstanceForPrefix", reads, grants::get_access_grants_instance_for_prefix},
    {"PutAccessGrantsInstanceResourcePolicy", false, grants::put_instance_resource_policy},
    {"GetAccessGrantsInstanceResourcePolicy", reads, grants::get_instance_resource_policy},
    {"DeleteAccessGrantsInstanceResourcePolicy", false, grants::delete_instance_resource_policy},
    {"CreateAccessGrantsLocation", false, grants::create_access_grants_location},
    {"GetAccessGrantsLocation", reads, grants::get_access_grants_location},
    {"UpdateAccessGrantsLocation", false, grants::update_access_grants_location},
    {"DeleteAccessGrantsLocation", false, grants::delete_access_grants_location},
    {"CreateAccessGrant", false, grants::create_access_grant},
    {"GetAccessGrant", reads, grants::get_access_grant},
    {"DeleteAccessGrant", false, grants::delete_access_grant},
    {"AssociateAccessGrantsIdentityCenter", false, grants::associate_identity_center},
    {"DissociateAccessGrantsIdentityCenter", false, grants::dissociate_identity_center},
    {"GetDataAccess", reads, grants::get_data_access},
    {"ListCallerAccessGrants", reads, grants::list_caller_access_grants},
    {"ListAccessGrantsInstances", reads, grants::list_access_grants_instances},
    {"ListAccessGrantsLocations", reads, grants::list_access_grants_locations},
    {"ListAccessGrants", reads, grants::list_access_grants},
    // S3 Batch Operations jobs.
    {"CreateJob", false, jobs::create_job},
    {"DescribeJob", reads, jobs::describe_job},
    {"ListJobs", reads, jobs::list_jobs},
    {"UpdateJobPriority", false, jobs::update_job_priority},
    {"UpdateJobStatus", false, jobs::update_job_status},
    {"GetJobTagging", reads, jobs::get_job_tagging},
    {"PutJobTagging", false, jobs::put_job_tagging},
    {"DeleteJobTagging", false, jobs::delete_job_tagging},
    // Storage Lens.
    {"PutStorageLensConfiguration", false, lens::put_storage_lens_configuration},
    {"GetStorageLensConfiguration", reads, lens::get_storage_lens_configuration},
    {"DeleteStorageLensConfiguration", false, lens::delete_storage_lens_configuration},
    {"ListStorageLensConfigurations", reads, lens::list_storage_lens_configurations},
    {"GetStorageLensConfigurationTagging", reads, lens::get_configuration_tagging},
    {"PutStorageLensConfigurationTagging", false, lens::put_configuration_tagging},
    {"DeleteStorageLensConfigurationTagging", false, lens::delete_configuration_tagging},
    {"CreateStorageLensGroup", false, lens::create_storage_lens_group},
    {"UpdateStorageLensGroup", false, lens::update_storage_lens_group},
    {"GetStorageLensGroup", reads, lens::get_storage_lens_group},
    {"DeleteStorageLensGroup", false, lens::delete_storage_lens_group},
    {"ListStorageLensGroups", reads, lens::list_storage_lens_groups},
    // The regional listings.
    {"ListRegionalBuckets", reads, regional::list_regional_buckets},
    {"ListAccessPointsForDirectoryBuckets", reads,
     regional::list_access_points_for_directory_buckets},
    // Multi-region access points.
    {"CreateMultiRegionAccessPoint", false, mrap::create, {mrap::finish_create}},
    {"DeleteMultiRegionAccessPoint", false, mrap::remove, {mrap::finish_delete}},
    {"PutMultiRegionAccessPointPolicy", false, mrap::put_policy, {mrap::finish_put_policy}},
    {"DescribeMultiRegionAccessPointOperation", reads, mrap::describe_operation},
    {"GetMultiRegionAccessPoint", reads, mrap::get},
    {"ListMultiRegionAccessPoints", reads, mrap::list},
    {"GetMultiRegionAccessPointPolicy", reads, mrap::get_policy},
    {"GetMultiRegionAccessPointPolicyStatus", reads, mrap::get_policy_status},
    {"GetMultiRegionAccessPointRoutes", reads, mrap::get_routes},
    {"SubmitMultiRegionAccessPointRoutes", false, mrap::submit_routes},
    // S3 on Outposts buckets.
    {"CreateBucket", false, regional::create_bucket},
    {"GetBucket", reads, regional::get_bucket},
    {"DeleteBucket", false, regional::delete_bucket},
    {"PutBucketPolicy", false, regional::put_bucket_policy},
    {"GetBucketPolicy", reads, regional::get_bucket_policy},
    {"DeleteBucketPolicy", false, regional::delete_bucket_policy},
    {"PutBucketTagging", false, regional::put_bucket_tagging},
    {"GetBucketTagging", reads, regional::get_bucket_tagging},
    {"DeleteBucketTagging", false, regional::delete_bucket_tagging},
    {"PutBucketVersioning", false, regional::put_bucket_versioning},
    {"GetBucketVersioning", reads, regional::get_bucket_versioning},
    {"PutBucketReplication", false, regional::put_bucket_replication},
    {"GetBucketReplication", reads, regional::get_bucket_replication},
    {"DeleteBucketReplication", false, regional::delete_bucket_replication},
    {"PutBucketLifecycleConfiguration", false, regional::put_bucket_lifecycle},
    {"GetBucketLifecycleConfiguration", reads, regional::get_bucket_lifecycle},
    {"DeleteBucketLifecycleConfiguration", false, regional::delete_bucket_lifecycle},
});

// Kept apart from the main table so that the two APIs do not serve each other's names: answer
// given CreateEndpoint finds no row and throws, while outposts_operation_named finds it. A row
// added here therefore needs a caller that goes through the Outposts lookup.
constexpr auto outposts_operations = models::operation_table::table<Operation>({
    {"CreateEndpoint", false, regional::create_endpoint},
    {"DeleteEndpoint", false, regional::delete_endpoint},
    {"ListEndpoints", reads, regional::list_endpoints},
    {"ListSharedEndpoints", reads, regional::list_shared_endpoints},
    {"ListOutpostsWithS3", reads, regional::list_outposts_with_s3},
});

}  // namespace

// The row belongs to a table of static storage, so the pointer stays valid for the whole run and
// must not be freed. It has to be tested for null before use.
const Operation* operation_named(std::string_view name) { return operations.find(name); }

// A view of the table and not a copy, so it can be kept and walked as long as the program runs.
std::span<const Operation> operation_rows() { return operations.rows(); }

// Looks up and runs in one step. Nothing is caught, so an error thrown by a handler reaches the
// caller as it was thrown. For example, GetBucket goes to regional::get_bucket, and
// CreateAccessPoint goes first to the chooser above.
nlohmann::json answer(ControlComponents& control, const std::string& operation,
                      const nlohmann::json& input, const std::string& region,
                      const std::optional<models::caller::Caller>& caller) {
    const auto* row = operations.find(operation);
    // Tested before the row is used, since an unknown name gives null; no handler is entered then.
    if (row == nullptr) throw unserved_operation();
    // The Call is a temporary that ends with this statement, so a handler may use it while it runs
    // but must not keep a pointer or reference to it for later work. Without a caller the empty
    // optional is passed on.
    return row->handler(Call{control, operation, input, region, caller});
}

// Answers null for names that stand in the main table only, such as CreateBucket, so the caller
// has to choose the lookup by the endpoint the request came through.
const Operation* outposts_operation_named(std::string_view name) {
    return outposts_operations.find(name);
}

}  // namespace quoravin::services::s3control
