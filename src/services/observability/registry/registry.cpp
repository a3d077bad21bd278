/*
 * Keeps the process-wide table of service classifications and answers questions about services
 * from it. The table is installed once; lookups then find a service's classification, and through
 * it its inventory table or its path functions. Lookups take no lock, so installation must be
 * finished before other threads start asking. Separately, it summarises the reply of a batch call
 * into outcomes per entry.
 */
#include "services/observability/registry/registry.hpp"

#include <algorithm>
#include <mutex>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "services/observability/registry/inventory.hpp"

namespace quoravin::services::observability::registry {

namespace {

// The installed classifications; written once before the first request.
std::vector<Entry>& entries() {
    static std::vector<Entry> installed;
    return installed;
}

std::once_flag installing;

// The identifier names of every installed classification, each once; made with the table.
std::vector<std::string>& allowlist() {
    static std::vector<std::string> names;
    return names;
}

}  // namespace

// A body that does not parse becomes JSON null instead of an exception, so callers test the type
// they need before reading members.
nlohmann::json json_body(const Body& body) {
    try {
        return models::json::parse(body.view());
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Accepts 1 to 512 characters from a fixed ASCII set. Blanks, quotes, control characters and
// non-ASCII bytes are refused, and the explicit ranges keep the result independent of the locale.
bool acceptable_identifier(std::string_view value) {
    if (value.empty() || value.size() > 512) return false;
    return std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '/' || c == ':' || c == '@' || c == '_';
    });
}

void install(std::vector<Entry> table) {
    // Only the first completed call has an effect; a later table is ignored. Names are gathered
    // after the move, from the stored entries, and keep the order in which they first appear.
    std::call_once(installing, [&table] {
        entries() = std::move(table);
        for (const auto& entry : entries()) {
            for (const auto& name : entry.classification.identifier_names) {
                auto& names = allowlist();
                if (std::find(names.begin(), names.end(), name) == names.end()) {
                    names.push_back(name);
                }
            }
        }
    });
}

const std::vector<Entry>& installed() { return entries(); }

// The pointer leads into the installed table and stays valid because the table does not change
// after installation.
const models::audit::Classification* classification(std::string_view service) {
    for (const auto& entry : entries()) {
        if (entry.name == service) return &entry.classification;
    }
    // Other names are tried in a second pass, so an entry's own name wins even over an earlier
    // entry that lists the same name in also.
    for (const auto& entry : entries()) {
        const auto& also = entry.classification.also;
        if (std::find(also.begin(), also.end(), service) != also.end()) {
            return &entry.classification;
        }
    }
    return nullptr;
}

const std::vector<std::string>& identifier_names() { return allowlist(); }

bool audited(std::string_view service) {
    for (const auto& entry : entries()) {
        if (entry.name == service) return entry.audited;
    }
    // A service without an entry of its own counts as audited, so an unknown name is not silently
    // left out.
    return true;
}

namespace {

// The inventory's table of `service`, or null.
const nlohmann::json* table_of(std::string_view service) {
    const auto* rules = classification(service);
    const auto& inventory = inventory::document();
    // A classification may name another service's table; otherwise the service's own name is the
    // key. A member that is not an object counts as no table.
    const auto table = inventory.find(rules && !rules->inventory.empty() ? rules->inventory
                                                                         : std::string(service));
    return table != inventory.end() && table->is_object() ? &*table : nullptr;
}

}  // namespace

bool inventoried(std::string_view service) { return table_of(service) != nullptr; }

bool lists(std::string_view service, std::string_view operation) {
    const auto* table = table_of(service);
    return table && table->contains(operation);
}

std::optional<Operation> path_operation(std::string_view service, std::string_view method,
                                        std::string_view path) {
    const auto* rules = classification(service);
    // An entry may leave this function unset, and calling an empty one would fail; both cases read
    // as no operation.
    if (!rules || !rules->path_operation) return std::nullopt;
    return rules->path_operation(method, path);
}

std::optional<std::pair<std::string_view, std::string>> path_identifier(std::string_view service,
                                                                        std::string_view path) {
    const auto* rules = classification(service);
    if (!rules || !rules->path_identifier) return std::nullopt;
    return rules->path_identifier(path);
}

nlohmann::json batch_outcomes(const AwsResponse& response) {
    // Only a reply that can hold a count is read, and only within the bound.
    const auto text = response.body.view();
    if (text.size() > response_parse_limit) return nullptr;
    // A cheap text search spares most replies the parse. The quotes belong to the needle, so
    // "Failed" does not match inside "FailedEntryCount". A hit may still be nested deeper, which
    // is why the members are looked up again after parsing.
    if (text.find("\"FailedEntryCount\"") == std::string_view::npos &&
        text.find("\"failedEntryCount\"") == std::string_view::npos &&
        text.find("\"Failed\"") == std::string_view::npos) {
        return nullptr;
    }
    const auto body = json_body(response.body);
    if (!body.is_object()) return nullptr;

    const models::aws::json_members::Members given(body, audit_rules);
    // A count is a non-negative integer; one of another type counts nothing.
    std::optional<std::uint64_t> failed = given.unsigned_integer("FailedEntryCount");
    if (given.find("FailedEntryCount") == nullptr) {
        failed = given.unsigned_integer("failedEntryCount");
    }
    const auto* failed_list = given.list("Failed");
    // Without a usable count the length of the Failed list stands in: two Successful and one
    // Failed give failedEntries 1 and partialFailure true.
    if (!failed && failed_list != nullptr) {
        failed = failed_list->size();
    }
    if (!failed) return nullptr;

    // Limits the entries taken from each list, not the reported count, so failedEntries can exceed
    // the number of failures listed.
    constexpr std::size_t cap = 1000;
    auto entries = nlohmann::json::array();
    const auto* listed = given.find("Entries");
    if (listed == nullptr) listed = given.find("FailedEntries");
    if (listed != nullptr && listed->is_array()) {
        for (std::size_t i = 0; i < std::min(listed->size(), cap); ++i) {
            const auto& element = (*listed)[i];
            const bool error = element.is_object() &&
                               (element.contains("ErrorCode") || element.contains("errorCode"));
            entries.push_back({{"index", i}, {"outcome", error ? "failure" : "success"}});
        }
    }
    for (auto [name, outcome] : {std::pair{"Successful", "success"}, {"Failed", "failure"}}) {
        const auto* list = given.list(name);
        if (list == nullptr) continue;
        for (std::size_t i = 0; i < std::min(list->size(), cap); ++i) {
            // The index is the position within its own list and starts again at 0 for Failed, so
            // it does not give the entry's place in the request.
            entries.push_back({{"index", i}, {"outcome", outcome}});
        }
    }
    return {{"entries", std::move(entries)},
            {"failedEntries", *failed},
            {"partialFailure", *failed != 0}};
}

}  // namespace quoravin::services::observability::registry
