/*
 * Forwards the service's calls to the `S3State` it owns. The factories build a state and wrap it,
 * the builder steps change that state in place and hand the same service back, and loading and
 * checking run in the state itself.
 */
#include "services/s3/s3.hpp"

#include "services/s3/state.hpp"

namespace quoravin::services::s3 {

// The state must be in place before `share_parts` uses it, which the initializer list ensures.
S3::S3(std::unique_ptr<S3State> state) : state_(std::move(state)) { share_parts(*state_); }

S3::~S3() = default;

std::unique_ptr<S3> S3::persistent(std::shared_ptr<clients::objects::ObjectStore> blob_store,
                                   std::shared_ptr<catalog::Catalog> catalog,
                                   std::shared_ptr<const ids::IdSource> ids,
                                   std::shared_ptr<const clock::Clock> clock) {
    // The constructor is private, so `std::make_unique` could not call it.
    return std::unique_ptr<S3>(new S3(S3State::persistent(std::move(blob_store), std::move(catalog),
                                                          std::move(ids), std::move(clock))));
}

std::unique_ptr<S3> S3::unloaded(std::shared_ptr<clients::objects::ObjectStore> blob_store,
                                 std::shared_ptr<catalog::Catalog> catalog,
                                 std::shared_ptr<const ids::IdSource> ids,
                                 std::shared_ptr<const clock::Clock> clock) {
    return std::unique_ptr<S3>(new S3(S3State::unloaded(std::move(blob_store), std::move(catalog),
                                                        std::move(ids), std::move(clock))));
}

void S3::start_loading(std::function<void(std::exception_ptr)> finished,
                       std::chrono::milliseconds pause, std::chrono::milliseconds check_pause) {
    state_->start_loading(std::move(finished), pause, check_pause);
}

std::unique_ptr<S3> S3::with_region_link(std::unique_ptr<S3> s3,
                                         std::shared_ptr<partitions::link::RegionLink> link) {
    // `s3` must not be null; the caller gives up ownership and gets the same object back.
    s3->state_->install_region_link(std::move(link));
    return s3;
}

std::unique_ptr<S3> S3::with_limits(std::unique_ptr<S3> s3, models::config::S3Limits limits) {
    // When this throws, `s3` is destroyed with the call, so no service with refused limits
    // remains.
    s3->state_->install_limits(limits);
    return s3;
}

CheckReport S3::check_stored(std::stop_token stop) { return state_->check_stored(std::move(stop)); }

void S3::start_check(std::chrono::milliseconds pause) { state_->start_check(pause); }

}  // namespace quoravin::services::s3
