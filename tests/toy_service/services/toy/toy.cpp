/*
 * Looks an operation up by name in a constant table and runs its handler inside a commit on the
 * logged state. The handlers touch the book solely through the Change that commit hands them, and
 * each table entry also carries the settle mode passed to that commit. Bad requests leave as
 * AwsError with status 400.
 */
#include "services/toy/toy.hpp"

#include "models/error.hpp"

namespace quoravin::services::toy {

namespace {

std::string text_member(const nlohmann::json& input, const char* name) {
    const auto found = input.find(name);
    // The end check comes first because an end iterator must not be dereferenced. An empty string
    // passes; a number or null does not.
    if (found == input.end() || !found->is_string()) {
        throw AwsError("ValidationException", std::string(name) + " must be a string", 400);
    }
    return found->get<std::string>();
}

nlohmann::json put_value(Book::Change& change, const nlohmann::json& input) {
    // Both members are read before put is called, so a bad one throws with nothing put. If both
    // are bad, C++ leaves open which one the error names.
    change.put(text_member(input, "Name"), text_member(input, "Value"));
    return nlohmann::json::object();
}

nlohmann::json get_value(Book::Change& change, const nlohmann::json& input) {
    const auto name = text_member(input, "Name");
    const auto found = change.state().find(name);
    if (found == change.state().end()) {
        throw AwsError("ResourceNotFoundException", "Value " + name + " does not exist", 400);
    }
    return {{"Name", name}, {"Value", found->second}};
}

// clang-format off
constexpr auto operations = models::operation_table::table<Operation>({
    {"PutValue", false, put_value, {engine::Settle::record}},
    {"GetValue", true, get_value, {engine::Settle::record_or_reads}},
});
// clang-format on

}  // namespace

const Operation* operation_named(std::string_view name) { return operations.find(name); }

Toy::Toy(std::shared_ptr<const clock::Clock> clock, std::string name_space)
    : state_(std::move(clock), Book{}, {"Toy", std::move(name_space), 2}) {}

void Toy::start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                        std::shared_ptr<clients::catalog::ChangeLog> log,
                        std::function<void(std::exception_ptr)> finished,
                        std::chrono::milliseconds pause) {
    state_.start_loading(std::move(store), std::move(log), std::move(finished), pause);
}

nlohmann::json Toy::run(std::string_view name, const nlohmann::json& input) {
    const auto* operation = operation_named(name);
    if (operation == nullptr) {
        throw AwsError("UnknownOperationException",
                       "The toy service does not serve " + std::string(name), 400);
    }
    // Without this check, an array would reach text_member, where find yields end, and be reported
    // as a missing "Name".
    if (!input.is_object()) throw AwsError("SerializationException", "Expected a JSON object", 400);
    nlohmann::json reply;
    state_.commit(
        [&](Book&, Book::Change& change, std::int64_t) {
            // The handler's result leaves the callback through the captured reply, which is
            // returned only if commit does not throw.
            reply = operation->handler(change, input);
        },
        operation->terms.settle);
    return reply;
}

}  // namespace quoravin::services::toy
