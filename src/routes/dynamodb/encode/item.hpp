// The JSON bodies of the item replies (GetItem, the three single-item writes, Query, Scan and
// SearchVectors)
// and their shared parts, the ConsumedCapacity and ItemCollectionMetrics objects that batches,
// transactions and statements write too. Members in ascending byte order of their names; an
// absent value leaves its member out. Stateless; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "models/dynamodb/capacity.hpp"
#include "models/dynamodb/items.hpp"
#include "models/dynamodb/reads.hpp"
#include "models/dynamodb/vectors.hpp"

namespace quoravin::routes::dynamodb::encode::item {

using models::dynamodb::capacity::CapacityUnits;
using models::dynamodb::capacity::ItemCollectionMetrics;
using models::dynamodb::capacity::ReportedCapacity;
using models::dynamodb::items::ReadOutcome;
using models::dynamodb::items::WriteOutcome;
using models::dynamodb::reads::ReadPage;

nlohmann::json read(const ReadOutcome& outcome);
nlohmann::json written(const WriteOutcome& outcome);
nlohmann::json page(const ReadPage& page);
// SearchVectors: SearchResults (Item, Score), and VectorSearchRequestBytes when asked for.
nlohmann::json searched(const models::dynamodb::vectors::VectorSearchResult& result);

// TableName and CapacityUnits; for INDEXES also Table and the non-empty index shares.
nlohmann::json capacity(const ReportedCapacity& reported);
// {"CapacityUnits": half units / 2}.
nlohmann::json units(CapacityUnits count);
// ItemCollectionKey and SizeEstimateRangeGB [whole GiB, whole GiB + 1].
nlohmann::json metrics(const ItemCollectionMetrics& metrics);

}  // namespace quoravin::routes::dynamodb::encode::item
