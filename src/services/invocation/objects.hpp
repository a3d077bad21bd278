// What the invoking services (function code packages, table imports and exports, failure
// destinations) need of object storage: read an object, list keys, write an object. Implemented
// over S3 and handed over at assembly; implementations are shared between threads and act with
// the storage service's own authority, so callers authorize their callers first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quoravin::services::invocation {

class ObjectReader {
  public:
    virtual ~ObjectReader() = default;
    // The body of the key's current version. Throws the storage service's AwsError.
    virtual std::string get(std::string_view bucket, std::string_view key) const = 0;
    // The keys of the bucket that begin with `prefix`, in byte order. Throws AwsError.
    virtual std::vector<std::string> keys(std::string_view bucket,
                                          std::string_view prefix) const = 0;
};

class ObjectWriter {
  public:
    virtual ~ObjectWriter() = default;
    // Stores `body` as a new version of the key. Throws AwsError.
    virtual void put(std::string_view bucket, std::string_view key, std::string body) const = 0;
};

}  // namespace quoravin::services::invocation
