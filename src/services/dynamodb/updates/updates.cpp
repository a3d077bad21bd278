/*
 * Refuses an UpdateTable request or computes the description that results from it. The billing
 * mode the table will have afterwards is settled first, and throughput and on-demand limits are
 * checked against that mode before anything is copied. Stream changes are checked and made on the
 * copy, so a refusal there leaves the current description as it was. The remaining settings are
 * then written onto that copy, which is returned.
 */
#include "services/dynamodb/updates/updates.hpp"

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::updates {

namespace messages = models::dynamodb::messages;

namespace {

// Dereferences update.provisioned_throughput without a test, so the caller must know it is
// present.
void throughput_given(const TableDescription& current, const TableUpdate& update,
                      BillingMode effective) {
    const auto& asked = *update.provisioned_throughput;
    if (effective == BillingMode::PAY_PER_REQUEST) {
        throw messages::invalid_parameter(
            "Neither ReadCapacityUnits nor WriteCapacityUnits can be specified when BillingMode "
            "is PAY_PER_REQUEST");
    }
    const auto& now = current.provisioned_throughput;
    // Equal units are refused only on a table that is provisioned already; one leaving
    // PAY_PER_REQUEST may ask for the 0 and 0 it has on record. One differing number is enough:
    // 5/7 to 5/8 passes.
    if (current.billing_mode == BillingMode::PROVISIONED &&
        static_cast<std::uint64_t>(asked.read_capacity_units) == now.read_capacity_units &&
        static_cast<std::uint64_t>(asked.write_capacity_units) == now.write_capacity_units) {
        // Current and requested units are equal at this point, so the asked numbers fill both
        // places of the message.
        throw messages::throughput_unchanged(asked.read_capacity_units, asked.read_capacity_units,
                                             asked.write_capacity_units,
                                             asked.write_capacity_units);
    }
}

void on_demand_given(const OnDemandThroughput& limits, BillingMode effective) {
    const auto& read = limits.max_read_request_units;
    const auto& write = limits.max_write_request_units;
    // Comes before the mode check, so a request with both limits empty, which clears them, is
    // accepted under PROVISIONED too.
    if (!read && !write) return;
    if (effective == BillingMode::PROVISIONED) {
        throw messages::invalid_parameter(fmt::format(
            "{} for OnDemandThroughput cannot be specified when the table BillingMode is "
            "PROVISIONED",
            read ? "MaxReadRequestUnits" : "MaxWriteRequestUnits"));
    }
    // -1 and 1 pass, 0 and -2 do not. The read limit is tested first, so it is the one named when
    // both are out of range.
    auto in_range = [](std::int64_t units) { return units == -1 || units >= 1; };
    for (const auto& [member, units] :
         {std::pair{"MaxReadRequestUnits", read}, std::pair{"MaxWriteRequestUnits", write}}) {
        if (units && !in_range(*units)) {
            throw messages::invalid_parameter(fmt::format(
                "Requested {} for OnDemandThroughput for table is outside of valid range", member));
        }
    }
}

// A disabled stream on record counts the same as no stream: it can be enabled but not disabled
// again.
void restreamed(TableDescription& out, const TableUpdate& update, Instant now) {
    const auto& asked = *update.stream;
    auto& stream = out.latest_stream;
    const bool enabled = stream && stream->enabled;
    if (asked.enabled) {
        if (!asked.view_type) {
            throw messages::invalid_parameter(
                "StreamViewType is required when StreamEnabled is true");
        }
        if (enabled) throw messages::stream_already_enabled(out.name);
        // Replaces a disabled record instead of reviving it; the new one takes its label and ARN
        // from `now`.
        stream = tables::new_stream(out.arn, true, asked.view_type, now);
        return;
    }
    if (!enabled) throw messages::no_stream_to_disable(out.name);
    // Only the flag changes. Label, ARN and view type stay on record, and a view type in the
    // request is ignored.
    stream->enabled = false;
}

// Leaves the other members at their defaults, so the result carries no history of increases or
// decreases.
ProvisionedThroughput units(std::uint64_t read, std::uint64_t write) {
    ProvisionedThroughput out;
    out.read_capacity_units = read;
    out.write_capacity_units = write;
    return out;
}

}  // namespace

TableDescription apply(const TableDescription& current, const TableUpdate& update,
                       const RequestedKey& key, Instant now) {
    const auto effective = update.billing_mode.value_or(current.billing_mode);
    if (update.provisioned_throughput) throughput_given(current, update, effective);
    if (update.on_demand_throughput) on_demand_given(*update.on_demand_throughput, effective);
    TableDescription out = current;
    if (update.stream) restreamed(out, update, now);

    const bool was_provisioned = current.billing_mode == BillingMode::PROVISIONED;
    if (effective == BillingMode::PAY_PER_REQUEST) {
        // Set on a real switch only; repeating PAY_PER_REQUEST keeps the earlier time.
        if (was_provisioned) out.last_update_to_pay_per_request = now;
        out.provisioned_throughput = units(0, 0);
    } else if (const auto& asked = update.provisioned_throughput) {
        const auto read = static_cast<std::uint64_t>(asked->read_capacity_units);
        const auto write = static_cast<std::uint64_t>(asked->write_capacity_units);
        // changed_to carries the history of changes forward, while a table coming from on demand
        // starts a fresh one.
        out.provisioned_throughput =
            was_provisioned ? current.provisioned_throughput.changed_to(read, write, now)
                            : units(read, write);
    }

    if (const auto& limits = update.on_demand_throughput) {
        // The limits are replaced as a pair, not merged: 5/6 updated with only a write limit of 7
        // loses its read limit.
        out.on_demand_throughput = limits;
        if (!limits->max_read_request_units && !limits->max_write_request_units) {
            out.on_demand_throughput.reset();
        }
    }
    if (update.table_class) {
        out.table_class = update.table_class;
        // Stamped even when the class asked for is the one the table has.
        out.table_class_updated = now;
    }
    if (update.deletion_protection) out.deletion_protection = *update.deletion_protection;
    // Outer level absent leaves the key alone; present but empty inside clears it.
    if (key) out.kms_key_arn = *key;
    out.billing_mode = effective;
    out.status = models::dynamodb::table::TableStatus::UPDATING;
    return out;
}

}  // namespace quoravin::services::dynamodb::updates
