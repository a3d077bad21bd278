#include "services/sns/book.hpp"

#include "models/json/compact.hpp"

namespace quoravin::services::sns {

namespace {

using nlohmann::json;
using Kind = Replaced::Step::Kind;

// The bytes of one member "key":value of the topics or subscriptions.
std::size_t keyed_bytes(const std::string& key, const json& value) {
    return key.size() + 4 + models::json::compact_length(value);
}

// An estimate from the newest entry: the history is bounded, and dumping all of it for every
// recorded outcome would cost more than the outcome.
std::size_t history_bytes(const State& state) {
    const auto& history = state.history();
    return history.empty() ? 2 : history.size() * (history.back()->dump().size() + 1) + 1;
}

}  // namespace

AwsError Book::invalid(const std::string& what) {
    return AwsError::internal("Invalid SNS snapshot: " + what);
}

State Book::load(const json& document) {
    return models::json::read_records([&] { return state_from_json(document); }, invalid);
}

void Book::replay(State& state, const json& record) {
    models::json::read_records([&] { apply_record(state, record); }, invalid);
}

AwsError Book::over_limit() const {
    return AwsError("InternalFailure", "Catalog exceeds storage limit", 500);
}

void Book::refresh(const State& state, const Replaced& replaced,
                   engine::DocumentSizes* sizes) const {
    if (sizes == nullptr) return;
    bool history = false;
    for (const auto& step : replaced.steps()) {
        switch (step.kind) {
            case Kind::topic: {
                const auto* topic = state.topic(step.key);
                sizes->set("topics/" + step.key,
                           topic ? keyed_bytes(step.key, to_json(*topic)) : 0);
                break;
            }
            case Kind::subscription: {
                const auto* subscription = state.subscription(step.key);
                sizes->set("subscriptions/" + step.key,
                           subscription ? keyed_bytes(step.key, to_json(*subscription)) : 0);
                break;
            }
            case Kind::delivery: {
                const auto position = state.position_of(step.key);
                const auto* delivery = position ? state.outbox().at(*position).get() : nullptr;
                sizes->set("outbox/" + step.key, delivery ? compact_length(*delivery) + 1 : 0);
                break;
            }
            case Kind::history:
            case Kind::appended:
                history = true;
                break;
        }
    }
    if (history) sizes->set("history", history_bytes(state));
}

void Book::restore(State& state, Replaced& replaced, engine::DocumentSizes* sizes) const {
    // Restoring consumes the steps; their keys are sized again from a copy.
    const Replaced touched = replaced;
    replaced.restore(state);
    refresh(state, touched, sizes);
}

void Book::reset(const State& state, engine::DocumentSizes* sizes) const {
    if (sizes == nullptr) return;
    for (const auto& [arn, topic] : state.topics()) {
        sizes->set("topics/" + arn, keyed_bytes(arn, to_json(*topic)));
    }
    for (const auto& [arn, subscription] : state.subscriptions()) {
        sizes->set("subscriptions/" + arn, keyed_bytes(arn, to_json(*subscription)));
    }
    for (const auto& [position, delivery] : state.outbox()) {
        sizes->set("outbox/" + delivery->id, compact_length(*delivery) + 1);
    }
    sizes->set("history", history_bytes(state));
}

}  // namespace quoravin::services::sns
