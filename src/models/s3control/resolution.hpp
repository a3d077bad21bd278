// What the S3 data plane gets back for a request that names an access point: the bucket that
// serves it and what the access point adds to the request's checks. A plain value that owns
// copies of everything it holds.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quoravin::models::s3control {

struct AccessPointResolution {
    // The bucket behind the access point (for an Object Lambda access point, behind its
    // supporting access point).
    std::string bucket;
    // The "Name" of the record that matched.
    std::string name;
    // Its "AccessPointArn" ("ObjectLambdaAccessPointArn" for an Object Lambda access point);
    // empty when that is not a text.
    std::string arn;
    // Its "Policy", when that is a text.
    std::optional<std::string> policy;
    // The access point's "PublicAccessBlockConfiguration"; null when it has none.
    nlohmann::json access_point_block;
    // The access point's "Scope", when it has one.
    std::optional<nlohmann::json> scope;
    // The "Configuration" of an Object Lambda access point (null when missing); absent for
    // every other access point.
    std::optional<nlohmann::json> configuration;
    // The "AccessPointArn" of an Object Lambda access point's supporting access point (as its
    // configuration names it, by name or ARN); absent for every other access point.
    std::optional<std::string> supporting_arn;
};

}  // namespace quoravin::models::s3control
