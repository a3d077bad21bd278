// The namespaces of a table bucket as the namespace operations describe them
// (services/s3tables/namespaces.cpp). Plain functions, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/s3tables/catalog.hpp"

namespace quoravin::services::s3tables {

// The namespace that only the S3 metadata-table reports may create (metadata_provider.hpp).
inline constexpr std::string_view metadata_namespace = "aws_s3_metadata";

// The description GetNamespace and ListNamespaces answer: "createdAt", "createdBy" and
// "ownerAccountId" (`account`), "namespace" (a list of the one name), "namespaceId",
// "tableBucketId".
nlohmann::json namespace_output(const std::string& account,
                                const models::s3tables::TableBucket& bucket,
                                const std::string& name, const models::s3tables::Namespace& entry);

}  // namespace quoravin::services::s3tables
