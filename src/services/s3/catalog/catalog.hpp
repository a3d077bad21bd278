// Catalog: the durable home of the S3 metadata of one account: every bucket record with its
// objects, versions, uploads and parts. The S3 service reads it once at start, saves each committed
// change of one bucket through it and looks single records up in it. Implementations are shared by
// reference counting and safe to use from many threads; each operation runs whole under the
// catalog's own lock, which is always the innermost lock of the S3 service.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "models/s3/records.hpp"
#include "services/s3/records_walk.hpp"

namespace quoravin::services::s3::catalog {

using Object = models::s3::Object;
using SealedBucket = models::s3::Sealed<models::s3::Bucket>;
using s3::BucketMap;

class Catalog {
  public:
    Catalog() = default;
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;
    virtual ~Catalog() = default;

    // The account the catalog was opened for. Never fails.
    virtual const std::string& account() const = 0;
    // Every bucket with all its records. Throws AwsError (InternalFailure) naming the fault.
    virtual BucketMap load() = 0;
    // The stored record a read names: with a version id, that version (or the current object when
    // its version id, "null" when it has none, matches); without, the current object. Throws
    // "NoSuchBucket" (404) when the bucket is not stored.
    virtual std::optional<Object> object(std::string_view bucket, std::string_view key,
                                         std::optional<std::string_view> version_id) = 0;
    // Stores the change of one bucket from `before` (as stored) to `after` in one transaction; a
    // bucket is created without `before` and deleted without `after`. On failure (AwsError)
    // nothing of the change is stored.
    virtual void save(const SealedBucket* before, const SealedBucket* after) = 0;
};

}  // namespace quoravin::services::s3::catalog
