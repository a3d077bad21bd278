#include "services/sns/change.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "models/json/compact.hpp"

namespace quoravin::services::sns {

namespace {

using nlohmann::json;
using Kind = Replaced::Step::Kind;

}  // namespace

void Replaced::restore(State& state, std::size_t from) {
    while (steps_.size() > from) {
        auto& step = steps_.back();
        switch (step.kind) {
            case Kind::topic:
                state.set_topic(step.key, std::move(step.topic));
                break;
            case Kind::subscription:
                state.set_subscription(step.key, std::move(step.subscription));
                break;
            case Kind::delivery:
                state.set_delivery(step.position, std::move(step.delivery));
                break;
            case Kind::history:
            case Kind::appended:
                state.set_history(std::move(step.history));
                break;
        }
        steps_.pop_back();
    }
}

void Change::set_topic(const std::string& arn, TopicPtr topic) {
    const auto found = state_.topics().find(arn);
    replaced_.push({.kind = Kind::topic,
                    .key = arn,
                    .topic = found == state_.topics().end() ? nullptr : found->second});
    state_.set_topic(arn, std::move(topic));
}

void Change::set_logged(std::uint64_t sequence) {
    for (const auto& step : replaced_.steps()) {
        if (step.kind == Kind::topic) {
            state_.note_logged(step.key, sequence);
        } else if (step.kind == Kind::subscription) {
            if (step.subscription) state_.note_logged(step.subscription->topic, sequence);
            if (const auto* now = state_.subscription(step.key)) {
                state_.note_logged(now->topic, sequence);
            }
        }
    }
}

void Change::saw_topic(const std::string& arn) {
    read_basis_ = std::max(read_basis_.value_or(0), state_.logged_for(arn));
}

void Change::set_subscription(const std::string& arn, SubscriptionPtr subscription) {
    const auto found = state_.subscriptions().find(arn);
    replaced_.push(
        {.kind = Kind::subscription,
         .key = arn,
         .subscription = found == state_.subscriptions().end() ? nullptr : found->second});
    state_.set_subscription(arn, std::move(subscription));
}

void Change::put_delivery(DeliveryPtr delivery) {
    const auto position = state_.position_of(delivery->id).value_or(state_.next_position());
    const auto found = state_.outbox().find(position);
    replaced_.push({.kind = Kind::delivery,
                    .key = delivery->id,
                    .position = position,
                    .delivery = found == state_.outbox().end() ? nullptr : found->second});
    state_.set_delivery(position, std::move(delivery));
}

void Change::remove_delivery(const std::string& id) {
    const auto position = state_.position_of(id);
    if (!position) return;
    replaced_.push({.kind = Kind::delivery,
                    .key = id,
                    .position = *position,
                    .delivery = state_.outbox().at(*position)});
    state_.set_delivery(*position, nullptr);
}

void Change::set_history(HistoryPtr history) {
    replaced_.push({.kind = Kind::history, .key = {}, .history = state_.history_ptr()});
    state_.set_history(std::move(history));
}

void Change::append_history(json entry) {
    const auto& old = state_.history();
    const auto keep = std::min(old.size(), history_limit - 1);
    auto grown = std::make_shared<History>();
    grown->reserve(keep + 1);
    grown->insert(grown->end(), old.end() - static_cast<std::ptrdiff_t>(keep), old.end());
    grown->push_back(std::make_shared<const json>(entry));
    replaced_.push({.kind = Kind::appended,
                    .key = {},
                    .history = state_.history_ptr(),
                    .entry = std::move(entry)});
    state_.set_history(std::move(grown));
}

namespace {

// The record of `replaced` but its outbox member, and the outbox's entries in queue order of
// their first step: each delivery's ID and its value now (null once it is gone).
json record_without_outbox(const State& state, const Replaced& replaced,
                           std::vector<std::pair<std::string, const Delivery*>>& outbox) {
    json out = json::object();
    std::set<std::string> seen_deliveries;
    bool whole_history = false;
    json appended = nullptr;
    for (const auto& step : replaced.steps()) {
        switch (step.kind) {
            case Kind::topic: {
                const auto* topic = state.topic(step.key);
                out["topics"][step.key] = topic ? to_json(*topic) : json(nullptr);
                break;
            }
            case Kind::subscription: {
                const auto* subscription = state.subscription(step.key);
                out["subscriptions"][step.key] =
                    subscription ? to_json(*subscription) : json(nullptr);
                break;
            }
            case Kind::delivery: {
                if (!seen_deliveries.insert(step.key).second) break;
                const auto position = state.position_of(step.key);
                outbox.emplace_back(step.key,
                                    position ? state.outbox().at(*position).get() : nullptr);
                break;
            }
            case Kind::history:
                whole_history = true;
                break;
            case Kind::appended:
                if (appended.is_null()) {
                    const auto& before = *step.history;
                    appended = json{{"after", before.empty() ? json(nullptr) : *before.back()},
                                    {"entries", json::array()}};
                }
                appended["entries"].push_back(step.entry);
                break;
        }
    }
    if (whole_history) {
        out["history"] = to_json(state.history());
    } else if (!appended.is_null()) {
        out["history_add"] = std::move(appended);
    }
    return out;
}

}  // namespace

json record_of(const State& state, const Replaced& replaced) {
    std::vector<std::pair<std::string, const Delivery*>> outbox;
    json out = record_without_outbox(state, replaced, outbox);
    for (const auto& [id, delivery] : outbox) {
        out["outbox"].push_back(json::array({id, delivery ? to_json(*delivery) : json(nullptr)}));
    }
    return out;
}

json Change::record() const { return record_of(state_, replaced_); }

// The text of record(), written under the state's lock: the deliveries, which carry the large
// texts of their messages, straight from the state rather than through copies of them.
std::string Change::record_text() const {
    std::vector<std::pair<std::string, const Delivery*>> outbox;
    const json rest = record_without_outbox(state_, replaced_, outbox);
    std::string text = "{";
    const auto member = [&](const std::string& key) {
        if (text.size() > 1) text += ',';
        models::json::append_compact(text, json(key));
        text += ':';
    };
    bool outbox_written = outbox.empty();
    const auto write_outbox = [&] {
        member("outbox");
        char opening = '[';
        for (const auto& [id, delivery] : outbox) {
            text += opening;
            opening = ',';
            text += '[';
            models::json::append_compact(text, json(id));
            text += ',';
            if (delivery != nullptr) {
                append_compact(text, *delivery);
            } else {
                text += "null";
            }
            text += ']';
        }
        text += ']';
        outbox_written = true;
    };
    // The members in the order of the record's object, by name.
    for (const auto& [key, value] : rest.items()) {
        if (!outbox_written && key > "outbox") write_outbox();
        member(key);
        models::json::append_compact(text, value);
    }
    if (!outbox_written) write_outbox();
    text += '}';
    return text;
}

Replaced Change::take() {
    auto out = std::move(replaced_);
    replaced_ = {};
    return out;
}

void apply_record(State& state, const json& record) {
    if (!record.is_object()) throw SnapshotError{"log record is not an object"};
    if (const auto topics = record.find("topics"); topics != record.end()) {
        if (!topics->is_object()) throw SnapshotError{"log record topics is not an object"};
        for (const auto& [arn, value] : topics->items()) {
            state.set_topic(arn, value.is_null() ? nullptr : topic_from_json(value, arn));
        }
    }
    if (const auto subscriptions = record.find("subscriptions"); subscriptions != record.end()) {
        if (!subscriptions->is_object()) {
            throw SnapshotError{"log record subscriptions is not an object"};
        }
        for (const auto& [arn, value] : subscriptions->items()) {
            state.set_subscription(arn,
                                   value.is_null() ? nullptr : subscription_from_json(value, arn));
        }
    }
    if (const auto outbox = record.find("outbox"); outbox != record.end()) {
        if (!outbox->is_array()) throw SnapshotError{"log record outbox is not an array"};
        for (const auto& entry : *outbox) {
            if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string()) {
                throw SnapshotError{"log record outbox entry is not an [id, value] pair"};
            }
            const auto id = entry[0].get<std::string>();
            const auto position = state.position_of(id);
            if (entry[1].is_null()) {
                if (position) state.set_delivery(*position, nullptr);
                continue;
            }
            state.set_delivery(position.value_or(state.next_position()),
                               delivery_from_json(entry[1], "log record delivery " + id));
        }
    }
    if (const auto history = record.find("history"); history != record.end()) {
        state.set_history(history_from_json(*history));
    }
    if (const auto added = record.find("history_add"); added != record.end()) {
        const auto after = added->is_object() ? added->find("after") : added->end();
        const auto entries = added->is_object() ? added->find("entries") : added->end();
        if (after == added->end() || entries == added->end() || !entries->is_array()) {
            throw SnapshotError{"log record history_add is not {after, entries}"};
        }
        const auto& old = state.history();
        // Over a state that already holds these entries (a record older than the checkpoint
        // replayed again) the history does not end with the entry they follow.
        if (old.empty() ? !after->is_null() : *old.back() != *after) return;
        auto grown = std::make_shared<History>(old);
        for (const auto& entry : *entries) {
            if (!entry.is_object()) throw SnapshotError{"history entry is not an object"};
            grown->push_back(std::make_shared<const json>(entry));
        }
        if (grown->size() > history_limit) {
            grown->erase(grown->begin(),
                         grown->begin() + static_cast<std::ptrdiff_t>(grown->size() - history_limit));
        }
        state.set_history(std::move(grown));
    }
}

}  // namespace quoravin::services::sns
