/*
 * Builds and wires the components, takes the start-up settings and runs the load of the state with
 * an optional step after it. The load step has to be set before start or start_loading, which look
 * at it when called. start runs the step on the calling thread, while start_loading runs it in the
 * engine's completion callback and keeps step_gate_ closed until it ends.
 */
#include "services/s3control/s3control.hpp"

#include <utility>

#include "services/s3control/regional/config.hpp"

namespace quoravin::services::s3control {

using json = nlohmann::json;

S3Control::S3Control(std::string account, std::shared_ptr<const clock::Clock> clock,
                     std::string name_space)
    : components_(std::move(account), std::move(clock), std::move(name_space)) {
    // The families are members declared after components_, so they exist only once this body runs.
    // Their addresses stay good because the object cannot be copied or moved.
    components_.wire({&grants_, &jobs_, &data_plane_, &mraps_, &outposts_, &object_lambda_});
}

// Members are destroyed in reverse order of declaration, so the families would go before
// components_ and its engine if the load were not ended first.
S3Control::~S3Control() { components_.engine().end_load(); }

S3Control& S3Control::with_buckets(BucketRegion buckets) {
    components_.set_buckets(std::move(buckets));
    return *this;
}

S3Control& S3Control::with_ids(ids::IdSourceHandle ids) {
    components_.set_ids(std::move(ids));
    return *this;
}

S3Control& S3Control::with_regional_provider(LocalRegionalConfig config) {
    // Checked before the move below, and a throw here leaves the earlier configuration in place.
    regional::check(config);
    components_.set_regional_config(std::make_shared<const LocalRegionalConfig>(std::move(config)));
    return *this;
}

S3Control& S3Control::with_load_step(std::function<void()> step) {
    load_step_ = std::move(step);
    return *this;
}

void S3Control::start(std::shared_ptr<clients::catalog::SnapshotStore> store,
                      std::shared_ptr<clients::catalog::ChangeLog> log) {
    components_.engine().start(std::move(store), std::move(log));
    if (load_step_) load_step_();
}

void S3Control::start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                              std::shared_ptr<clients::catalog::ChangeLog> log,
                              std::function<void(std::exception_ptr)> finished,
                              std::chrono::milliseconds pause) {
    auto& engine = components_.engine();
    // With no step the gate is left as it is, and `finished` goes straight to the engine.
    if (!load_step_) {
        engine.start_loading(std::move(store), std::move(log), std::move(finished), pause);
        return;
    }
    // The step runs on the loading thread once the state has loaded; requests wait for both.
    step_gate_.close();
    // The gate is closed before this call because the callback may run at once on another thread;
    // closing after it had opened the gate would leave requests waiting.
    engine.start_loading(
        std::move(store), std::move(log),
        [this, finished = std::move(finished)](std::exception_ptr failure) {
            // A failed load skips the step and its failure is passed on unchanged.
            if (!failure) {
                try {
                    load_step_();
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            // Opened on success and failure alike, and before `finished`, so that a callback which
            // passes the gate does not wait for itself.
            step_gate_.open(failure);
            if (finished) finished(failure);
        },
        pause);
}

void S3Control::stop() { components_.engine().stop(); }

std::shared_ptr<ControlComponents> components_of(const std::shared_ptr<S3Control>& control) {
    // Shares the ownership count of `control` but points at its member, so the whole service lives
    // as long as the result. `control` must not be null, as it is dereferenced.
    return {control, &control->components()};
}

}  // namespace quoravin::services::s3control
