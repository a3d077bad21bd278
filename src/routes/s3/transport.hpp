// The S3 streaming transport: which requests stream, the process-wide transfer permits, the
// wire limit of an upload's body and the readers that move object bytes between the HTTP
// connection and the S3 service (an upload's in pieces of at most 64 KiB). Also how an S3
// request names its bucket in the Host header. Functions are safe from any thread; a reader belongs
// to the one request that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "clients/objects/object_store.hpp"
#include "models/body_stream.hpp"
#include "models/error.hpp"
#include "models/request.hpp"
#include "routes/s3/permits.hpp"
#include "services/s3/streaming.hpp"

namespace quoravin::routes::s3::transport {

// Concurrent large transfers in the whole process, the last of them for verified callers, each
// of whom takes one of those only while holding fewer than half of them.
inline constexpr std::size_t transfer_permits = 16;
inline constexpr std::size_t verified_permits = 4;
// A large transfer moves at least 64 KiB a second, owed every 4 s after a grace of 2 s; below
// it, it gives its permit back.
inline constexpr models::body_stream::FlowFloor default_transfer_floor{
    65'536, std::chrono::milliseconds(2'000), std::chrono::milliseconds(4'000)};
// A transfer of at most this many bytes takes no permit.
inline constexpr std::uint64_t small_transfer = 1'048'576;
// The largest declared object length.
inline constexpr std::uint64_t max_transfer = 5'368'709'120;
// The most bytes one read of an upload's body moves.
inline constexpr std::size_t piece_size = 65'536;

// One of the transfer permits, held while a large transfer moves bytes.
using Permit = permits::Permit;
// A free transfer permit for `caller` (the verified caller's ARN, none for a caller not
// verified), or "SlowDown" "Transfer concurrency limit reached; retry" (503); a caller not
// verified never takes the last `verified_permits`, a verified one only while it holds fewer
// than half of that many.
Permit require_permit(std::optional<std::string_view> caller);
// The refusal of require_permit(), also the answer to a transfer that fell below its floor.
AwsError transfer_refusal();
// Transfer permits in use now.
std::size_t permits_in_use();

// The bucket and the still percent-encoded key of a path-style "/bucket/key" (any number of
// leading "/"); both empty for "/".
struct Address {
    std::string bucket;
    std::string key;
};
Address address(std::string_view path);

// True when the request's S3 operation is PutObject, GetObject, HeadObject or CopyObject.
bool eligible(const AwsRequest& request);

// True when the body is aws-chunked: "content-encoding" lists "aws-chunked" (pieces split at
// commas and trimmed) or "x-amz-content-sha256" begins "STREAMING-".
bool aws_chunked(const AwsRequest& request);

// An unsigned 64-bit decimal length with an optional leading "+"; none for anything else.
std::optional<std::uint64_t> parse_length(std::string_view text);

// The declared object length L: "x-amz-decoded-content-length" of an aws-chunked body, else
// "content-length". Throws "MissingContentLength" (411) when it is missing or not a number and
// "EntityTooLarge" "Object exceeds transfer limit" (413) above 5 GiB.
std::uint64_t declared_length(const AwsRequest& request, bool chunked);

// The most bytes the wire may carry: L for a plain body; for an aws-chunked one the smaller of
// "content-length" (when it is a number) and L + L / 8 + 1 MiB.
std::uint64_t wire_limit(const AwsRequest& request, std::uint64_t length, bool chunked);

// The request body as the S3 service reads it: at most 64 KiB a read, at most `limit` bytes in
// all. More bytes than that, or a body that fails (the client went away or stalled past the
// server's time-out), leave "IncompleteBody" "Incorrect or incomplete HTTP body" in the failure
// slot and throw ReadFailure; a body below the floor it is held to leaves transfer_refusal().
class WireReader final : public clients::objects::ByteReader {
  public:
    WireReader(models::body_stream::BodyReader& body, std::uint64_t limit,
               std::shared_ptr<services::s3::streaming::FailureSlot> failure);
    std::size_t read(char* buffer, std::size_t size) override;

  private:
    [[noreturn]] void fail(const std::string& cause);

    models::body_stream::BodyReader& body_;
    std::uint64_t limit_;
    std::uint64_t received_ = 0;
    std::shared_ptr<services::s3::streaming::FailureSlot> failure_;
};

// The body of a streamed download: the object's bytes read in the pieces the HTTP server asks
// for (each filled unless the object ends) while it writes them. Holds the transfer permit until
// it is destroyed (the reply was sent, or the client went away or read below `floor`).
class ObjectSource final : public models::body_stream::BodySource {
  public:
    ObjectSource(std::unique_ptr<clients::objects::ByteReader> reader, std::optional<Permit> permit,
                 models::body_stream::FlowFloor floor = default_transfer_floor)
        : reader_(std::move(reader)), permit_(std::move(permit)), floor_(floor) {}
    std::size_t read(char* data, std::size_t size) override;
    bool lends() const override { return reader_->lends(); }
    std::string_view lend(std::size_t size) override { return reader_->lend(size); }
    // Only a download that holds a permit is held to the floor.
    std::optional<models::body_stream::FlowFloor> floor() const override {
        if (!permit_) return std::nullopt;
        return floor_;
    }

  private:
    std::unique_ptr<clients::objects::ByteReader> reader_;
    std::optional<Permit> permit_;
    models::body_stream::FlowFloor floor_;
};

// The bucket that `host` addresses (port dropped, ASCII letters lowered), if any: "B" of
// "B.s3.localhost" or of "B.s3express-….localhost" / "B.s3express-….amazonaws.com". None when
// the bucket part is empty, holds "/" or ends in ".".
std::optional<std::string> virtual_bucket(std::string_view host);

// The path-style form of `path`: "/" + bucket + `path` when `host` addresses a bucket, else
// `path` unchanged.
std::string normalized_path(std::string_view path, const std::optional<std::string>& host);

// The first segment of a path: after its leading "/" characters, up to the next "/".
std::string_view first_segment(std::string_view path);
// The path-style path of a request through an access point of `bucket`: "/" + bucket + "/" +
// the rest, where the rest is the whole path without its leading "/" characters when the host
// named the access point (`by_host`), else what follows the first segment and its "/".
std::string access_point_path(std::string_view path, std::string_view bucket, bool by_host);

}  // namespace quoravin::routes::s3::transport
