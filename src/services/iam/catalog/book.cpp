/*
 * Wraps an IAM state in its stored document, reads it back, and replays change records onto it.
 * Loading goes from the outside in: schema and account are checked before the state is parsed, so
 * a document of another account is answered as a mismatch and not as corrupt. Unreadable content
 * ends in one fixed error without its cause, while a failing change step goes through a wrapper
 * that lets AwsErrors pass.
 */
#include "services/iam/catalog/book.hpp"

#include <exception>

#include "services/iam/catalog/changes.hpp"
#include "services/iam/catalog/principal_index.hpp"

namespace quoravin::services::iam::catalog {

namespace {

using nlohmann::json;

AwsError mismatch() {
    return AwsError("InternalFailure", "IAM catalog schema or account does not match", 500);
}

AwsError corrupt() { return AwsError("InternalFailure", "IAM catalog is corrupt", 500); }

bool is_schema_one(const json& document) {
    const auto schema = document.find("schema");
    // 1.0 and "1" are other formats: only the integer 1 qualifies.
    return schema != document.end() && schema->is_number_integer() && *schema == 1;
}

}  // namespace

std::string Change::record_text() const {
    std::string record;
    guarded([&] { record = change_record(replaced_.before, state_); });
    return record;
}

json stored_document(const std::string& account, const IamState& state) {
    return json{{"account", account}, {"schema", 1}, {"state", to_json_value(state)}};
}

AwsError Book::over_limit() const { return AwsError::internal("Catalog exceeds storage limit"); }

json Book::document(const State& state) const { return stored_document(account_, state); }

IamState Book::load(const json& document) const {
    if (!document.is_object() || !is_schema_one(document)) throw mismatch();
    const auto account = document.find("account");
    if (account == document.end() || !account->is_string() ||
        account->get_ref<const std::string&>() != account_) {
        throw mismatch();
    }
    // A missing state under a matching schema and account is damage, not a foreign document, hence
    // the other error.
    const auto stored_state = document.find("state");
    if (stored_state == document.end()) throw corrupt();
    try {
        return state_from_json(*stored_state);
    } catch (const std::exception&) {
        throw corrupt();
    }
}

// Only UnreadableRecord is translated here; any other exception leaves with its own type.
void Book::replay_text(State& state, std::string_view record) {
    try {
        apply_change_record(state, record);
    } catch (const models::iam::UnreadableRecord&) {
        throw corrupt();
    }
}

AwsError Book::invalid(const std::string&) { return corrupt(); }

// The state is taken by value, so the index is set on this copy and the caller's object keeps its
// own.
std::shared_ptr<const IamState> with_index(IamState state, const IamState* previous) {
    state.index = evaluation::principal::PrincipalIndex::build(state, previous);
    return std::make_shared<const IamState>(std::move(state));
}

void guarded(const std::function<void()>& step) {
    try {
        // The AwsError handler must stay ahead of the catch-all, or service errors such as a 409
        // would become 500.
        step();
    } catch (const AwsError&) {
        throw;
    } catch (...) {
        throw AwsError("InternalFailure", "IAM catalog lock failed", 500);
    }
}

}  // namespace quoravin::services::iam::catalog
