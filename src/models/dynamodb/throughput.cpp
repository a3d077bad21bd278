/*
 * Works out the provisioned throughput after a change, carrying the dates and the daily decrease
 * count forward from the current one.
 */
#include <chrono>

#include "models/dynamodb/throughput.hpp"

namespace quoravin::models::dynamodb::throughput {

ProvisionedThroughput ProvisionedThroughput::changed_to(std::uint64_t read, std::uint64_t write,
                                                        Instant now) const {
    using std::chrono::floor;
    using days = std::chrono::days;
    ProvisionedThroughput out = *this;
    // Both times are floored to whole UTC days, so 23:59 and 00:01 differ; with no earlier
    // decrease the count starts at 0.
    const bool same_day = last_decrease && floor<days>(*last_decrease) == floor<days>(now);
    out.decreases_today = same_day ? decreases_today : 0;
    // Not exclusive with the test below: going from 5/5 to 6/4 sets both dates.
    if (read > read_capacity_units || write > write_capacity_units) out.last_increase = now;
    if (read < read_capacity_units || write < write_capacity_units) {
        out.last_decrease = now;
        ++out.decreases_today;
    }
    out.read_capacity_units = read;
    out.write_capacity_units = write;
    return out;
}

}  // namespace quoravin::models::dynamodb::throughput
