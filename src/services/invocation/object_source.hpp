// What the API Gateway S3 integrations need of object storage: the answer to a GET of an
// object, or its metadata alone. Implemented over S3 and handed over at assembly; shared between
// threads, acting with the storage service's own authority unless a role or an anonymous read is
// asked for, so callers authorize their callers first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/request.hpp"

namespace quoravin::services::invocation {

// How one object is read.
struct ObjectRead {
    // The reply of a HEAD: no body, "content-length" the stored size.
    bool metadata_only = false;
    // The role (its ARN) the read acts as: its s3:GetObject permission is decided first, and a
    // refusal is the 403 error reply. None: as `anonymous` says.
    std::optional<std::string> role;
    // Without a role: read as an unsigned request would be, allowed only by the bucket policy or
    // the ACLs (a refusal is the 403 error reply); false: the storage service's own authority.
    bool anonymous = false;
};

class ObjectSource {
  public:
    virtual ~ObjectSource() = default;
    // The reply to a GET (or with `how.metadata_only` a HEAD) of the key's current version; a
    // client error (below 500) comes back as an S3 error reply too. Throws AwsError for server
    // faults only.
    virtual AwsResponse read(std::string_view bucket, std::string_view key,
                             const ObjectRead& how) const = 0;
    // `read` of the whole object with the storage service's authority.
    AwsResponse fetch(std::string_view bucket, std::string_view key) const {
        return read(bucket, key, {});
    }
};

}  // namespace quoravin::services::invocation
