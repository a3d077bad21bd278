// The load of the catalog after the server answers: an `unloaded` object takes calls at once and
// holds them at its gate until the catalog is read, so that the start does not grow with what
// is stored.
#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/reports/report_worker.hpp"
#include "services/s3/reports/reports.hpp"
#include "services/s3/state.hpp"

namespace quoravin::services::s3 {

std::unique_ptr<S3State> S3State::unloaded(
    std::shared_ptr<clients::objects::ObjectStore> blob_store,
    std::shared_ptr<catalog::Catalog> catalog, std::shared_ptr<const ids::IdSource> ids,
    std::shared_ptr<const clock::Clock> clock) {
    quota::Totals totals = quota::Totals::walk({}, blob_store->encrypted(), {});
    std::string account = catalog->account();
    std::unique_ptr<S3State> s3(new S3State(std::move(account), std::move(blob_store),
                                            std::move(catalog), std::move(ids), std::move(clock),
                                            {}, std::move(totals)));
    s3->loading_.close();
    return s3;
}

void S3State::load_catalog() {
    BucketMap loaded = read_catalog(*blob_store_, *catalog_);
    quota::Totals totals = quota::Totals::walk(loaded, blob_store_->encrypted(), blob_size());
    // The delivery worker visits the buckets whose intents survived the restart.
    for (const auto& [name, bucket] : loaded) {
        if (!bucket->intents.empty()) backlog_.note(name);
        report_worker_->note_report_bucket(name, nullptr, bucket.get());
    }
    archive_->file_indexes(loaded);
    const std::uint64_t quarantined = blob_store_->quarantined_bytes();
    {
        std::lock_guard lock(opened_mutex_);
        opened_ = loaded;
    }
    std::lock_guard lock(state_mutex_);
    published_.store(published_of(loaded));
    state_ = std::move(loaded);
    totals_ = std::move(totals);
    validate_publication(quarantined, nullptr);
}

void S3State::start_loading(std::function<void(std::exception_ptr)> finished,
                            std::chrono::milliseconds pause,
                            std::chrono::milliseconds check_pause) {
    checker_ = std::jthread(
        [this, finished = std::move(finished), pause, check_pause](std::stop_token stop) {
            std::stop_callback abandon(stop, [this] { loading_.abandon(); });
            if (loading_.load(
                    pause, [this] { load_catalog(); }, finished))
                run_check(stop, check_pause);
        });
}

}  // namespace quoravin::services::s3
