// The probe memo of a request: the outcomes of the reachability probes made on behalf of the
// calling thread's current request, so that one request probes a target at most once. The
// request is the innermost MemoScope open on the thread, else the request id of its context.
// Each thread keeps the memo of its own current request only; a memo is dropped as soon as the
// thread serves another request, and nothing is kept outside a request.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

namespace quoravin::services::context {

// Holds one request's memo (probe outcomes and member choices, members.hpp) on the calling
// thread until the scope ends, whatever request contexts open and close inside it: the
// gateway opens one around every step of a request, since the resolution of its head and the
// audit's description run before its request context is set. A scope starts with an empty
// memo and restores the outer one when it ends; it must end on the thread that made it.
class MemoScope {
  public:
    MemoScope();
    ~MemoScope();
    MemoScope(const MemoScope&) = delete;
    MemoScope& operator=(const MemoScope&) = delete;

    struct Memo;

  private:
    std::unique_ptr<Memo> memo_;
    Memo* outer_;
};

// The outcome of probing `target` noted earlier for the current request; none outside a
// request, or when the target was not probed for it.
std::optional<bool> probed(std::string_view target);
// Notes the outcome of probing `target` for the rest of the current request; dropped outside one.
void note_probe(std::string_view target, bool answered);

}  // namespace quoravin::services::context
