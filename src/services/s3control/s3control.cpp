#include "services/s3control/s3control.hpp"

#include <optional>
#include <utility>

#include "services/s3control/access_points.hpp"
#include "services/s3control/grants/operations.hpp"
#include "services/s3control/grants/scope.hpp"

namespace quoravin::services::s3control {

using json = nlohmann::json;

namespace {

// The document's members around the records: {"account":"…","schema":1,"state":{…}} with the
// seven member names.
constexpr std::size_t control_document_frame = 256;

engine::LoggedState<Book>::Options control_options(const std::string& name_space) {
    engine::LoggedState<Book>::Options options;
    options.display_name = "S3 Control";
    options.name_space = name_space;
    options.document_frame = control_document_frame;
    return options;
}

}  // namespace

std::string text(const json& input, std::string_view member) {
    const auto found = input.is_object() ? input.find(member) : input.end();
    if (found == input.end() || !found->is_string() ||
        found->get_ref<const std::string&>().empty()) {
        throw AwsError("InvalidRequest", "Missing " + std::string(member), 400);
    }
    return found->get<std::string>();
}

S3Control::S3Control(std::string account, std::shared_ptr<const clock::Clock> clock,
                     std::string name_space)
    : S3Control(account, std::move(clock), std::move(name_space), Book(account)) {}

S3Control::S3Control(std::string account, std::shared_ptr<const clock::Clock> clock,
                     std::string name_space, Book book)
    : account_(std::move(account)),
      clock_(std::move(clock)),
      shelf_(book.shelf()),
      state_(clock_, std::move(book), control_options(name_space)) {}

S3Control& S3Control::with_buckets(BucketRegion buckets) {
    buckets_ = std::move(buckets);
    return *this;
}

S3Control& S3Control::with_bucket_authorization(BucketAuthorization authorization) {
    bucket_authorization_ = std::move(authorization);
    return *this;
}

S3Control& S3Control::with_ids(ids::IdSourceHandle ids) {
    ids_ = std::move(ids);
    return *this;
}

namespace grants {

void AccessGrants::install(IamHandle iam, std::shared_ptr<const IdentityDirectory> directory) {
    iam_ = std::move(iam);
    directory_ = std::move(directory);
}

std::shared_ptr<const IdentityDirectory> AccessGrants::directory() const {
    if (!directory_) throw AwsError("NotImplemented", "Identity directory is unavailable", 501);
    return directory_;
}

json AccessGrants::instance(const std::string& region) const {
    const auto state = control_.snapshot();
    const json* record = state->find(Member::grants, grants::instance_key(region));
    if (!record) throw grants::not_found("instance");
    return *record;
}

json AccessGrants::location(const std::string& region, const std::string& id) const {
    const auto state = control_.snapshot();
    const json* record = state->find(Member::grants, grants::location_key(region, id));
    if (!record) throw grants::not_found("location");
    return *record;
}

}  // namespace grants

std::string S3Control::bucket_region(const std::string& bucket) const {
    if (!buckets_) throw AwsError("NoSuchBucket", "The specified bucket does not exist", 404);
    return buckets_(bucket);
}

void S3Control::start(std::shared_ptr<clients::catalog::SnapshotStore> store,
                      std::shared_ptr<clients::catalog::ChangeLog> log) {
    state_.start(std::move(store), std::move(log));
    if (load_step_) load_step_();
}

void S3Control::start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                              std::shared_ptr<clients::catalog::ChangeLog> log,
                              std::function<void(std::exception_ptr)> finished,
                              std::chrono::milliseconds pause) {
    if (!load_step_) {
        state_.start_loading(std::move(store), std::move(log), std::move(finished), pause);
        return;
    }
    // The step runs on the loading thread once the state has loaded; requests wait for both.
    step_gate_.close();
    state_.start_loading(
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

void S3Control::stop() { state_.stop(); }

json S3Control::transact(const std::function<json(Transaction&, const Book&)>& work) {
    json result;
    std::optional<Book::Captured> captured;
    state_.commit(
        [&](Book& book, Transaction& change, std::int64_t) {
            result = work(change, book);
            // A work run again (its change was built on one a failed flush took back) captures
            // again.
            captured.reset();
            if (!change.empty()) captured = book.capture(change.state());
        },
        engine::Settle::record_or_reads);
    // Durable now, with every change staged before it: readers may see it.
    if (captured) shelf_->offer(*captured);
    return result;
}

Snapshot S3Control::snapshot() const {
    // Waits at the load's gate, and throws its failure.
    if (!state_.loaded()) state_.read([](const ControlState&, const Book&) {});
    return shelf_->published();
}

bool S3Control::account_public_flag(std::string_view name) const {
    Snapshot state;
    try {
        state = snapshot();
    } catch (const AwsError&) {
        return true;
    }
    const json* stored =
        state->find(Member::settings, std::string(access_points::account_block_key));
    const auto block =
        stored ? models::s3control::AccountPublicAccessBlock::from_json(*stored) : std::nullopt;
    return block && block->flag(name);
}

json S3Control::execute_request(const AwsRequest& request, const std::string& operation,
                                const json& input) {
    step_gate_.pass();
    const auto account = input.is_object() ? input.find("AccountId") : input.end();
    if (account == input.end() || !account->is_string() ||
        account->get_ref<const std::string&>() != account_) {
        throw AwsError("AccessDenied", "Access denied", 403);
    }
    std::optional<models::caller::Caller> caller;
    auto verified = models::caller::Caller::request(request);
    if (!verified.arn.empty() && !verified.access_key_id.empty()) caller = std::move(verified);
    return answer(*this, operation, input, request.region.name(), caller);
}

}  // namespace quoravin::services::s3control
