// The handlers of the 21 S3 Vectors operations (operations.cpp), one per input struct
// (requests.hpp). `VectorStore::execute` runs the one of a call's input: a read's on the catalog
// as the lock showed it, after the lock; a change's on the live catalog under it. Pure functions
// of their arguments; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "services/s3vectors/book.hpp"
#include "services/s3vectors/requests.hpp"

namespace quoravin::services::s3vectors {

class VectorStore;

// One operation as its handler sees it besides its input: the store, the operation's name, the
// request's region, the time of the call (whole milliseconds since the epoch, in seconds, read
// once) and the principal the records the call writes name (principal_of the verified caller's
// ARN).
struct Call {
    const VectorStore& store;
    std::string_view operation;
    const std::string& region;
    double now;
    std::string_view owner = {};
};

// A handler answers the reply from `catalog`; a mutating one writes through `change` (null for a
// read), whose state is `catalog`.
nlohmann::json handle(const Call& call, const CreateVectorBucket& input,
                      const VectorCatalog& catalog, Change* change);
nlohmann::json handle(const Call& call, const GetVectorBucket& input, const VectorCatalog& catalog,
                      Change* change);
nlohmann::json handle(const Call& call, const ListVectorBuckets& input,
                      const VectorCatalog& catalog, Change* change);
nlohmann::json handle(const Call& call, const DeleteVectorBucket& input,
                      const VectorCatalog& catalog, Change* change);
nlohmann::json handle(const Call& call, const PutVectorBucketPolicy& input,
                      const VectorCatalog& catalog, Change* change);
nlohmann::json handle(const Call& call, const GetVectorBucketPolicy& input,
                      const VectorCatalog& catalog, Change* change);
nlohmann::json handle(const Call& call, const DeleteVectorBucketPolicy& input,
                      const VectorCatalog& catalog, Change* change);
nlohmann::json handle(const Call& call, const PutVectorBucketDefaultIndexMode& input,
                      const VectorCatalog& catalog, Change* change);
nlohmann::json handle(const Call& call, const CreateIndex& input, const VectorCatalog& catalog,
                      Change* change);
nlohmann::json handle(const Call& call, const GetIndex& input, const VectorCatalog& catalog,
                      Change* change);
nlohmann::json handle(const Call& call, const ListIndexes& input, const VectorCatalog& catalog,
                      Change* change);
nlohmann::json handle(const Call& call, const DeleteIndex& input, const VectorCatalog& catalog,
                      Change* change);
nlohmann::json handle(const Call& call, const UpdateIndexMode& input, const VectorCatalog& catalog,
                      Change* change);
nlohmann::json handle(const Call& call, const TagResource& input, const VectorCatalog& catalog,
                      Change* change);
nlohmann::json handle(const Call& call, const UntagResource& input, const VectorCatalog& catalog,
                      Change* change);
nlohmann::json handle(const Call& call, const ListTagsForResource& input,
                      const VectorCatalog& catalog, Change* change);
nlohmann::json handle(const Call& call, const PutVectors& input, const VectorCatalog& catalog,
                      Change* change);
nlohmann::json handle(const Call& call, const GetVectors& input, const VectorCatalog& catalog,
                      Change* change);
nlohmann::json handle(const Call& call, const DeleteVectors& input, const VectorCatalog& catalog,
                      Change* change);
nlohmann::json handle(const Call& call, const ListVectors& input, const VectorCatalog& catalog,
                      Change* change);
nlohmann::json handle(const Call& call, const QueryVectors& input, const VectorCatalog& catalog,
                      Change* change);

}  // namespace quoravin::services::s3vectors
