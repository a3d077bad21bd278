// The aws-chunked body of SigV4 streaming uploads, decoded as it is read: `ChunkReader` sits over
// another byte reader and hands out the payload while it checks the chunk framing, the chain of
// chunk signatures, the trailing headers, their checksums and the trailer signature. A reader
// belongs to one thread; only its failure slot is shared, with the reader's creator.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/objects/object_store.hpp"
#include "models/chunk_signature.hpp"
#include "services/iam/authentication/chunk_reading.hpp"
#include "services/s3/checksum.hpp"
#include "services/s3/streaming.hpp"

namespace quoravin::routes::s3::chunks {

using clients::objects::ByteReader;
using models::chunk_signature::ChunkSignature;
using services::s3::streaming::FailureSlot;

// Longest framing line (size line, trailer line, end line) with its CR LF.
inline constexpr std::size_t max_framing_line = 8192;
// Most trailers one body may carry.
inline constexpr std::size_t max_trailers = 16;

class ChunkReader final : public ByteReader {
  public:
    // `source` must outlive the reader. Without `signature` the stream is unsigned (no chunk
    // extensions allowed). `declared_trailers` is the "x-amz-trailer" header (empty when
    // absent); `trailer_signed` asks for an "x-amz-trailer-signature".
    ChunkReader(ByteReader& source, std::optional<ChunkSignature> signature,
                std::string_view declared_trailers, bool trailer_signed,
                std::shared_ptr<FailureSlot> failure);
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    // Decoded payload bytes; 0 once the end line was read and the body was seen to end. A
    // failure throws ReadFailure and leaves the S3 error in the failure slot ("IncompleteBody"
    // "Invalid aws-chunked framing" unless a more precise one was recorded). A chunk's bytes
    // are handed out before its signature is checked at its end: after a failure the whole
    // body counts as failed.
    std::size_t read(char* buffer, std::size_t size) override;

  private:
    std::size_t read_inner(char* buffer, std::size_t size);
    // Refills the read buffer; the count read (0 at the end of the source).
    std::size_t fill();
    std::string framing_line();
    void size_line();
    void end_chunk();
    void end_of_body();
    void feed(const char* bytes, std::size_t size);
    [[noreturn]] void fail(AwsError error);

    std::vector<std::string> declared_trailers_;
    std::optional<ChunkSignature> signature_;
    std::optional<std::string> pending_signature_;
    ByteReader& source_;
    std::vector<char> buffer_;
    std::size_t buffer_start_ = 0;
    std::size_t buffer_end_ = 0;
    std::shared_ptr<FailureSlot> failure_;
    std::uint64_t remaining_ = 0;
    // Only what a check reads is computed: the chunk hash for signed streams, the payload
    // checksums for the trailers that are declared.
    std::optional<services::s3::checksum::RunningDigest> chunk_hash_;
    std::optional<services::s3::checksum::RunningDigest> payload_hash_;
    std::optional<std::uint32_t> crc32_;
    std::optional<std::uint64_t> crc64nvme_;
    bool finished_ = false;
    bool trailer_signed_;
};

// The ChunkReading that request authentication runs over a buffered aws-chunked body: the body
// is read to its end through a ChunkReader, only to verify its signatures and trailers.
class ChunkDecoding final : public services::iam::authentication::ChunkReading {
  public:
    bool read_all(std::string_view body, std::optional<ChunkSignature> chain,
                  std::string_view declared_trailers, bool signed_trailers,
                  std::optional<AwsError>& cause) const override;
};

}  // namespace quoravin::routes::s3::chunks
