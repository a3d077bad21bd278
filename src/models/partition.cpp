#include "models/partition.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "models/error.hpp"

namespace quoravin::models::partition {

namespace {

// RFC 3339 in UTC with the shortest exact fraction: none, 3, 6 or 9 digits.
std::string utc_text(
    std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds> at) {
    using namespace std::chrono;
    const auto day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss clock{floor<nanoseconds>(at - day)};
    std::string text =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(date.year()), unsigned(date.month()),
                    unsigned(date.day()), clock.hours().count(), clock.minutes().count(),
                    clock.seconds().count());
    const auto fraction = clock.subseconds().count();
    if (fraction % 1'000'000 == 0) {
        if (fraction != 0) text += fmt::format(".{:03}", fraction / 1'000'000);
    } else if (fraction % 1'000 == 0) {
        text += fmt::format(".{:06}", fraction / 1'000);
    } else {
        text += fmt::format(".{:09}", fraction);
    }
    return text + "Z";
}

}  // namespace

RegionPair::RegionPair(Region x, Region y) {
    if (x == y) {
        throw AwsError("SameRegion", "A partition requires two different regions", 400);
    }
    if (y < x) std::swap(x, y);
    first_ = std::move(x);
    second_ = std::move(y);
}

const char* mode_name(PartitionMode mode) { return mode == PartitionMode::Hold ? "hold" : "drop"; }

void to_json(nlohmann::json& j, const Partition& partition) {
    j = nlohmann::json::object();
    j["a"] = partition.a.name();
    j["b"] = partition.b.name();
    j["blocked_requests"] = partition.blocked_requests;
    j["created_at"] = utc_text(partition.created_at);
    j["dropped"] = partition.dropped;
    j["held"] = partition.held;
    j["mode"] = mode_name(partition.mode);
}

void to_json(nlohmann::json& j, const Healed& healed) {
    j = nlohmann::json::object();
    j["dropped"] = healed.dropped;
    j["released"] = healed.released;
}

}  // namespace quoravin::models::partition
