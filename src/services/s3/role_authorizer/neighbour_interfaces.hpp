// The interfaces through which the services that work on S3 data under a customer's role ask
// whether that role may act: S3 Tables replication, S3 Files and the archive worker. Their
// implementations live beside ServiceRoleAuthorizer; every implementation is shared by reference
// counting and called from request threads and background workers at once.
#pragma once

#include <optional>
#include <string_view>

#include "services/invocation/backing_objects.hpp"
#include "services/invocation/table_warehouses.hpp"
#include "services/s3/archive/authorizer.hpp"

namespace quoravin::services::s3::role_authorizer {

// How S3 Tables asks whether a replication role may perform `action` on `resource`.
using ReplicationAuthorizer = invocation::ReplicationAuthorizer;

// How the S3 Files store asks whether a role may act on S3 for a file system.
using FilesAuthorizer = invocation::FilesAuthorizer;

// How the archive worker asks whether the configured archive role may act on an object version.
using ArchiveAuthorizer = archive::ArchiveAuthorizer;

}  // namespace quoravin::services::s3::role_authorizer
