#include "services/context/probes.hpp"

#include <map>
#include <string>

#include "services/context/context.hpp"
#include "services/context/members.hpp"

namespace quoravin::services::context {

struct MemoScope::Memo {
    std::string request_id;
    std::map<std::string, bool, std::less<>> outcomes;
    std::map<std::string, models::s3control::AccessPointResolution, std::less<>> members;
};

namespace {

using ProbeMemo = MemoScope::Memo;

thread_local ProbeMemo probe_memo;
thread_local ProbeMemo* scoped_memo = nullptr;

// The memo of the current request (probe outcomes and member choices): the innermost scope's,
// else the one of the context's request (emptied when the thread has moved on to another
// one); null outside a request.
ProbeMemo* current_memo() {
    if (scoped_memo != nullptr) return scoped_memo;
    auto request_id = context().request_id;
    if (request_id.empty()) return nullptr;
    if (probe_memo.request_id != request_id) {
        probe_memo.request_id = std::move(request_id);
        probe_memo.outcomes.clear();
        probe_memo.members.clear();
    }
    return &probe_memo;
}

}  // namespace

MemoScope::MemoScope() : memo_(std::make_unique<Memo>()), outer_(scoped_memo) {
    scoped_memo = memo_.get();
}

MemoScope::~MemoScope() { scoped_memo = outer_; }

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

std::optional<models::s3control::AccessPointResolution> chosen_member(std::string_view reference) {
    const auto* memo = current_memo();
    if (memo == nullptr) return std::nullopt;
    const auto found = memo->members.find(reference);
    if (found == memo->members.end()) return std::nullopt;
    return found->second;
}

void note_member(std::string_view reference,
                 const models::s3control::AccessPointResolution& resolution) {
    if (auto* memo = current_memo())
        memo->members.insert_or_assign(std::string(reference), resolution);
}

}  // namespace quoravin::services::context
