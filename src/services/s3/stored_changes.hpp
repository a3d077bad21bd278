// StoredChanges: what a component of the S3 service asks of the state the components share to
// change stored versions and their blobs, beyond a bucket's change (bucket_changes.hpp): a key's
// gate, the reservation of a new blob, the commit of a change that holds one, the purge of the
// blobs a change dropped, and work run beside the caller. The state (`S3State`, state.hpp)
// implements it and hands it to the components that write or drop blobs when it builds them, so
// that they include this header, not the state's. Safe from any thread, as the state is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "models/s3/records.hpp"
#include "services/s3/bucket_changes.hpp"
#include "services/s3/gates.hpp"
#include "services/s3/quota/reservation.hpp"

namespace quoravin::services::s3 {

class S3Components;

class StoredChanges : public BucketChanges {
  public:
    // The gate of one object key of a bucket, held outside the bucket's gate.
    virtual std::shared_ptr<Gate> key_gate(std::string_view bucket, std::string_view key) = 0;
    // Reserves the storage estimate of a blob of `size` plain bytes, which the caller is about to
    // write. Throws the quota error (507) when it does not fit.
    virtual Reservation reserve_blob(std::string blob, std::uint64_t size) = 0;
    // The commit of a writer that holds `reservation` for the new blob `working` refers to, under
    // the bucket gate from before it read `read`: the reservation ends committed and the blobs the
    // change drops are purged; a failed save keeps it, any other failure discards it with its blob.
    virtual void commit_reserved(const models::s3::BucketPtr& read,
                                 const models::s3::Bucket& working, Reservation reservation) = 0;
    // After a successful commit: purges every blob the old record referred to and the new one
    // does not, in byte order. Called under the bucket gate. Never fails.
    virtual void purge_removed(const models::s3::Bucket& old_value,
                               const models::s3::Bucket& new_value) = 0;
    // Runs `work` with the components on the delivery runner, the state kept until it ran; at
    // once on this thread when the state has none. Never fails.
    virtual void run_beside(std::function<void(S3Components&)> work) = 0;

  protected:
    ~StoredChanges() = default;
};

}  // namespace quoravin::services::s3
