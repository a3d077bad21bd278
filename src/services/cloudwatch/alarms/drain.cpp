// The alarm action drain: due outbox records published to SNS (actions) or EventBridge (state-
// change events), each outcome recorded in the alarm history and committed on its own. An
// action is decided for its alarm's maker as it is published: one she may no longer have
// published is dropped, its refusal recorded.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>

#include "models/cloudwatch/arns.hpp"
#include "models/error.hpp"
#include "models/iam/acting.hpp"
#include "services/cloudwatch/alarms/history.hpp"
#include "services/cloudwatch/alarms/records.hpp"
#include "services/cloudwatch/catalog.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/cloudwatch/input.hpp"
#include "services/invocation/acting_authority.hpp"
#include "services/invocation/internal_events.hpp"
#include "services/invocation/topic_publication.hpp"

namespace quoravin::services::cloudwatch {

using models::error::AwsError;
using nlohmann::json;

namespace {

constexpr std::size_t kDeliveriesPerCall = 100;
constexpr std::int64_t kLongestBackoff = 8;  // 2^8 = 256 seconds

// The record's attempt number: its attempts plus one (1 when attempts is not a count).
std::int64_t attempt_number(const json& record) {
    const json* attempts = member(record, "attempts");
    const auto count = attempts == nullptr ? std::nullopt : alarms::integer_of(*attempts);
    return count && *count >= 0 && *count < std::numeric_limits<std::int64_t>::max() ? *count + 1
                                                                                     : 1;
}

// Whether the record is due at `now`; a `next` that is not a signed 64-bit integer counts as 0.
bool due_at(const json& record, std::int64_t now) {
    const json* next = member(record, "next");
    return (next == nullptr ? std::nullopt : alarms::integer_of(*next)).value_or(0) <= now;
}

// Why the action record may not be published now, or none: its alarm's maker (none kept: made
// while nothing enforced it) may not publish to the topic, nor does its policy let CloudWatch.
std::optional<std::string> refusal(const invocation::ActingAuthority* acting, const json& record,
                                   std::string_view account, const std::string& region,
                                   const std::string& topic) {
    const json* maker = member(record, "maker");
    if (acting == nullptr || maker == nullptr || !maker->is_string()) return std::nullopt;
    constexpr const auto& site =
        models::iam::acting::site("monitoring", "PutMetricAlarm", "sns:Publish");
    const std::string_view key = text(record, "alarmKey");
    const auto alarm = models::cloudwatch::alarm_arn(
        region, account, key.substr(std::min(key.find('|') + 1, key.size())));
    const auto& who = maker->get_ref<const std::string&>();
    if (acting->allows(site, invocation::Actor{who, {}}, region, topic, alarm)) return std::nullopt;
    return "Failed to execute action " + topic + ". Received error: \"User: " + who +
           " is not authorized to perform: SNS:Publish on resource: " + topic + "\"";
}

}  // namespace

std::uint64_t CloudWatch::drain() {
    const std::int64_t current = now();
    const auto due = catalog_->read([&](const CatalogState& state) {
        std::vector<std::pair<std::string, CatalogRecord>> out;
        for (const auto& [key, record] : state.pending) {
            if (out.size() == kDeliveriesPerCall) break;
            if (due_at(*record, current)) out.emplace_back(key, record);
        }
        return out;
    });
    const auto publisher = topics();
    const auto bus = events();
    const auto decision = acting();
    std::uint64_t delivered = 0;
    for (const auto& entry : due) {
        const std::string& key = entry.first;
        const CatalogRecord& taken = entry.second;
        // A record delivered or dropped (its alarm deleted) since the collection is skipped.
        const bool queued = catalog_->read([&](const CatalogState& state) {
            const auto found = state.pending.find(key);
            return found != state.pending.end() && found->second == taken;
        });
        if (!queued) continue;
        const json& record = *taken;
        const std::string region(text(record, "region"));
        const json* topic = member(record, "topic");
        const bool action = topic != nullptr && topic->is_string();
        // Without a bus (EventBridge not attached yet) an event waits for it, unrecorded.
        if (!action && !bus) continue;
        const std::string message = action ? std::string(text(record, "message")) : "";
        const std::string alarm_key(text(record, "alarmKey"));
        // Published with the catalog's lock released: requests never wait for SNS or EventBridge.
        const auto refused = action ? refusal(decision.get(), record, account_, region,
                                              topic->get_ref<const std::string&>())
                                    : std::nullopt;
        bool accepted = !refused;
        try {
            if (refused) {
                // Not published, and never retried.
            } else if (action) {
                if (!publisher) throw AwsError::internal("CloudWatch alarm actions have no SNS");
                publisher->publish(region, topic->get_ref<const std::string&>(), message);
            } else {
                bus->publish_internal(region, member_or_null(record, "event"));
            }
        } catch (const std::exception& error) {
            accepted = false;
            spdlog::warn("Alarm delivery {} failed, retry scheduled: {}", key, error.what());
        }
        const std::int64_t attempt = attempt_number(record);
        catalog_->commit([&](CatalogBook::Change& change, CommitTime now) {
            const auto& state = change.state();
            const auto found = state.pending.find(key);
            // Gone meanwhile (its alarm was deleted): nothing is recorded.
            if (found == state.pending.end() || found->second != taken) return;
            const auto alarm = state.alarms.find(alarm_key);
            const json alarm_name =
                alarm == state.alarms.end() || !alarm->second->contains("AlarmName")
                    ? json(nullptr)
                    : alarm->second->at("AlarmName");
            const json data = {
                {"attempts", attempt}, {"success", accepted}, {"transitionDeliveryId", key}};
            alarms::append_history(
                change,
                alarms::history_item(alarm_name, "Action",
                                     refused    ? *refused
                                     : accepted ? "Delivery accepted"
                                                : "Delivery failed; retry scheduled",
                                     alarms::compact(data), region, now.millis),
                current);
            if (accepted || refused) {
                change.put(Shelf::pending, key, nullptr);
                return;
            }
            auto retried = std::make_shared<json>(record);
            (*retried)["attempts"] = attempt;
            (*retried)["next"] = current + (std::int64_t{1} << std::min(attempt, kLongestBackoff));
            change.put(Shelf::pending, key, std::move(retried));
        });
        if (accepted) ++delivered;
    }
    return delivered;
}

}  // namespace quoravin::services::cloudwatch
