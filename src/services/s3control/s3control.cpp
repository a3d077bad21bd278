#include "services/s3control/s3control.hpp"

#include <optional>
#include <utility>

#include "models/caller.hpp"
#include "services/s3control/batch/worker.hpp"
#include "services/s3control/members.hpp"
#include "services/s3control/regional/config.hpp"
#include "services/s3control/table.hpp"

namespace quoravin::services::s3control {

using json = nlohmann::json;

S3Control::S3Control(std::string account, std::shared_ptr<const clock::Clock> clock,
                     std::string name_space)
    : components_(std::move(account), std::move(clock), std::move(name_space)) {
    components_.wire({&grants_, &jobs_, &data_plane_, &mraps_, &outposts_, &object_lambda_});
    components_.set_operations({operation_named, outposts_operation_named});
}

S3Control::~S3Control() { components_.engine().end_load(); }

S3Control& S3Control::with_buckets(BucketRegion buckets) {
    components_.set_buckets(std::move(buckets));
    return *this;
}

S3Control& S3Control::with_bucket_authorization(BucketAuthorization authorization) {
    components_.set_bucket_authorization(std::move(authorization));
    return *this;
}

S3Control& S3Control::with_ids(ids::IdSourceHandle ids) {
    components_.set_ids(std::move(ids));
    return *this;
}

S3Control& S3Control::with_regional_provider(LocalRegionalConfig config) {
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
    if (!load_step_) {
        engine.start_loading(std::move(store), std::move(log), std::move(finished), pause);
        return;
    }
    // The step runs on the loading thread once the state has loaded; requests wait for both.
    step_gate_.close();
    engine.start_loading(
        std::move(store), std::move(log),
        [this, finished = std::move(finished)](std::exception_ptr failure) {
            if (!failure) {
                try {
                    load_step_();
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            step_gate_.open(failure);
            if (finished) finished(failure);
        },
        pause);
}

void S3Control::stop() { components_.engine().stop(); }

json S3Control::execute_request(const AwsRequest& request, const std::string& operation,
                                const json& input) {
    step_gate_.pass();
    const json* account = members_of(input).find("AccountId");
    if (account == nullptr || !account->is_string() ||
        account->get_ref<const std::string&>() != components_.account()) {
        throw AwsError("AccessDenied", "Access denied", 403);
    }
    std::optional<models::caller::Caller> caller;
    auto verified = models::caller::Caller::request(request);
    if (!verified.arn.empty() && !verified.access_key_id.empty()) caller = std::move(verified);
    return answer(components_, operation, input, request.region.name(), caller);
}

void S3Control::start_worker(const std::shared_ptr<S3Control>& control,
                             std::shared_ptr<const loops::Pace> pace,
                             std::shared_ptr<background::Background> runner) {
    batch::start_worker(components_of(control), std::move(pace), std::move(runner));
}

std::shared_ptr<ControlComponents> components_of(const std::shared_ptr<S3Control>& control) {
    return {control, &control->components()};
}

}  // namespace quoravin::services::s3control
