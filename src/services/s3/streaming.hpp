// The verifying road of an object body into the blob store: `CheckedReader` sits between the
// body's stream and the store, counts the bytes and computes their digests in one pass (for a
// body of more than 1 MiB on two threads of its own beside the reading), and at the end of the
// stream checks the declared length, the payload hash and the expected checksums. A reader belongs to the one write that made it; the failure slot it shares with
// that write is safe between threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "clients/objects/object_store.hpp"
#include "models/error.hpp"

namespace quoravin::services::s3::streaming {

using clients::objects::ByteReader;
using models::error::AwsError;

// Lower-case checksum header name ("content-md5", "x-amz-checksum-…") to the expected value,
// standard base64 of the digest (the CRCs most significant byte first).
using Checksums = std::map<std::string, std::string>;

// Where a reader leaves the S3 error behind the plain stream failure the store sees.
class FailureSlot {
  public:
    // Records `error`, replacing whatever the slot held.
    void store(AwsError error);
    // Records `error` only when the slot is still empty: a more precise cause stays.
    void offer(AwsError error);
    std::optional<AwsError> take() const;

  private:
    mutable std::mutex mutex_;
    std::optional<AwsError> error_;
};

// Throws "NotImplemented" "Checksum algorithm is not supported" (501) for a name other than
// "content-md5", "x-amz-checksum-crc32", "x-amz-checksum-sha256" and "x-amz-checksum-crc64nvme".
void validate_algorithms(const Checksums& checksums);

class CheckedReader final : public ByteReader {
  public:
    // `inner` and `expected` must outlive the reader. `payload_hash`, when given, is the
    // lower-case hexadecimal SHA-256 the body must have.
    CheckedReader(ByteReader& inner, const Checksums& expected,
                  std::shared_ptr<FailureSlot> failure, std::uint64_t declared_length,
                  std::optional<std::string> payload_hash);
    ~CheckedReader() override;
    CheckedReader(const CheckedReader&) = delete;
    CheckedReader& operator=(const CheckedReader&) = delete;

    // Passes the inner stream's bytes on. At the end of the stream (0) every check has passed;
    // a failed check leaves its AwsError in the slot and throws ReadFailure "Invalid S3 stream".
    // An inner ReadFailure passes unchanged.
    std::size_t read(char* buffer, std::size_t size) override;

    // The end was reached and every check passed.
    bool finished() const { return finished_; }
    std::uint64_t received() const { return received_; }
    // The quoted lower-case hexadecimal MD5 of the bytes read: the ETag. After `finished`.
    std::string etag() const;

  private:
    [[noreturn]] void fail(AwsError error);
    void check_end();
    void digest_others(std::string_view bytes);

    struct Digests;  // MD5 and SHA-256 states, kept out of this header

    std::uint32_t crc32_ = 0;
    ByteReader& inner_;
    const Checksums& expected_;
    std::shared_ptr<FailureSlot> failure_;
    std::uint64_t declared_length_;
    std::uint64_t received_ = 0;
    std::unique_ptr<Digests> digests_;
    std::uint64_t crc64nvme_ = 0;
    bool with_crc64nvme_;
    bool with_crc32_;
    bool with_sha256_;
    std::optional<std::string> payload_hash_;
    bool finished_ = false;
    std::string md5_digest_;
};

}  // namespace quoravin::services::s3::streaming
