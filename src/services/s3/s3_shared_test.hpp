// What the S3 service's unit tests share: the documents and the bucket setups that many of them
// start from. For tests only.
#pragma once

#include <optional>
#include <string>

#include "services/s3/bucket_settings.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"

namespace quoravin::services::s3::testing {

// The versioning configuration that enables versioning.
inline const std::string versioning_enabled =
    "<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>";

// Creates the general purpose bucket "general" and the Outposts bucket "outpost" (on Outpost
// "op-1", with a capacity of 1,000,000 bytes), both in us-east-1.
inline void create_general_and_outpost(S3& s3) {
    s3.bucket_settings().create_bucket_with_acl("general", "us-east-1", std::nullopt);
    s3.bucket_settings().create_bucket_with_acl("outpost", "us-east-1", std::nullopt);
    s3.state().update("outpost", [](models::s3::Bucket& working) {
        working.settings["x-quoravin-outposts-arn"] =
            "arn:aws:s3-outposts:us-east-1:000000000000:outpost/op-1/bucket/outpost";
        working.settings["x-quoravin-outposts-capacity"] = "1000000";
    });
}

}  // namespace quoravin::services::s3::testing
