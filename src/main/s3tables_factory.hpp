// The factory of S3 Tables, in the one shape of main/factory.hpp, registered in main/services.cpp.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// Over the catalog "s3tables"; takes S3 (which holds the backing buckets), IAM (the authorizer
// of replication roles for "s3tables.amazonaws.com") and the region partitions; keeps
// services::s3tables::TableStore.
BuiltService s3tables(Build& build);

}  // namespace quoravin
