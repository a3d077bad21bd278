// ChunkReading: the aws-chunked body decoder that request authentication drives over a buffered
// streaming body (the S3 front supplies it). Shared by reference counting; implementations must
// be safe to call from many request threads at once.
#pragma once

#include <optional>
#include <string_view>

#include "models/error.hpp"
#include "services/iam/authentication/signature/chunk_signature.hpp"

namespace quoravin::services::iam::authentication {

class ChunkReading {
  public:
    virtual ~ChunkReading() = default;
    // Decodes `body` to its end, handing every chunk (and the trailer when `signed_trailers`) to
    // `chain` when there is one. False when reading failed; the cause, when one was recorded,
    // is left in `cause`.
    virtual bool read_all(std::string_view body, std::optional<signature::ChunkSignature> chain,
                          std::string_view declared_trailers, bool signed_trailers,
                          std::optional<AwsError>& cause) const = 0;
};

}  // namespace quoravin::services::iam::authentication
