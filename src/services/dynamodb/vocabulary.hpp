// The model names every component of the DynamoDB service speaks in (items, keys, tables,
// indexes, capacity, replicas), declared once for the whole services::dynamodb namespace so that
// a component's own namespace sees them without naming each again. Names only; no state.
#pragma once

#include "models/date_time.hpp"
#include "models/dynamodb/capacity.hpp"
#include "models/dynamodb/change.hpp"
#include "models/dynamodb/enumerations.hpp"
#include "models/dynamodb/index.hpp"
#include "models/dynamodb/key.hpp"
#include "models/dynamodb/limits.hpp"
#include "models/dynamodb/names.hpp"
#include "models/dynamodb/number.hpp"
#include "models/dynamodb/records.hpp"
#include "models/dynamodb/replicas.hpp"
#include "models/dynamodb/requests.hpp"
#include "models/dynamodb/stored_item.hpp"
#include "models/dynamodb/table.hpp"
#include "models/dynamodb/throughput.hpp"
#include "models/dynamodb/value.hpp"
#include "models/region.hpp"
#include "models/tag.hpp"

namespace quoravin::services::dynamodb {

// Items, keys and names.
using models::dynamodb::AttributeName;
using models::dynamodb::AttributeValue;
using models::dynamodb::Change;
using models::dynamodb::DynamoDbLimits;
using models::dynamodb::IndexName;
using models::dynamodb::Item;
using models::dynamodb::KeyValue;
using models::dynamodb::Number;
using models::dynamodb::PrimaryKey;
using models::dynamodb::StoredItem;
using models::dynamodb::StoredItemPtr;
using models::dynamodb::TableName;
using models::dynamodb::TableRef;
using models::dynamodb::key::AttributeDefinition;
using models::dynamodb::key::KeyElement;
using models::dynamodb::key::KeySchema;
using models::dynamodb::key::ScalarType;
using models::dynamodb::ttl::WriteOrigin;

// Capacity.
using models::dynamodb::capacity::CapacityUnits;
using models::dynamodb::capacity::ConsumedCapacity;
using models::dynamodb::capacity::ItemCollectionMetrics;
using models::dynamodb::capacity::ReportedCapacity;
using models::dynamodb::capacity::ReturnCapacity;

// Tables, their settings and their indexes.
using models::dynamodb::index::CreateIndex;
using models::dynamodb::index::DeleteIndex;
using models::dynamodb::index::IndexDescription;
using models::dynamodb::index::IndexKind;
using models::dynamodb::index::IndexStatus;
using models::dynamodb::index::ProjectionType;
using models::dynamodb::index::UpdateIndex;
using models::dynamodb::requests::NewTable;
using models::dynamodb::requests::SseSettings;
using models::dynamodb::requests::StreamSpecification;
using models::dynamodb::requests::TableUpdate;
using models::dynamodb::streams::StreamViewType;
using models::dynamodb::table::BillingMode;
using models::dynamodb::table::TableClass;
using models::dynamodb::table::TableDescription;
using models::dynamodb::table::TableStatus;
using models::dynamodb::throughput::OnDemandThroughput;
using models::dynamodb::throughput::ProvisionedThroughput;
using models::dynamodb::throughput::Throughput;

// Replicas.
using models::dynamodb::replicas::CreateReplica;
using models::dynamodb::replicas::DeleteReplica;
using models::dynamodb::replicas::MultiRegionConsistency;
using models::dynamodb::replicas::ReplicaDescription;
using models::dynamodb::replicas::ReplicaMember;
using models::dynamodb::replicas::UpdateReplica;

using models::date_time::Instant;
using models::region::Region;
using models::tag::Tag;

}  // namespace quoravin::services::dynamodb
