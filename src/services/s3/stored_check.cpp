/*
 * Turns a record and its blob into one verdict, and samples such verdicts at opening to tell a
 * wrong key from damaged blobs. The expected length comes from the record's headers through
 * `physical_size`; the store then judges the blob against it. The key check walks the loaded
 * buckets and throws only when no sampled blob opened and at least one failed to authenticate.
 */
#include "services/s3/stored_check.hpp"

#include <fmt/format.h>

#include <set>

#include "models/failure.hpp"
#include "services/s3/stored_encryption/encryption.hpp"

namespace quoravin::services::s3 {

using clients::objects::BlobCheck;

BlobCheck inspect_blob(clients::objects::ObjectStore& store, const models::s3::Object& object) {
    std::uint64_t expected = 0;
    try {
        expected = encryption::physical_size(object);
    } catch (const std::exception& error) {
        return clients::objects::unreadable_blob(error);
    }
    return store.inspect(object.blob, expected);
}

void check_blob_key(clients::objects::ObjectStore& store, const BucketMap& loaded) {
    if (!store.encrypted()) return;
    std::set<std::string, std::less<>> tried;
    std::size_t unauthentic = 0;
    std::string first;  // the first blob that did not authenticate, for the operator
    bool opened = false;
    for (const auto& [name, bucket] : loaded) {
        for_each_record(*bucket, [&](const models::s3::Object& object) {
            // The size test precedes the insert, so a 17th distinct blob is neither added nor
            // opened; a blob that several records share counts once.
            if (opened || object.delete_marker || tried.size() == key_check_sample ||
                !tried.insert(object.blob).second) {
                return;
            }
            const BlobCheck found = inspect_blob(store, object);
            opened = found.fault == BlobCheck::Fault::none;
            if (found.fault == BlobCheck::Fault::unauthentic && unauthentic++ == 0) {
                first = object.blob;
            }
        });
        if (opened || tried.size() == key_check_sample) break;
    }
    // Sixteen missing blobs pass here; fifteen missing and one unauthentic throw.
    if (opened || unauthentic == 0) return;
    throw Failure(fmt::format(
        "S3 encryption key does not match the stored objects: none of the {} blobs tried opens "
        "with it ({} do not authenticate, blob {} first); restore .sse-key from the matching "
        "backup",
        tried.size(), unauthentic, first));
}

}  // namespace quoravin::services::s3
