// Book: what SNS tells the logged-state engine about its state — the document's form, the replay
// of a log record and the bytes each topic, subscription, queued delivery and the history take in
// the document. Owned by the engine, which calls it under its lock unless a member says
// otherwise; not shared between threads otherwise.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "models/error.hpp"
#include "services/engine/logged_state.hpp"
#include "services/sns/change.hpp"
#include "services/sns/records.hpp"

namespace quoravin::services::sns {

class Book : public engine::PlainBook {
  public:
    using State = sns::State;
    using Change = sns::Change;
    using Replaced = sns::Replaced;
    // A change wakes nobody (PlainBook's hooks): deliveries are found by the delivery loop.

    // The braces and member names of the document around its members.
    static constexpr std::size_t document_frame = 64;

    void refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes) const;
    void restore(State& state, Replaced& replaced, engine::DocumentSizes* sizes) const;
    void reset(const State& state, engine::DocumentSizes* sizes) const;
    // An operation's change past the limit; a publication's gets "Throttled" instead, and the
    // delivery pass's are never refused.
    AwsError over_limit() const;
    // Off the lock.
    static nlohmann::json document(const State& state) { return to_json(state); }
    // Throw "Invalid SNS snapshot: ...".
    static State load(const nlohmann::json& document);
    static void replay(State& state, const nlohmann::json& record);
    static AwsError invalid(const std::string& what);
};

}  // namespace quoravin::services::sns
