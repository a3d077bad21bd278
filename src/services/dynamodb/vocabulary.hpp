// The model names the components of the DynamoDB service and their tests speak in (items, keys,
// tables, indexes, capacity, replicas, streams, backups, exports, imports), declared once for the
// whole services::dynamodb namespace so that a component's own namespace sees them without naming
// each again. Names only; no state.
#pragma once

#include "models/date_time.hpp"
#include "models/dynamodb/backup.hpp"
#include "models/dynamodb/capacity.hpp"
#include "models/dynamodb/change.hpp"
#include "models/dynamodb/conditions.hpp"
#include "models/dynamodb/enumerations.hpp"
#include "models/dynamodb/exports.hpp"
#include "models/dynamodb/global_tables.hpp"
#include "models/dynamodb/imports.hpp"
#include "models/dynamodb/index.hpp"
#include "models/dynamodb/items.hpp"
#include "models/dynamodb/key.hpp"
#include "models/dynamodb/limits.hpp"
#include "models/dynamodb/names.hpp"
#include "models/dynamodb/number.hpp"
#include "models/dynamodb/records.hpp"
#include "models/dynamodb/replicas.hpp"
#include "models/dynamodb/requests.hpp"
#include "models/dynamodb/settings.hpp"
#include "models/dynamodb/stored_item.hpp"
#include "models/dynamodb/streams.hpp"
#include "models/dynamodb/table.hpp"
#include "models/dynamodb/throughput.hpp"
#include "models/dynamodb/value.hpp"
#include "models/dynamodb/vectors.hpp"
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
using models::dynamodb::key::KeySchemaElement;
using models::dynamodb::key::ScalarType;
using models::dynamodb::ttl::WriteOrigin;

// Capacity.
using models::dynamodb::capacity::CapacityUnits;
using models::dynamodb::capacity::ConsumedCapacity;
using models::dynamodb::capacity::IndexUnits;
using models::dynamodb::capacity::ItemCollectionMetrics;
using models::dynamodb::capacity::ReportedCapacity;
using models::dynamodb::capacity::ReturnCapacity;

// Tables, their settings and their indexes.
using models::dynamodb::index::CreateIndex;
using models::dynamodb::index::DeleteIndex;
using models::dynamodb::index::IndexDescription;
using models::dynamodb::index::IndexKind;
using models::dynamodb::index::IndexStatus;
using models::dynamodb::index::IndexUpdate;
using models::dynamodb::index::NewIndex;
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
using models::dynamodb::replicas::ReplicaAction;
using models::dynamodb::replicas::ReplicaDescription;
using models::dynamodb::replicas::ReplicaMember;
using models::dynamodb::replicas::UpdateReplica;
using models::dynamodb::replicas::WriteVersion;

// Backups and restores.
using models::dynamodb::backup::BackupStatus;
using models::dynamodb::backup::RestoreOverrides;


// Conditions.
using models::dynamodb::conditions::WriteGuard;

// Exports.
using models::dynamodb::exports::ExportDescription;
using models::dynamodb::exports::ExportFormat;
using models::dynamodb::exports::ExportRequest;
using models::dynamodb::exports::ExportScope;
using models::dynamodb::exports::ExportStatus;
using models::dynamodb::exports::ExportType;
using models::dynamodb::exports::ExportViewType;
using models::dynamodb::exports::FullScope;
using models::dynamodb::exports::IncrementalRequest;
using models::dynamodb::exports::IncrementalScope;
using models::dynamodb::exports::ListJobs;

// Global tables.
using models::dynamodb::global_tables::GlobalSettingsUpdate;

// Imports.
using models::dynamodb::imports::ImportFormat;
using models::dynamodb::imports::ImportRequest;
using models::dynamodb::imports::InputCompressionType;


// Single-item requests and their outcomes.
using models::dynamodb::items::ConditionFailed;
using models::dynamodb::items::ReturnValues;
using models::dynamodb::items::SharedItem;
using models::dynamodb::items::WriteOutcome;
using models::dynamodb::items::WriteReturns;



// Table settings: time to live, Kinesis destinations, contributor insights.
using models::dynamodb::settings::ContributorInsightsStatus;
using models::dynamodb::settings::DestinationStatus;
using models::dynamodb::settings::KinesisDestination;
using models::dynamodb::settings::Precision;
using models::dynamodb::settings::TimeToLiveSetting;
using models::dynamodb::settings::TimeToLiveStatus;

// Streams and their records.
using models::dynamodb::streams::EventName;
using models::dynamodb::streams::LatestStream;
using models::dynamodb::streams::RecordPtr;
using models::dynamodb::streams::ShardDescription;
using models::dynamodb::streams::ShardIteratorType;
using models::dynamodb::streams::StreamRecord;
using models::dynamodb::streams::StreamStatus;

// Attribute value alternatives.
using models::dynamodb::value::L;
using models::dynamodb::value::N;
using models::dynamodb::value::S;

// Vector indexes.
using models::dynamodb::vectors::CreateVectorIndex;
using models::dynamodb::vectors::DistanceFunction;
using models::dynamodb::vectors::SearchSchemaElementType;
using models::dynamodb::vectors::VectorIndex;
using models::dynamodb::vectors::VectorSearch;

using models::date_time::Instant;
using models::region::Region;
using models::tag::Tag;

}  // namespace quoravin::services::dynamodb
