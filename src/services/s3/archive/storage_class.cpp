/*
 * Tells whether a storage class name may be stored and whether it is an archive class; both checks
 * compare the exact text, so case and padding count.
 */
#include "services/s3/archive/storage_class.hpp"

#include <algorithm>
#include <array>

#include "models/error.hpp"

namespace quoravin::services::s3::archive {

namespace {

using namespace std::string_view_literals;

constexpr std::array kAccepted = {"STANDARD"sv,   "STANDARD_IA"sv, "ONEZONE_IA"sv,
                                  "INTELLIGENT_TIERING"sv, "GLACIER_IR"sv, "GLACIER"sv,
                                  "DEEP_ARCHIVE"sv};

}  // namespace

void validate_storage_class(std::string_view storage_class) {
    if (std::find(kAccepted.begin(), kAccepted.end(), storage_class) == kAccepted.end()) {
        throw models::error::AwsError("InvalidStorageClass", "Unsupported local storage class",
                                      400);
    }
}

// Validates nothing: "GLACIER_IR" gives false, and so does a name that validate_storage_class
// would refuse.
bool archive_class(std::string_view storage_class) {
    return storage_class == "GLACIER" || storage_class == "DEEP_ARCHIVE";
}

}  // namespace quoravin::services::s3::archive
