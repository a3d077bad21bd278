/*
 * Gives the operations their way to the state and to the services they share. Changes and reads
 * both go through the engine's commit, so a reply is held until what it shows is durable, while
 * `look` and `validate_state` only take the plain read.
 */
#include "services/s3files/files.hpp"

#include <chrono>

#include "clients/catalog/os_random.hpp"
#include "services/s3files/errors.hpp"

namespace quoravin::services::s3files {

// `account` and `clock` are copied into their members because `state_` takes the originals by
// move.
Files::Files(std::string account, std::shared_ptr<const BackingObjects> s3,
             std::shared_ptr<const clock::Clock> clock, std::shared_ptr<const ids::IdSource> ids,
             std::string name_space)
    : account_(account),
      s3_(std::move(s3)),
      clock_(clock),
      ids_(std::move(ids)),
      state_(
          std::move(clock), Book(std::move(account)),
          {.display_name = "S3 Files", .name_space = std::move(name_space), .document_frame = 64}) {
    if (!clients::catalog::os_random(handle_secret_)) {
        throw AwsError::internal("Cannot draw the NFS handle secret");
    }
}

std::int64_t Files::now_seconds() const {
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch()).count());
}

nlohmann::json Files::transact(const std::function<nlohmann::json(Change& change)>& change) {
    nlohmann::json result;
    state_.commit(
        [&](Book& book, Change& working, std::int64_t) {
            result = change(working);
            // A change that writes nothing is not measured, so it still passes when the catalog is
            // full. A size equal to the quota is accepted. Throwing here abandons the change.
            if (!working.empty() && book.length_with(working.state(), working) > catalog_quota) {
                throw book.over_limit();
            }
            if (!working.empty() && book.past_share(working.state(), working)) {
                throw book.over_share(working);
            }
        },
        engine::Settle::record_or_reads);
    return result;
}

nlohmann::json Files::read(const std::function<nlohmann::json(const FilesState& state)>& reading) {
    nlohmann::json result;
    // Through the engine's commit, writing nothing: the reply waits until what it shows is durable.
    state_.commit([&](Book&, Change& working, std::int64_t) { result = reading(working.state()); },
                  engine::Settle::record_or_reads);
    return result;
}

void Files::require(std::string_view role, std::string_view action,
                    std::string_view resource) const {
    // Without an authorizer the answer is a refusal, never a silent permission.
    if (!authorizer_) throw unsupported("NFS authorization provider unavailable");
    authorizer_->require(role, action, resource);
}

void Files::validate_state() {
    state_.read([&](const FilesState& state, const Book& book) {
        s3files::validate_state(state, book.account());
    });
}

void Files::look(const std::function<void(const FilesState& state)>& looking) {
    state_.read([&](const FilesState& state, const Book&) { looking(state); });
}

// The constructor takes a null service, so its absence is reported on first use.
const BackingObjects& Files::s3() const {
    if (!s3_) throw AwsError::internal("S3 Files has no S3 service");
    return *s3_;
}

}  // namespace quoravin::services::s3files
