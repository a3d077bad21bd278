// JobLedger: the in-memory registry of one kind of job (exports or imports), entries in insertion
// order and never removed. Shared by the service and its background tasks (std::shared_ptr);
// every operation takes the one mutex for its own span only, so the lock is a leaf.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/dynamodb/exports.hpp"
#include "models/dynamodb/messages/exports.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::exports::ledger {

using models::dynamodb::exports::JobPage;

template <typename T>
struct Entry {
    std::string region;
    std::string arn;
    T description;
};

// `TableArnOf` reads the table ARN of a description (the list filter).
template <typename T, auto TableArnOf>
class JobLedger {
  public:
    void add(std::string region, std::string arn, T description) {
        std::lock_guard lock(mutex_);
        entries_.push_back({std::move(region), std::move(arn), std::move(description)});
    }

    // A copy of the description recorded under both the region and the ARN.
    std::optional<T> find(std::string_view region, std::string_view arn) const {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_)
            if (entry.region == region && entry.arn == arn) return entry.description;
        return std::nullopt;
    }

    // Replaces the description of the first entry with the ARN, in any region; nothing when
    // there is none.
    void settle(std::string_view arn, T description) {
        std::lock_guard lock(mutex_);
        for (auto& entry : entries_) {
            if (entry.arn == arn) {
                entry.description = std::move(description);
                return;
            }
        }
    }

    // The region's jobs (of the table when the request names one), from the job the token
    // names; the next token names the first job after the page. "Invalid NextToken" for a token
    // that names no selected job.
    JobPage<T> page(std::string_view region, const ListJobs& request) const {
        std::lock_guard lock(mutex_);
        std::vector<const Entry<T>*> selected;
        for (const auto& entry : entries_) {
            if (entry.region != region) continue;
            if (request.table_arn && TableArnOf(entry.description) != *request.table_arn) continue;
            selected.push_back(&entry);
        }
        std::size_t start = 0;
        if (request.next_token) {
            while (start < selected.size() && selected[start]->arn != *request.next_token) ++start;
            if (start == selected.size()) throw models::dynamodb::messages::exports::invalid_next_token();
        }
        std::size_t end = selected.size();
        if (request.max_results && *request.max_results >= 0 &&
            start + static_cast<std::size_t>(*request.max_results) < end)
            end = start + static_cast<std::size_t>(*request.max_results);
        JobPage<T> page;
        for (std::size_t index = start; index < end; ++index) page.jobs.push_back(selected[index]->description);
        if (end < selected.size()) page.next_token = selected[end]->arn;
        return page;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Entry<T>> entries_;
};

}  // namespace quoravin::services::dynamodb::exports::ledger
