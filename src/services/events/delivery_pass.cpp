// The delivery pass of EventBridge's queue: due items chosen under the state lock, sent outside
// it in lanes of one target ARN each, their outcomes staged as they come and made durable once
// at the pass's end; and the queue-then-pass of the schedule timers.
#include <spdlog/spdlog.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>

#include "models/aws/arn.hpp"
#include "services/background/bounded.hpp"
#include "services/background/elastic_pool.hpp"
#include "services/context/context.hpp"
#include "services/events/delivery.hpp"

namespace quoravin::services::events::delivery {

namespace {

using nlohmann::json;

// The items of one pass bound for one target ARN, sent in ascending id order.
using Lane = std::vector<WorkPtr>;

// The lanes of a pass and how far its senders are: each sender takes the next lane whole.
struct Lanes {
    std::vector<Lane> lanes;
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t next = 0;
    std::size_t running = 0;
    std::uint64_t last_record = 0;
};

}  // namespace

std::int64_t retry_at(std::int64_t now, std::uint32_t attempts, std::string_view id) {
    const auto spread =
        ::crc32(0L, reinterpret_cast<const Bytef*>(id.data()), static_cast<uInt>(id.size())) % 1000;
    return now + (std::int64_t{1000} << std::min<std::uint32_t>(attempts, 12)) +
           static_cast<std::int64_t>(spread);
}

Adapters Delivery::adapters() const {
    std::lock_guard lock(adapters_);
    Adapters out{functions_, executions_, link_, nullptr, nullptr, logs_, acting_};
    if (messaging_) {
        out.sns = messaging_->sns;
        out.sqs = messaging_->sqs;
    }
    return out;
}

void Delivery::drain() {
    pass_again_.store(true);
    while (pass_again_.load()) {
        std::unique_lock permit(pass_permit_, std::try_to_lock);
        // The pass under way sees the request when it ends and runs again.
        if (!permit.owns_lock()) return;
        pass_again_.store(false);
        // A full pass may have left due items behind: the next one follows at once rather than
        // at the loop's next tick.
        if (pass() == pass_items) pass_again_.store(true);
    }
}

void Delivery::deliver(const models::events::Rule& rule, const json& event) {
    try {
        queue(rule, event, context::context().lineage);
    } catch (const AwsError& error) {
        spdlog::warn("EventBridge admission failed code={}", error.code);
        return;
    }
    drain();
}

bool Delivery::succeeded(const background::Bounded& sent, const std::string& target) {
    if (!sent.finished) {
        abandoned_.fetch_add(1);
        spdlog::debug("EventBridge send to {} abandoned after {} s", target, send_limit.count());
        return false;
    }
    if (!sent.failure) return true;
    try {
        std::rethrow_exception(sent.failure);
    } catch (const AwsError& error) {
        spdlog::debug("EventBridge send to {} failed: {}", target, error.code);
    } catch (const std::exception& error) {
        spdlog::warn("EventBridge send to {} failed unexpectedly: {}", target, error.what());
    }
    return false;
}

std::uint64_t Delivery::settle(const Work& item, bool sent, std::int64_t now) {
    if (sent) return finish(item.id, Outcome::delivered);
    const auto attempts = item.attempts == std::numeric_limits<std::uint32_t>::max()
                              ? item.attempts
                              : item.attempts + 1;
    return finish(item.id, Outcome::failed, retry_at(now, attempts, item.id));
}

std::uint64_t Delivery::attempt(const Adapters& adapters, const WorkPtr& item, std::int64_t now) {
    if (now - item->created > delivered_kept_ms) return finish(item->id, Outcome::given_up);
    const auto sent = background::run_bounded(
        [adapters, item] {
            context::ContextScope scope(send_context(*item));
            send(adapters, *item);
        },
        send_limit);
    return settle(*item, succeeded(sent, item->target.arn), now);
}

std::uint64_t Delivery::send_lane(const Adapters& adapters, const std::vector<WorkPtr>& lane,
                                  std::int64_t now) {
    std::uint64_t last = 0;
    const auto noted = [&](const std::function<std::uint64_t()>& record) {
        try {
            last = std::max(last, record());
        } catch (const AwsError& error) {
            // The item stays as it was and is sent again by a later pass.
            spdlog::warn("EventBridge receipt write failed code={}", error.code);
        } catch (const std::exception& error) {
            spdlog::warn("EventBridge receipt write failed code=InternalFailure");
            spdlog::error("EventBridge outcome lost: {}", error.what());
        }
    };
    for (std::size_t next = 0; next < lane.size();) {
        // The items from `next` on that one SendMessageBatch takes: young enough, from rules
        // of one region, in one context, their payloads read and within the batch's bounds.
        std::vector<WorkPtr> items;
        auto entries = json::array();
        std::size_t bytes = 0;
        const bool batched = batches(adapters, *lane[next]);
        const auto source = models::aws::arn_region(lane[next]->rule);
        const auto context = send_context(*lane[next]);
        while (batched && next < lane.size() && items.size() < queue_batch_items) {
            const auto& item = lane[next];
            // One its maker may no longer send to goes alone, refused by its own send.
            if (now - item->created > delivered_kept_ms ||
                refusal(adapters, item->target, item->rule) ||
                models::aws::arn_region(item->rule) != source || send_context(*item) != context) {
                break;
            }
            json entry;
            try {
                entry = queue_entry(*item, std::to_string(items.size()));
            } catch (const std::exception&) {
                // Its own send meets the same failure.
                break;
            }
            const auto size = entry["MessageBody"].get_ref<const std::string&>().size();
            if (!items.empty() && bytes + size > queue_batch_bytes) break;
            bytes += size;
            entries.push_back(std::move(entry));
            items.push_back(item);
            ++next;
        }
        if (items.size() <= 1) {
            // Alone: the item just taken, or the one that could not join a batch.
            const auto item = items.empty() ? lane[next++] : items.front();
            noted([&] { return attempt(adapters, item, now); });
            continue;
        }
        auto outcomes = std::make_shared<std::vector<std::optional<AwsError>>>();
        const auto sent = background::run_bounded(
            [adapters, context, arn = items.front()->target.arn, entries, outcomes] {
                context::ContextScope scope(context);
                *outcomes = send_batch(adapters, arn, entries);
            },
            send_limit);
        const bool whole = succeeded(sent, items.front()->target.arn);
        for (std::size_t i = 0; i < items.size(); ++i) {
            const bool delivered = whole && i < outcomes->size() && !(*outcomes)[i];
            noted([&] { return settle(*items[i], delivered, now); });
        }
    }
    return last;
}

std::size_t Delivery::pass() {
    if (!state_.loaded()) return 0;
    const auto now = clock::millis(clock_->now());
    const auto due = state_.read(
        [&](const WorkState& state, const DeliveryBook&) { return state.due(now, pass_items); });
    if (due.empty()) return 0;

    auto lanes = std::make_shared<Lanes>();
    {
        std::map<std::string_view, std::size_t> lane_of;
        for (const auto& item : due) {
            const auto [found, added] = lane_of.try_emplace(item->target.arn, lanes->lanes.size());
            if (added) lanes->lanes.emplace_back();
            lanes->lanes[found->second].push_back(item);
        }
    }
    const auto sends = adapters();
    // One sender: the lanes left, one after another, each item's outcome staged as it comes.
    const auto sender = [this, lanes, sends, now] {
        // However a sender ends, the pass hears of it.
        struct Ended {
            Lanes& lanes;
            ~Ended() {
                std::lock_guard lock(lanes.mutex);
                --lanes.running;
                lanes.finished.notify_all();
            }
        } ended{*lanes};
        for (;;) {
            Lane* lane = nullptr;
            {
                std::lock_guard lock(lanes->mutex);
                if (lanes->next == lanes->lanes.size()) break;
                lane = &lanes->lanes[lanes->next++];
            }
            const auto record = send_lane(sends, *lane, now);
            std::lock_guard lock(lanes->mutex);
            lanes->last_record = std::max(lanes->last_record, record);
        }
    };
    const auto senders = std::min(pass_sends, lanes->lanes.size());
    lanes->running = senders;
    for (std::size_t helper = 1; helper < senders; ++helper) {
        background::ElasticPool::shared().post(sender);
    }
    sender();
    std::uint64_t last = 0;
    {
        std::unique_lock lock(lanes->mutex);
        lanes->finished.wait(lock, [&] { return lanes->running == 0; });
        last = lanes->last_record;
    }
    try {
        state_.wait_durable(last);
    } catch (const AwsError& error) {
        spdlog::warn("EventBridge receipt write failed code={}", error.code);
    }
    return due.size();
}

}  // namespace quoravin::services::events::delivery
