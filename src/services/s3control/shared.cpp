/*
 * Holds the state that S3 Control operations share and keeps its readers apart from its writers. A
 * change goes through transact, which commits it to the logged state and then offers a captured
 * copy to the shelf; snapshot hands out the copy published there, and account_public_flag answers
 * from it.
 */
#include "services/s3control/shared.hpp"

#include <optional>
#include <utility>

#include "models/s3control/settings_records.hpp"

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

// An empty text counts as missing, and so does a value of another type: {"Name": ""} gives
// "Missing Name" with status 400.
std::string text(const json& value, std::string_view member) {
    const auto found = value.is_object() ? value.find(member) : value.end();
    if (found == value.end() || !found->is_string() ||
        found->get_ref<const std::string&>().empty()) {
        throw AwsError("InvalidRequest", "Missing " + std::string(member), 400);
    }
    return found->get<std::string>();
}

Shared::Shared(std::string account, std::shared_ptr<const clock::Clock> clock,
               std::string name_space)
    : Shared(account, std::move(clock), std::move(name_space), Book(account)) {}

// The shelf is taken from the book before the book is moved into state_. Members are initialised
// in the order of their declaration, so shelf_ and clock_ must be declared before state_.
Shared::Shared(std::string account, std::shared_ptr<const clock::Clock> clock,
               std::string name_space, Book book)
    : account_(std::move(account)),
      clock_(std::move(clock)),
      shelf_(book.shelf()),
      state_(clock_, std::move(book), control_options(name_space)) {}

std::string Shared::bucket_region(const std::string& bucket) const {
    if (!buckets_) throw AwsError("NoSuchBucket", "The specified bucket does not exist", 404);
    return buckets_(bucket);
}

json Shared::transact(const std::function<json(Transaction&, const Book&)>& work) {
    json result;
    std::optional<Book::Captured> captured;
    state_.commit(
        [&](Book& book, Transaction& change, std::int64_t) {
            result = work(change, book);
            // A work run again (its change was built on one a failed flush took back) captures
            // again.
            captured.reset();
            // Work that only read leaves the change empty, and then nothing is offered to the
            // shelf.
            if (!change.empty()) captured = book.capture(change.state());
        },
        engine::Settle::record_or_reads);
    // Durable now, with every change staged before it: readers may see it.
    if (captured) shelf_->offer(*captured);
    return result;
}

Snapshot Shared::snapshot() const {
    // Waits at the load's gate, and throws its failure.
    if (!state_.loaded()) state_.read([](const ControlState&, const Book&) {});
    return shelf_->published();
}

bool Shared::account_public_flag(std::string_view name) const {
    Snapshot state;
    try {
        state = snapshot();
    } catch (const AwsError&) {
        // A state that cannot be read counts as blocking, so a failed load never opens public
        // access.
        return true;
    }
    const json* stored =
        state->find(Member::settings, std::string(models::s3control::AccountPublicAccessBlock::key));
    const auto block =
        stored ? models::s3control::AccountPublicAccessBlock::from_json(*stored) : std::nullopt;
    // No stored block, or one that from_json cannot read, gives false.
    return block && block->flag(name);
}

}  // namespace quoravin::services::s3control
