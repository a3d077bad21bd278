/*
 * Appends events to an in-memory history under one mutex and hands out copies of it. An event
 * passes through a running allowance for its "input" and "output" texts, then is counted, numbered
 * and stamped in one critical section, so ids, byte counts and timestamps agree. Readers take the
 * same mutex and get their own copies, which later appends cannot disturb.
 */
#include "services/states/journal.hpp"

#include <algorithm>

#include "services/states/payload.hpp"

namespace quoravin::services::states::journal {

Journal::Journal(clock::ClockHandle clock) : clock_(std::move(clock)) {}

namespace {

constexpr std::string_view data_keys[] = {"input", "output"};

// The texts an event's details hold: strings by their length, other values by their compact
// text. Details are flat objects of short members and data texts, so this looks at each member
// once and never walks a text.
std::size_t details_bytes(const nlohmann::json& details) {
    if (!details.is_object()) return payload::measure(details);
    std::size_t total = 0;
    for (const auto& [key, value] : details.items()) {
        total += key.size();
        // Strings count raw, without quotes or escapes, so {"name":"P"} adds 4 + 1.
        total += value.is_string() ? value.get_ref<const std::string&>().size()
                                   : payload::measure(value);
    }
    return total;
}

}  // namespace

std::uint64_t Journal::record(std::string_view type, nlohmann::json details) {
    std::lock_guard lock(mutex_);
    if (details.is_object()) {
        for (const std::string_view key : data_keys) {
            const auto data = details.find(key);
            if (data == details.end() || !data->is_string()) continue;
            const std::size_t size = data->get_ref<const std::string&>().size();
            // data_bytes_ never passes the bound, so this subtraction cannot wrap. With 10 bytes
            // left, a text of 10 is kept and one of 11 dropped; a drop charges nothing, so a
            // shorter text may still fit later.
            if (size <= max_data_bytes - data_bytes_) {
                data_bytes_ += size;
                continue;
            }
            details.erase(data);
            details[std::string(key) + "Details"] = {{"truncated", true}};
        }
    }
    // Counted after the loop so that dropped texts are left out, and before details is moved away.
    bytes_ += event_overhead_bytes + type.size() + details_bytes(details);
    // The size before the append is the last id given, and 0 for the first event.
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
    // The check above keeps this subtraction from wrapping.
    const std::size_t take = std::min(count, events_.size() - offset);
    page.reserve(take);
    if (reverse) {
        // Of five events, offset 4 in reverse starts at id 1.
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

std::size_t Journal::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

nlohmann::json with_data(nlohmann::json details, std::string_view key, const nlohmann::json& data) {
    if (!details.is_object()) details = nlohmann::json::object();
    // The replace handler makes invalid UTF-8 come out as replacement characters, where the
    // default would throw.
    details[std::string(key)] = data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    details[std::string(key) + "Details"] = {{"truncated", false}};
    return details;
}

}  // namespace quoravin::services::states::journal
