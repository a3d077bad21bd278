// The rules an upload's headers pass before anything is stored: storage class and archive
// state, as far as this server keeps them (encryption is settled apart, in encryption/settle.cpp;
// Object Lock in protection/). Archive state is the service's own: no upload may set it.
#include <algorithm>
#include <array>

#include "services/s3/archive/storage_class.hpp"
#include "services/s3/s3.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;

namespace {

using namespace std::string_view_literals;

constexpr std::array kArchiveState = {"x-quoravin-archive-restore"sv, "x-quoravin-archive-tier"sv,
                                      "x-amz-restore"sv};

bool present(const Headers& headers, std::string_view name) {
    return headers.find(std::string(name)) != headers.end();
}

}  // namespace

void S3::prepare_archive_upload(std::string_view bucket, Headers& headers) const {
    this->bucket(bucket);
    if (const auto found = headers.find("x-amz-storage-class"); found != headers.end()) {
        archive::validate_storage_class(found->second);
    }
    if (std::any_of(kArchiveState.begin(), kArchiveState.end(),
                    [&](auto name) { return present(headers, name); })) {
        throw AwsError("InvalidArgument", "Archive state is managed by S3", 400);
    }
}

}  // namespace quoravin::services::s3
