// The toy service's durable state as the logged-state engine keeps it: named text values. Each
// change keeps what it replaced, so the engine can take it back; each record holds the new value
// whole, so replaying from any point gives the same state. Owned by the engine
// of one Toy; the engine calls it under its lock, as services/engine/logged_state.hpp says.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "models/error.hpp"
#include "services/engine/logged_state.hpp"

namespace quoravin::services::toy {

struct Book : public engine::PlainBook {
    using State = std::map<std::string, std::string>;

    // The value a change wrote over: its name, and what the name held before (none: nothing).
    // A change writes at most one value.
    struct Replaced {
        std::optional<std::string> name;
        std::optional<std::string> old;
    };

    class Change : public engine::PlainChange {
      public:
        explicit Change(State& state) : state_(state) {}

        const State& state() const { return state_; }
        void put(const std::string& name, std::string value) {
            const auto found = state_.find(name);
            replaced_ = {name, found == state_.end() ? std::nullopt : std::optional(found->second)};
            state_[name] = std::move(value);
        }

        bool empty() const { return !replaced_.name; }
        void rollback() { restore(state_, take()); }
        Replaced take() { return std::exchange(replaced_, {}); }
        const Replaced& replaced() const { return replaced_; }
        std::string record_text() const {
            return nlohmann::json{{*replaced_.name, state_.at(*replaced_.name)}}.dump();
        }

      private:
        State& state_;
        Replaced replaced_;
    };

    static void restore(State& state, const Replaced& replaced) {
        if (!replaced.name) return;
        if (replaced.old) {
            state[*replaced.name] = *replaced.old;
        } else {
            state.erase(*replaced.name);
        }
    }

    // The document counts each value by its name and text.
    void refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes) const {
        if (sizes == nullptr || !replaced.name) return;
        const auto& name = *replaced.name;
        const auto found = state.find(name);
        sizes->set(name, found == state.end() ? 0 : name.size() + found->second.size());
    }
    void restore(State& state, const Replaced& replaced, engine::DocumentSizes* sizes) const {
        restore(state, replaced);
        refresh(state, replaced, sizes);
    }
    void reset(const State& state, engine::DocumentSizes* sizes) const {
        for (const auto& [name, value] : state) sizes->set(name, name.size() + value.size());
    }
    AwsError over_limit() const {
        return AwsError("LimitExceededException", "The values are too large to keep", 400);
    }

    static nlohmann::json document(const State& state) { return nlohmann::json(state); }
    static State load(const nlohmann::json& document) {
        if (!document.is_object()) throw invalid("the document is not an object");
        State state;
        for (const auto& [name, value] : document.items()) {
            if (!value.is_string()) throw invalid("the value of " + name + " is not text");
            state[name] = value.get<std::string>();
        }
        return state;
    }
    static void replay(State& state, const nlohmann::json& record) {
        for (const auto& [name, value] : load(record)) state[name] = value;
    }
    static AwsError invalid(const std::string& what) {
        return AwsError::internal("toy catalog: " + what);
    }
};

}  // namespace quoravin::services::toy
