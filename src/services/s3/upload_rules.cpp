// The rules an upload's headers pass before anything is stored: ACL, storage class and archive
// state, as far as this server keeps them (encryption is settled apart, in encryption/settle.cpp;
// Object Lock in protection/). ACL grants and archive classes are refused, since nothing here
// would honour them.
#include <algorithm>
#include <array>

#include "services/s3/s3.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;

namespace {

using namespace std::string_view_literals;

// Stored and read like STANDARD.
constexpr std::array kStorageClasses = {"STANDARD"sv, "STANDARD_IA"sv, "ONEZONE_IA"sv,
                                        "INTELLIGENT_TIERING"sv, "GLACIER_IR"sv};
constexpr std::array kArchiveClasses = {"GLACIER"sv, "DEEP_ARCHIVE"sv};
constexpr std::array kArchiveState = {"x-quoravin-archive-restore"sv, "x-quoravin-archive-tier"sv,
                                      "x-amz-restore"sv};

template <std::size_t N>
bool member(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

bool present(const Headers& headers, std::string_view name) {
    return headers.find(std::string(name)) != headers.end();
}

}  // namespace

void S3::prepare_archive_upload(std::string_view bucket, Headers& headers) const {
    this->bucket(bucket);
    if (const auto found = headers.find("x-amz-storage-class"); found != headers.end()) {
        if (member(kArchiveClasses, found->second)) {
            throw AwsError("NotImplemented", "Archive storage classes are not supported yet", 501);
        }
        if (!member(kStorageClasses, found->second)) {
            throw AwsError("InvalidStorageClass", "Unsupported local storage class", 400);
        }
    }
    if (std::any_of(kArchiveState.begin(), kArchiveState.end(),
                    [&](auto name) { return present(headers, name); })) {
        throw AwsError("InvalidArgument", "Archive state is managed by S3", 400);
    }
}

void S3::check_object_read(const models::s3::Object&) const {
    // Archive classes are refused at upload, so every stored version may be read.
}

}  // namespace quoravin::services::s3
