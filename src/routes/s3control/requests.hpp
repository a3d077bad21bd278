// The decoding of S3 Control inputs: from the members the S3-family codec decoded (an object of
// member names, as judged.hpp holds it, or a test's or an in-process caller's object) into the
// struct the service takes (services/s3control/requests.hpp). A member's rules are checked as it
// is decoded, and what they refuse travels with the member, to be raised where the operation
// reads it. Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "services/s3control/requests.hpp"

namespace quoravin::routes::s3control {

// The decoder of each input struct: `decode(input, out)` fills `out` from `input`; it never
// throws (a member's refusal is kept in the member).
namespace svc = services::s3control;
void decode(const nlohmann::json& input, svc::PutPublicAccessBlock& out);
void decode(const nlohmann::json& input, svc::GetPublicAccessBlock& out);
void decode(const nlohmann::json& input, svc::DeletePublicAccessBlock& out);
void decode(const nlohmann::json& input, svc::TagResource& out);
void decode(const nlohmann::json& input, svc::UntagResource& out);
void decode(const nlohmann::json& input, svc::ListTagsForResource& out);
void decode(const nlohmann::json& input, svc::CreateAccessPoint& out);
void decode(const nlohmann::json& input, svc::ListAccessPoints& out);
void decode(const nlohmann::json& input, svc::NamedAccessPoint& out);
void decode(const nlohmann::json& input, svc::PutAccessPointPolicy& out);
void decode(const nlohmann::json& input, svc::PutAccessPointScope& out);
void decode(const nlohmann::json& input, svc::CreateAccessPointForObjectLambda& out);
void decode(const nlohmann::json& input, svc::ListAccessPointsForObjectLambda& out);
void decode(const nlohmann::json& input, svc::PutAccessPointConfigurationForObjectLambda& out);
void decode(const nlohmann::json& input, svc::MultiRegionAccessPointRequest& out);
void decode(const nlohmann::json& input, svc::DescribeMultiRegionAccessPointOperation& out);
void decode(const nlohmann::json& input, svc::NamedMultiRegionAccessPoint& out);
void decode(const nlohmann::json& input, svc::GetMultiRegionAccessPointRoutes& out);
void decode(const nlohmann::json& input, svc::SubmitMultiRegionAccessPointRoutes& out);
void decode(const nlohmann::json& input, svc::ListMultiRegionAccessPoints& out);
void decode(const nlohmann::json& input, svc::CreateAccessGrantsInstance& out);
void decode(const nlohmann::json& input, svc::AccessGrantsInstance& out);
void decode(const nlohmann::json& input, svc::GetAccessGrantsInstanceForPrefix& out);
void decode(const nlohmann::json& input, svc::PutAccessGrantsInstanceResourcePolicy& out);
void decode(const nlohmann::json& input, svc::CreateAccessGrantsLocation& out);
void decode(const nlohmann::json& input, svc::AccessGrantsLocationId& out);
void decode(const nlohmann::json& input, svc::UpdateAccessGrantsLocation& out);
void decode(const nlohmann::json& input, svc::CreateAccessGrant& out);
void decode(const nlohmann::json& input, svc::GetAccessGrant& out);
void decode(const nlohmann::json& input, svc::DeleteAccessGrant& out);
void decode(const nlohmann::json& input, svc::AssociateAccessGrantsIdentityCenter& out);
void decode(const nlohmann::json& input, svc::GetDataAccess& out);
void decode(const nlohmann::json& input, svc::ListCallerAccessGrants& out);
void decode(const nlohmann::json& input, svc::ListAccessGrantsInstances& out);
void decode(const nlohmann::json& input, svc::ListAccessGrantsLocations& out);
void decode(const nlohmann::json& input, svc::ListAccessGrants& out);
void decode(const nlohmann::json& input, svc::CreateJob& out);
void decode(const nlohmann::json& input, svc::JobId& out);
void decode(const nlohmann::json& input, svc::PutJobTagging& out);
void decode(const nlohmann::json& input, svc::UpdateJobPriority& out);
void decode(const nlohmann::json& input, svc::UpdateJobStatus& out);
void decode(const nlohmann::json& input, svc::ListJobs& out);
void decode(const nlohmann::json& input, svc::CreateOutpostsAccessPoint& out);
void decode(const nlohmann::json& input, svc::CreateBucket& out);
void decode(const nlohmann::json& input, svc::OutpostsBucketName& out);
void decode(const nlohmann::json& input, svc::PutBucketPolicy& out);
void decode(const nlohmann::json& input, svc::PutBucketVersioning& out);
void decode(const nlohmann::json& input, svc::PutBucketTagging& out);
void decode(const nlohmann::json& input, svc::PutBucketLifecycleConfiguration& out);
void decode(const nlohmann::json& input, svc::PutBucketReplication& out);
void decode(const nlohmann::json& input, svc::ListRegionalBuckets& out);
void decode(const nlohmann::json& input, svc::ListAccessPointsForDirectoryBuckets& out);
void decode(const nlohmann::json& input, svc::CreateEndpoint& out);
void decode(const nlohmann::json& input, svc::DeleteEndpoint& out);
void decode(const nlohmann::json& input, svc::ListEndpoints& out);
void decode(const nlohmann::json& input, svc::ListSharedEndpoints& out);
void decode(const nlohmann::json& input, svc::ListOutpostsWithS3& out);
void decode(const nlohmann::json& input, svc::PutStorageLensConfiguration& out);
void decode(const nlohmann::json& input, svc::StorageLensConfigurationId& out);
void decode(const nlohmann::json& input, svc::PutStorageLensConfigurationTagging& out);
void decode(const nlohmann::json& input, svc::ListStorageLensConfigurations& out);
void decode(const nlohmann::json& input, svc::CreateStorageLensGroup& out);
void decode(const nlohmann::json& input, svc::UpdateStorageLensGroup& out);
void decode(const nlohmann::json& input, svc::StorageLensGroupName& out);
void decode(const nlohmann::json& input, svc::ListStorageLensGroups& out);

// The page of a regional listing (S3 on Outposts, multi-region access points): "MaxResults" when
// a non-negative integer (clamped to the largest 64-bit one), "NextToken" when a text.
svc::PageRequest regional_page(const nlohmann::json& input);

// The page of an Access Grants listing (services/s3control/requests.hpp, GrantsPage).
svc::GrantsPage grants_page(const nlohmann::json& input);

// The input struct `Input` decoded from `input`.
template <class Input>
Input decoded(const nlohmann::json& input) {
    Input out;
    decode(input, out);
    return out;
}

}  // namespace quoravin::routes::s3control
