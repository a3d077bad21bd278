/*
 * Moves finished per-minute metric aggregates from the logs state into a metric store. A drain
 * closes due minutes in one commit, copies a batch of queued items under the read lock, writes
 * them with no lock held, then removes the handled ones in a second commit. An item leaves the
 * queue only after its write or its refusal, so a failed write is tried again by a later drain.
 */
#include <spdlog/spdlog.h>

#include "models/error.hpp"
#include "services/logs/logs.hpp"
#include "services/logs/metric_filters.hpp"

namespace quoravin::services::logs {

namespace {

constexpr std::size_t items_per_round = 100;

}  // namespace

void CloudWatchLogs::with_metric_check(
    std::function<void(std::string_view, const nlohmann::json&)> check) {
    check_metric_ = std::move(check);
}

std::size_t CloudWatchLogs::drain_metrics(invocation::MetricSources& store) {
    return drain_metrics([&](const std::vector<models::cloudwatch::Sample>& samples,
                             std::string_view source, std::int64_t revision, std::int64_t now) {
        store.replace_source(samples, source, revision, now);
    });
}

std::size_t CloudWatchLogs::drain_metrics(const MetricWrite& write) {
    const auto now_s = clock::millis(clock_->now()) / 1000;
    const bool closing = state_.read([&](const LogsState&, const Book& book) {
        const auto& closable = book.metrics().closable_minutes();
        // The same test as in close_minutes, made under the read lock so that no commit happens
        // when nothing is due. Looking at the first minute is enough because they come in time
        // order.
        return !closable.empty() && closable.begin()->first <= now_s - 60;
    });
    if (closing) {
        state_.commit([&](Book& book, Book::Change& change,
                          std::int64_t) { metric_filters::close_minutes(book, change, now_s); },
                      engine::Settle::record);
    }
    using Item = std::pair<std::string, models::logs::EntryPtr>;
    const auto items = state_.read([](const LogsState& state, const Book&) {
        std::vector<Item> taken;
        for (const auto& [key, item] : state.metric_work) {
            if (taken.size() == items_per_round) break;
            taken.emplace_back(key, item);
        }
        return taken;
    });
    if (items.empty()) return 0;
    // Written with the lock released: ingestion goes on meanwhile.
    std::vector<const Item*> done;
    std::exception_ptr failure;
    for (const auto& item : items) {
        try {
            const auto revision = item.second->value("revision", std::int64_t{0});
            write(metric_filters::samples_of(*item.second), item.first, revision, now_s);
        } catch (const AwsError& error) {
            // A 4xx refusal would come back on each retry, so the item counts as done and is
            // dropped. Other statuses stop the round and leave this item and the later ones
            // queued.
            if (error.status < 400 || error.status >= 500) {
                failure = std::current_exception();
                break;
            }
            spdlog::warn("Metric filter work {} dropped: {}: {}", item.first, error.code,
                         error.message);
        } catch (const std::exception&) {
            failure = std::current_exception();
            break;
        }
        done.push_back(&item);
    }
    std::size_t removed = 0;
    if (!done.empty()) {
        state_.commit(
            [&](Book&, Book::Change& change, std::int64_t) {
                // Counting starts inside the commit, so the result holds just what this run of the
                // lambda removed.
                removed = 0;
                for (const auto* item : done) {
                    const auto& work = change.state().metric_work;
                    const auto found = work.find(item->first);
                    // An item an ingestion changed meanwhile stays queued with its new content.
                    if (found == work.end() ||
                        (found->second != item->second && *found->second != *item->second)) {
                        continue;
                    }
                    change.put_entry(EntryMap::metric_work, item->first, nullptr);
                    ++removed;
                }
            },
            engine::Settle::record);
    }
    // Rethrown after the commit, so items written before the failure are not written again.
    if (failure) std::rethrow_exception(failure);
    return removed;
}

}  // namespace quoravin::services::logs
