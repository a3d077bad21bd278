// Book: what the Parameter Store tells the logged-state engine about its state (state.hpp): the
// change that keeps what it replaced, the log record of a change (each touched parameter
// without its versions, with the versions it added and the numbers it removed; the settings it
// wrote), the "ssm" document {"account", "parameters", "schema", "settings"} and its load with
// every invariant checked, the document's size per parameter, and the parameters hashed by key
// for the lookups of reads. Owned by the engine of one ParameterStore, which calls it under its
// lock (services/engine/logged_state.hpp).
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "models/error.hpp"
#include "services/engine/logged_state.hpp"
#include "services/ssm/state.hpp"

namespace quoravin::services::ssm {

// What a change wrote over: the parameters by key (null: there was none) and the settings by
// region (none: there was none).
struct Replaced {
    std::map<Key, ParameterPtr> parameters;
    std::map<std::string, std::optional<std::string>> settings;

    bool empty() const { return parameters.empty() && settings.empty(); }
};

class Change : public engine::ReplacingChange<State, Replaced> {
  public:
    using ReplacingChange::ReplacingChange;

    // Writes `parameter` under `key` (null removes it); nothing when it is already there.
    void put(const Key& key, ParameterPtr parameter);
    // Sets the region's default tier (none removes it); nothing when it is already so.
    void setting(const std::string& region, std::optional<std::string> tier);

    void rollback();
    std::string record_text() const;
    // Creations, deletions, tag changes and the setting hasten the checkpoint.
    bool configuration() const { return configuration_; }

  private:
    bool configuration_ = false;
};

class Book : public engine::PlainBook {
  public:
    using State = ssm::State;
    using Change = ssm::Change;
    using Replaced = ssm::Replaced;

    // The document's members around the parameters, with room for every setting.
    static constexpr std::size_t document_frame = 1024;

    explicit Book(std::string account) : account_(std::move(account)) {}

    // Puts back what `replaced` names.
    static void restore(State& state, const Replaced& replaced);

    void refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes);
    void restore(State& state, const Replaced& replaced, engine::DocumentSizes* sizes);
    void reset(const State& state, engine::DocumentSizes* sizes);
    AwsError over_limit() const {
        return AwsError::client("ParameterLimitExceeded",
                                "The parameter catalog has reached its storage limit");
    }

    nlohmann::json document(const State& state) const;
    // Throws "InternalFailure" with the message of the rule the document breaks.
    State load(const nlohmann::json& document) const;
    // Throws "InternalFailure" "Parameter catalog is corrupt" for a record that does not read.
    void replay(State& state, const nlohmann::json& record) const;
    static AwsError invalid(const std::string&) {
        return AwsError::internal("Parameter catalog is corrupt");
    }

    const std::string& account() const { return account_; }
    // The parameter under `key` in the state as every refresh left it (not a change under way);
    // null when there is none. Costs the same however many parameters there are.
    const ParameterPtr* lookup(const Key& key) const;

  private:
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };

    std::string account_;
    std::unordered_map<Key, ParameterPtr, KeyHash> by_key_;
};

// Throws "InternalFailure" "Parameter catalog invariants are invalid" unless the parameter
// under `key` keeps every rule of a stored parameter of `account`.
void check_invariants(const Key& key, const Parameter& parameter, const std::string& account);

}  // namespace quoravin::services::ssm
