// The storage classes a general-purpose bucket stores, GLACIER and DEEP_ARCHIVE (the archive
// classes) among them. Stateless functions; safe from any thread.
#pragma once

#include <string_view>

#include "models/s3/records.hpp"

namespace quoravin::services::s3::archive {

// Throws "InvalidStorageClass" "Unsupported local storage class" (400) unless `storage_class` is
// one of "STANDARD", "STANDARD_IA", "ONEZONE_IA", "INTELLIGENT_TIERING", "GLACIER_IR", "GLACIER"
// or "DEEP_ARCHIVE", compared exactly.
void validate_storage_class(std::string_view storage_class);

// The general-purpose bucket's rules for an upload's headers (lower-case names): a named
// "x-amz-storage-class" passes `validate_storage_class`, and "InvalidArgument" "Archive state is
// managed by S3" (400) for any of "x-amz-restore", "x-quoravin-archive-restore" and
// "x-quoravin-archive-tier". Defined with the upload rules (upload_rules.cpp).
void validate_upload_headers(const models::s3::Headers& headers);

// "GLACIER" or "DEEP_ARCHIVE": reads wait for a restore.
bool archive_class(std::string_view storage_class);

}  // namespace quoravin::services::s3::archive
