// What the API Gateway S3 integrations need of object storage: the answer to a GET of an
// object. Implemented over S3 and handed over at assembly; shared between threads, acting with
// the storage service's own authority, so callers authorize their callers first.
#pragma once

#include <string_view>

#include "models/request.hpp"

namespace quoravin::services::apigateway {

class ObjectSource {
  public:
    virtual ~ObjectSource() = default;
    // The reply to a GET of the key's current version; a client error (below 500) comes back as
    // an S3 error reply too. Throws AwsError for server faults only.
    virtual AwsResponse fetch(std::string_view bucket, std::string_view key) const = 0;
};

}  // namespace quoravin::services::apigateway
