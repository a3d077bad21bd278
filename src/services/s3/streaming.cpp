#include "services/s3/streaming.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "models/base64.hpp"
#include "services/s3/checksum.hpp"

namespace quoravin::services::s3::streaming {

namespace {

using clients::objects::ReadFailure;

AwsError length_error() { return AwsError("IncompleteBody", "Incorrect stream length", 400); }

constexpr std::array<std::string_view, 4> supported = {
    "content-md5", "x-amz-checksum-crc32", "x-amz-checksum-crc64nvme", "x-amz-checksum-sha256"};

}  // namespace

struct CheckedReader::Digests {
    checksum::RunningDigest md5 = checksum::RunningDigest::md5();
    checksum::RunningDigest sha256 = checksum::RunningDigest::sha256();
};

void FailureSlot::store(AwsError error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

void FailureSlot::offer(AwsError error) {
    std::lock_guard lock(mutex_);
    if (!error_) error_ = std::move(error);
}

std::optional<AwsError> FailureSlot::take() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void validate_algorithms(const Checksums& checksums) {
    for (const auto& [name, value] : checksums) {
        if (std::find(supported.begin(), supported.end(), name) == supported.end())
            throw AwsError("NotImplemented", "Checksum algorithm is not supported", 501);
    }
}

CheckedReader::CheckedReader(ByteReader& inner, const Checksums& expected,
                             std::shared_ptr<FailureSlot> failure, std::uint64_t declared_length,
                             std::optional<std::string> payload_hash)
    : crc32_(static_cast<std::uint32_t>(crc32_z(0, nullptr, 0))),
      inner_(inner),
      expected_(expected),
      failure_(std::move(failure)),
      declared_length_(declared_length),
      digests_(std::make_unique<Digests>()),
      with_crc64nvme_(expected.contains("x-amz-checksum-crc64nvme")),
      with_crc32_(expected.contains("x-amz-checksum-crc32")),
      with_sha256_(payload_hash.has_value() || expected.contains("x-amz-checksum-sha256")),
      payload_hash_(std::move(payload_hash)) {}

CheckedReader::~CheckedReader() = default;

void CheckedReader::fail(AwsError error) {
    failure_->store(std::move(error));
    throw ReadFailure("Invalid S3 stream");
}

std::size_t CheckedReader::read(char* buffer, std::size_t size) {
    if (size == 0 || finished_) return 0;
    const std::size_t count = inner_.read(buffer, size);
    received_ += count;
    if (received_ > declared_length_) fail(length_error());
    if (count != 0) {
        digests_->md5.update(buffer, count);
        // Only what a check reads is computed: the MD5 always (the ETag), the others on demand.
        if (with_sha256_) digests_->sha256.update(buffer, count);
        if (with_crc32_) {
            crc32_ = static_cast<std::uint32_t>(
                crc32_z(crc32_, reinterpret_cast<const Bytef*>(buffer), count));
        }
        if (with_crc64nvme_) {
            crc64nvme_ = checksum::crc64nvme(std::string_view(buffer, count), crc64nvme_);
        }
        return count;
    }
    check_end();
    return 0;
}

void CheckedReader::check_end() {
    if (received_ != declared_length_) fail(length_error());
    md5_digest_ = digests_->md5.finish();
    const std::string sha256 = digests_->sha256.finish();
    if (payload_hash_ && *payload_hash_ != checksum::lower_hex(sha256)) {
        fail(AwsError("SignatureDoesNotMatch", "Request payload hash does not match", 403));
    }
    for (const auto& [name, value] : expected_) {
        std::string computed;
        if (name == "content-md5") {
            computed = models::base64::encode(md5_digest_);
        } else if (name == "x-amz-checksum-crc32") {
            computed = checksum::crc_text(crc32_, 4);
        } else if (name == "x-amz-checksum-crc64nvme") {
            computed = checksum::crc_text(crc64nvme_, 8);
        } else if (name == "x-amz-checksum-sha256") {
            computed = models::base64::encode(sha256);
        } else {
            fail(AwsError("NotImplemented", "Checksum algorithm is not supported", 501));
        }
        if (computed != value) fail(AwsError("BadDigest", "The checksum did not match", 400));
    }
    finished_ = true;
}

std::string CheckedReader::etag() const { return "\"" + checksum::lower_hex(md5_digest_) + "\""; }

}  // namespace quoravin::services::s3::streaming
