#include "services/states/journal.hpp"

#include <algorithm>

namespace quoravin::services::states::journal {

Journal::Journal(clock::ClockHandle clock) : clock_(std::move(clock)) {}

namespace {

constexpr std::string_view data_keys[] = {"input", "output"};

}  // namespace

std::uint64_t Journal::record(std::string_view type, nlohmann::json details) {
    std::lock_guard lock(mutex_);
    if (details.is_object()) {
        for (const std::string_view key : data_keys) {
            const auto data = details.find(key);
            if (data == details.end() || !data->is_string()) continue;
            const std::size_t size = data->get_ref<const std::string&>().size();
            if (size <= max_data_bytes - data_bytes_) {
                data_bytes_ += size;
                continue;
            }
            details.erase(data);
            details[std::string(key) + "Details"] = {{"truncated", true}};
        }
    }
    const std::uint64_t previous = events_.size();
    events_.push_back(
        HistoryEvent{std::string(type), std::move(details), previous + 1, previous, clock_->now()});
    return previous + 1;
}

std::vector<HistoryEvent> Journal::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<HistoryEvent> Journal::events(std::size_t offset, std::size_t count,
                                          bool reverse) const {
    std::lock_guard lock(mutex_);
    std::vector<HistoryEvent> page;
    if (offset >= events_.size()) return page;
    const std::size_t take = std::min(count, events_.size() - offset);
    page.reserve(take);
    if (reverse) {
        const auto first = events_.rbegin() + static_cast<std::ptrdiff_t>(offset);
        page.assign(first, first + static_cast<std::ptrdiff_t>(take));
    } else {
        const auto first = events_.begin() + static_cast<std::ptrdiff_t>(offset);
        page.assign(first, first + static_cast<std::ptrdiff_t>(take));
    }
    return page;
}

std::size_t Journal::size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
}

nlohmann::json with_data(nlohmann::json details, std::string_view key, const nlohmann::json& data) {
    if (!details.is_object()) details = nlohmann::json::object();
    details[std::string(key)] = data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    details[std::string(key) + "Details"] = {{"truncated", false}};
    return details;
}

}  // namespace quoravin::services::states::journal
