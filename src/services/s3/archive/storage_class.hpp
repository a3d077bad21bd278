// The storage classes a general-purpose bucket stores, GLACIER and DEEP_ARCHIVE (the archive
// classes) among them. Stateless functions; safe from any thread.
#pragma once

#include <string_view>

namespace quoravin::services::s3::archive {

// Throws "InvalidStorageClass" "Unsupported local storage class" (400) unless `storage_class` is
// one of "STANDARD", "STANDARD_IA", "ONEZONE_IA", "INTELLIGENT_TIERING", "GLACIER_IR", "GLACIER"
// or "DEEP_ARCHIVE", compared exactly.
void validate_storage_class(std::string_view storage_class);

// "GLACIER" or "DEEP_ARCHIVE": reads wait for a restore.
bool archive_class(std::string_view storage_class);

}  // namespace quoravin::services::s3::archive
