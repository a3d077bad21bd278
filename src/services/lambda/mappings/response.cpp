/*
 * Reduces an invocation result to one verdict by ruling out cases in turn: an invocation error, a
 * function error, an answer with nothing to report, a malformed answer, and last a list of failed
 * records. Several failed records collapse into one index, the earliest, because a stream is
 * retried from a point onward. The batch passed in must be the one that was sent, as the index
 * refers to it.
 */
#include "services/lambda/mappings/response.hpp"

#include <limits>
#include <string_view>
#include <unordered_map>

namespace quoravin::services::lambda::mappings::response {

namespace {

using nlohmann::json;

// Status 200 goes with failures where the function did run; an invocation error passes its own
// status.
Verdict failed(std::optional<std::string> text, std::uint16_t status) {
    Verdict out;
    out.kind = Verdict::Kind::Failed;
    out.function_error = std::move(text);
    out.status = status;
    return out;
}

// A state of another type, or a payload that is no object, leaves the default {} in place.
Verdict success(const json& payload) {
    Verdict out;
    if (payload.is_object()) {
        const auto found = payload.find("state");
        if (found != payload.end() && found->is_object()) out.state = *found;
    }
    return out;
}

}  // namespace

Verdict verdict(const queues::Invoked& result, bool report_item_failures,
                const lane::Records& records) {
    if (const auto* error = std::get_if<AwsError>(&result)) {
        return failed(std::nullopt, error->status);
    }
    const auto& outcome = std::get<invocation::FunctionOutcome>(result);
    if (std::holds_alternative<invocation::FunctionError>(outcome)) return failed("Unhandled", 200);
    const auto& payload = std::get<invocation::Returned>(outcome).payload;
    // With reporting off even a plain string counts as success.
    if (!report_item_failures || payload.is_null()) return success(payload);
    if (!payload.is_object()) return failed(std::nullopt, 200);
    const auto found = payload.find("batchItemFailures");
    if (found == payload.end() || found->is_null()) return success(payload);
    if (!found->is_array()) return failed(std::nullopt, 200);
    if (found->empty()) return success(payload);
    // Identifiers are looked up, so that a long answer costs no walk of the batch per item.
    std::unordered_map<std::string_view, std::size_t> indexes;
    // The keys view text held by the records, which outlive the map. On a repeated sequence number
    // emplace keeps the first, lowest index.
    for (std::size_t i = 0; i < records.size(); ++i) indexes.emplace(records[i]->sequence_number, i);
    auto first = std::numeric_limits<std::size_t>::max();
    for (const auto& item : *found) {
        const json* identifier = nullptr;
        if (item.is_object()) {
            const auto named = item.find("itemIdentifier");
            if (named != item.end()) identifier = &*named;
        }
        if (!identifier || !identifier->is_string() ||
            identifier->get_ref<const std::string&>().empty()) {
            return failed(std::nullopt, 200);
        }
        const auto& text = identifier->get_ref<const std::string&>();
        const auto index = indexes.find(text);
        // A single unknown identifier fails the whole batch, even after valid ones.
        if (index == indexes.end()) return failed(std::nullopt, 200);
        // Items naming the third and then the second record give 2, then 1. The starting maximum
        // never survives, since an empty list returned earlier.
        first = std::min(first, index->second);
    }
    Verdict out;
    out.kind = Verdict::Kind::Partial;
    out.index = first;
    return out;
}

}  // namespace quoravin::services::lambda::mappings::response
