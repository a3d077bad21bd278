#include "services/context/probes.hpp"

#include <map>
#include <string>

#include "services/context/context.hpp"

namespace quoravin::services::context {

namespace {

struct ProbeMemo {
    std::string request_id;
    std::map<std::string, bool, std::less<>> outcomes;
};

thread_local ProbeMemo probe_memo;

// The memo of the current request (emptied when the thread has moved on to another one); null
// outside a request.
ProbeMemo* current_memo() {
    auto request_id = context().request_id;
    if (request_id.empty()) return nullptr;
    if (probe_memo.request_id != request_id) {
        probe_memo.request_id = std::move(request_id);
        probe_memo.outcomes.clear();
    }
    return &probe_memo;
}

}  // namespace

std::optional<bool> probed(std::string_view target) {
    const auto* memo = current_memo();
    if (memo == nullptr) return std::nullopt;
    const auto found = memo->outcomes.find(target);
    if (found == memo->outcomes.end()) return std::nullopt;
    return found->second;
}

void note_probe(std::string_view target, bool answered) {
    if (auto* memo = current_memo()) memo->outcomes.insert_or_assign(std::string(target), answered);
}

}  // namespace quoravin::services::context
