/*
 * Encodes single-item, page and search replies, and the capacity and collection-size objects that
 * other encoders reuse. The reply functions test each optional part and call the shared helpers
 * only for those present. Capacity arrives as a count of half units and is halved on output, both
 * for totals and for the shares of a table or index.
 */
#include "routes/dynamodb/encode/item.hpp"

#include "models/dynamodb/capacity.hpp"

namespace quoravin::routes::dynamodb::encode::item {

using nlohmann::json;
using models::dynamodb::capacity::ReturnCapacity;
namespace value = models::dynamodb::value;

namespace {

// Maps each index name to its own units object; capacity() calls it only for a non-empty list.
json index_units(const models::dynamodb::capacity::IndexUnits& list) {
    json out = json::object();
    for (const auto& [name, count] : list) out[name] = units(count);
    return out;
}

}  // namespace

json units(CapacityUnits count) {
    // The count is converted to double before scaling, so an odd number of half units keeps its
    // fraction: 3 becomes 1.5.
    return json{{"CapacityUnits", static_cast<double>(count) * 0.5}};
}

json capacity(const ReportedCapacity& reported) {
    const auto& consumed = reported.consumed;
    // The total covers the table and its indexes together: 2 for the table and 1 for each of two
    // indexes is 4 half units, written as 2.0.
    json out{{"TableName", consumed.table},
             {"CapacityUnits", static_cast<double>(consumed.total()) * 0.5}};
    // Any mode but INDEXES stops at the total. Past this point Table is written even at zero,
    // while an index group with no entries is left out.
    if (reported.mode != ReturnCapacity::INDEXES) return out;
    out["Table"] = units(consumed.table_units);
    if (!consumed.global_indexes.empty()) {
        out["GlobalSecondaryIndexes"] = index_units(consumed.global_indexes);
    }
    if (!consumed.local_indexes.empty()) {
        out["LocalSecondaryIndexes"] = index_units(consumed.local_indexes);
    }
    return out;
}

json metrics(const ItemCollectionMetrics& metrics) {
    // The shift drops the part below one GiB (2^30 bytes), so 1000 bytes give [0.0,1.0] and
    // exactly 3 GiB give [3.0,4.0].
    const auto gib = static_cast<double>(metrics.size_bytes >> 30);
    return json{{"ItemCollectionKey", value::to_json(metrics.key)},
                {"SizeEstimateRangeGB", json::array({gib, gib + 1.0})}};
}

json read(const ReadOutcome& outcome) {
    json out = json::object();
    if (outcome.item) out["Item"] = value::to_json(*outcome.item);
    if (outcome.capacity) out["ConsumedCapacity"] = capacity(*outcome.capacity);
    return out;
}

json written(const WriteOutcome& outcome) {
    json out = json::object();
    if (outcome.attributes) out["Attributes"] = value::to_json(*outcome.attributes);
    if (outcome.capacity) out["ConsumedCapacity"] = capacity(*outcome.capacity);
    if (outcome.metrics) out["ItemCollectionMetrics"] = metrics(*outcome.metrics);
    return out;
}

json page(const ReadPage& page) {
    json out{{"Count", page.count}, {"ScannedCount", page.scanned_count}};
    // A present but empty list writes "Items":[], while an absent list leaves the member out, as
    // for a reply that only counts.
    if (page.items) {
        json items = json::array();
        for (const auto& item : *page.items) items.push_back(value::to_json(*item));
        out["Items"] = std::move(items);
    }
    if (page.last_evaluated_key) out["LastEvaluatedKey"] = value::to_json(*page.last_evaluated_key);
    if (page.capacity) out["ConsumedCapacity"] = capacity(*page.capacity);
    return out;
}

json searched(const models::dynamodb::vectors::VectorSearchResult& result) {
    json results = json::array();
    // Results keep the order in which the search returned them.
    for (const auto& [found, score] : result.results) {
        results.push_back(json{{"Item", value::to_json(found)}, {"Score", score}});
    }
    json out{{"SearchResults", std::move(results)}};
    // The flag decides, not the number, so a requested count of zero is still written.
    if (result.report_capacity) out["VectorSearchRequestBytes"] = result.request_bytes;
    return out;
}

}  // namespace quoravin::routes::dynamodb::encode::item
