// The S3 Tables operations the reports provider makes for a bucket's metadata tables: the
// interface of services/invocation/metadata_tables.hpp, which S3 Tables implements.
#pragma once

#include "services/invocation/metadata_tables.hpp"

namespace quoravin::services::s3::production_reports {

using MetadataTables = invocation::MetadataTables;

}  // namespace quoravin::services::s3::production_reports
