/*
 * Finds and deletes items whose time to live has run out, in two separate steps. `expired`
 * collects candidates from the tables' indexes under a read of each table; `delete_expired` later
 * locks the table and checks the candidate again, since writes may have come in between. `sweep`
 * runs both for one region, and faults are contained per table while collecting and per item while
 * deleting.
 */
#include "services/dynamodb/expiry/expiry.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "models/error.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::services::dynamodb::expiry {

namespace {

bool sweepable(TableStatus status) {
    return status == TableStatus::ACTIVE || status == TableStatus::UPDATING;
}

// The AwsError clause stands first so that its own message is used even where a more general
// clause would match too.
std::string expiry_fault_text(std::exception_ptr fault) {
    try {
        std::rethrow_exception(fault);
    } catch (const AwsError& error) {
        return error.message;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown fault";
    }
}

}  // namespace

Number epoch_seconds(std::int64_t seconds) {
    // `std::get` would throw if the text did not parse, but a 64-bit integer has at most 19
    // digits, well within a DynamoDB Number's 38.
    return std::get<Number>(Number::parse(std::to_string(seconds)));
}

Window Window::at(clock::WallTime now) {
    // At 1700000000.9 the bounds are 1542320000 and 1700000000, so an item due at 1700000000.5
    // waits for the next second. `floor` rounds down before the epoch as well.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    return {epoch_seconds(seconds - window_seconds), epoch_seconds(seconds)};
}

Expiry::Expiry(std::shared_ptr<const catalog::Catalog> catalog,
               std::shared_ptr<const clock::Clock> clock)
    : catalog_(std::move(catalog)), clock_(std::move(clock)) {}

std::vector<ExpiredItem> Expiry::expired(const Region& region) const {
    const auto window = Window::at(clock_->now());
    std::vector<ExpiredItem> out;
    for (const auto& table : catalog_->tables(region)) {
        try {
            const auto reading = table->read();
            const auto& setting = reading->time_to_live();
            // The index is also kept while time to live is ENABLING, so entries in it do not yet
            // mean that deletions may start.
            if (setting.status != TimeToLiveStatus::ENABLED || !setting.attribute_name) continue;
            if (!sweepable(reading->description.status)) continue;
            auto due = reading->expiry().within(window.lower, window.upper);
            // The index gives them by second; deletions follow the table's key order.
            std::sort(due.begin(), due.end(),
                      [](const auto& left, const auto& right) { return left.key < right.key; });
            for (auto& entry : due) {
                out.push_back({table->name(), table->id(), *setting.attribute_name,
                               std::move(entry.value), std::move(entry.key)});
            }
        } catch (...) {
            spdlog::error("DynamoDB expiry sweep skipped table {}: {}", table->name(),
                          expiry_fault_text(std::current_exception()));
        }
    }
    return out;
}

bool Expiry::delete_expired(const Region& region, const ExpiredItem& item) const {
    auto table = catalog_->find(region, item.table);
    // A table deleted and created again under the same name has another id, and its items must not
    // fall to an old candidate.
    if (!table || table->id() != item.table_id) return false;
    {
        auto locked = table->lock();
        const auto& setting = locked->time_to_live();
        if (!sweepable(locked->description.status)) return false;
        // An absent attribute name compares unequal to the recorded one, so it needs no check of
        // its own.
        if (setting.status != TimeToLiveStatus::ENABLED ||
            setting.attribute_name != item.attribute) {
            return false;
        }
        const auto stored = locked->storage().find(item.key);
        if (!stored) return false;
        const auto found = stored->item.find(item.attribute);
        if (found == stored->item.end()) return false;
        const auto* number = std::get_if<models::dynamodb::value::N>(&found->second.variant());
        // The clock is not read again: a changed value is refused even if it is also in the past,
        // and a later sweep can pick it up.
        if (number == nullptr || !(number->value == item.value)) return false;
        // The null new item makes this commit a removal. The enclosing block ends the lock before
        // the change is reported.
        locked->commit(item.key, nullptr, models::dynamodb::ttl::WriteOrigin::TimeToLive,
                       std::nullopt, table_state::Bound::Waived);
    }
    observability::committed(region, "dynamodb", {item.table},
                             nlohmann::json{{"operation", "TTLDelete"}, {"identity", "Service"}});
    return true;
}

void Expiry::sweep(const Region& region) const {
    for (const auto& item : expired(region)) {
        try {
            delete_expired(region, item);
        } catch (...) {
            spdlog::error("DynamoDB expiry sweep skipped an item of table {}: {}", item.table,
                          expiry_fault_text(std::current_exception()));
        }
    }
}

}  // namespace quoravin::services::dynamodb::expiry
