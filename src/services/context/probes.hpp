// The probe memo of a request: the outcomes of the reachability probes made on behalf of the
// calling thread's current request (its context's request id), so that one request probes a
// target at most once. Each thread keeps the memo of its own current request only; a memo is
// dropped as soon as the thread serves another request, and nothing is kept outside a request.
#pragma once

#include <optional>
#include <string_view>

namespace quoravin::services::context {

// The outcome of probing `target` noted earlier for the current request; none outside a
// request, or when the target was not probed for it.
std::optional<bool> probed(std::string_view target);
// Notes the outcome of probing `target` for the rest of the current request; dropped outside one.
void note_probe(std::string_view target, bool answered);

}  // namespace quoravin::services::context
