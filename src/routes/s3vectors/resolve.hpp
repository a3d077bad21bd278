// How an S3 Vectors request names its bucket and index: by names (`vectorBucketName`,
// `indexName`), by ARNs (`vectorBucketArn`, `indexArn`) or, for the tag operations, by
// `resourceArn`. The resolvers turn those members into the catalog key of the bucket and the
// index name, and `resource` into the canonical ARN the request acts on; they read only the
// request's members, the region and the account, never the catalog. Pure functions; safe from any
// thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

namespace quoravin::routes::s3vectors {

// What an operation acts on, as its row of the operation table says: the bucket its members
// name, the index they name, the bucket or index its `resourceArn` names, or every bucket.
enum class Resource : std::uint8_t { bucket, index, named_by_arn, every };

// The bucket key "<region>/<name>". Throws the member error or `foreign_arn`.
std::string resolve_bucket(const std::string& region, const std::string& account,
                           const nlohmann::json& input);
// (bucket key, index name).
std::pair<std::string, std::string> resolve_index(const std::string& region,
                                                  const std::string& account,
                                                  const nlohmann::json& input);
// (bucket key, index name when `resourceArn` names an index).
std::pair<std::string, std::optional<std::string>> resolve_tag(const std::string& region,
                                                               const std::string& account,
                                                               const nlohmann::json& input);
// The resource of an operation's main permission target: "*" for `every`, else the bucket's or
// the index's ARN rebuilt from the region and account.
std::string resource(const std::string& region, const std::string& account, Resource acted_on,
                     const nlohmann::json& input);

}  // namespace quoravin::routes::s3vectors
