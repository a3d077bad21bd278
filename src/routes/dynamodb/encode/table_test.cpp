#include "routes/dynamodb/encode/table.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "routes/dynamodb/encode/settings.hpp"
#include "routes/dynamodb/encode/table_description.hpp"
#include "routes/protocol/reply.hpp"

namespace quoravin::routes::dynamodb::encode::table {
namespace {

namespace model = models::dynamodb;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using protocol::reply::json_text;

// 2024-01-01T00:00:00Z.
const models::date_time::Instant whole{std::chrono::seconds(1704067200)};

TableDescription minimal() {
    TableDescription table;
    table.name = "Music";
    table.arn = "arn:aws:dynamodb:us-east-1:000000000000:table/Music";
    table.id = "id-1";
    table.status = model::table::TableStatus::ACTIVE;
    table.created = whole;
    table.key_schema = {{"Artist", model::key::ScalarType::S},
                        model::key::KeyElement{"Song", model::key::ScalarType::N}};
    table.attribute_definitions = {{"Artist", model::key::ScalarType::S},
                                   {"Song", model::key::ScalarType::N}};
    table.provisioned_throughput.read_capacity_units = 5;
    table.provisioned_throughput.write_capacity_units = 6;
    return table;
}

TEST(DynamoTableEncoding, MinimalProvisionedTable) {
    EXPECT_EQ(json_text(description(minimal())),
              R"({"AttributeDefinitions":[{"AttributeName":"Artist","AttributeType":"S"},)"
              R"({"AttributeName":"Song","AttributeType":"N"}],)"
              R"("CreationDateTime":1704067200.0,"DeletionProtectionEnabled":false,"ItemCount":0,)"
              R"("KeySchema":[{"AttributeName":"Artist","KeyType":"HASH"},)"
              R"({"AttributeName":"Song","KeyType":"RANGE"}],)"
              R"("ProvisionedThroughput":{"NumberOfDecreasesToday":0,"ReadCapacityUnits":5,)"
              R"("WriteCapacityUnits":6},)"
              R"("TableArn":"arn:aws:dynamodb:us-east-1:000000000000:table/Music","TableId":"id-1",)"
              R"("TableName":"Music","TableSizeBytes":0,"TableStatus":"ACTIVE"})");
}

TEST(DynamoTableEncoding, Timestamps) {
    const std::pair<models::date_time::Instant, std::string> cases[] = {
        {whole, "1704067200.0"},
        {whole + milliseconds(500), "1704067200.5"},
        {whole + nanoseconds(1'234'500'000), "1704067201.234"},
        {whole + nanoseconds(999'999), "1704067200.0"},
    };
    for (const auto& [instant, text] : cases) {
        EXPECT_EQ(json_text(timestamp(instant)), text);
    }
}

TEST(DynamoTableEncoding, EveryMemberInByteOrder) {
    auto table = minimal();
    table.billing_mode = model::table::BillingMode::PAY_PER_REQUEST;
    table.last_update_to_pay_per_request = whole + milliseconds(1234);
    table.latest_stream = model::streams::LatestStream{"2024-01-01T00:00:00.000", "arn/stream/x",
                                                        true, model::streams::StreamViewType::KEYS_ONLY};
    table.kms_key_arn = "arn:key";
    table.table_class = model::table::TableClass::STANDARD_INFREQUENT_ACCESS;
    table.on_demand_throughput = model::throughput::OnDemandThroughput{-1, std::nullopt};
    model::index::IndexDescription global;
    global.name = "byAlbum";
    global.arn = "arn:idx";
    global.key_schema = {{"Album", model::key::ScalarType::S}, std::nullopt};
    global.projection = {model::index::ProjectionType::INCLUDE, {}};
    global.backfilling = true;
    global.status = model::table::TableStatus::CREATING;
    global.provisioned_throughput = model::throughput::ProvisionedThroughput{1, 2, 0, whole, std::nullopt};
    auto local = global;
    local.kind = model::index::IndexKind::Local;
    local.name = "local";
    local.projection = {model::index::ProjectionType::KEYS_ONLY, {"ignored"}};
    table.indexes = {local, global};
    model::vectors::VectorIndex vector;
    vector.name = "vec";
    vector.vector_attribute = "v";
    vector.dimensions = 3;
    vector.backfilling = false;
    vector.search_schema = {{"kind", model::vectors::SearchSchemaElementType::HASH}};
    table.vector_indexes = {vector};
    table.restore_summary = model::backup::RestoreSummary{"arn:source", std::nullopt, whole, false};
    table.replicas = model::replicas::GlobalTableView{{}, true, std::nullopt};

    const auto encoded = description(table);
    std::vector<std::string> names;
    for (const auto& [name, value] : encoded.items()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "AttributeDefinitions", "BillingModeSummary", "CreationDateTime",
                         "DeletionProtectionEnabled", "GlobalSecondaryIndexes", "GlobalTableVersion",
                         "ItemCount", "KeySchema", "LatestStreamArn", "LatestStreamLabel",
                         "LocalSecondaryIndexes", "OnDemandThroughput", "ProvisionedThroughput",
                         "Replicas", "RestoreSummary", "SSEDescription", "StreamSpecification",
                         "TableArn", "TableClassSummary", "TableId", "TableName",
                         "TableSizeBytes", "TableStatus", "VectorIndexes"}));
    const auto text = json_text(encoded);
    for (const std::string_view part : {
             R"("BillingModeSummary":{"BillingMode":"PAY_PER_REQUEST","LastUpdateToPayPerRequestDateTime":1704067201.234})",
             R"("GlobalSecondaryIndexes":[{"Backfilling":true,"IndexArn":"arn:idx","IndexName":"byAlbum","IndexSizeBytes":0,"IndexStatus":"CREATING","ItemCount":0,"KeySchema":[{"AttributeName":"Album","KeyType":"HASH"}],"Projection":{"NonKeyAttributes":[],"ProjectionType":"INCLUDE"},"ProvisionedThroughput":{"LastIncreaseDateTime":1704067200.0,"NumberOfDecreasesToday":0,"ReadCapacityUnits":1,"WriteCapacityUnits":2}}])",
             R"("LocalSecondaryIndexes":[{"IndexArn":"arn:idx","IndexName":"local","IndexSizeBytes":0,"ItemCount":0,"KeySchema":[{"AttributeName":"Album","KeyType":"HASH"}],"Projection":{"ProjectionType":"KEYS_ONLY"}}])",
             R"("OnDemandThroughput":{"MaxReadRequestUnits":-1})",
             R"("GlobalTableVersion":"2019.11.21")",
             R"("Replicas":[])",
             R"("RestoreSummary":{"RestoreDateTime":1704067200.0,"RestoreInProgress":false,"SourceTableArn":"arn:source"})",
             R"("SSEDescription":{"KMSMasterKeyArn":"arn:key","SSEType":"KMS","Status":"ENABLED"})",
             R"("StreamSpecification":{"StreamEnabled":true,"StreamViewType":"KEYS_ONLY"})",
             R"("TableClassSummary":{"TableClass":"STANDARD_INFREQUENT_ACCESS"})",
             R"("VectorIndexes":[{"Backfilling":false,"Dimensions":3,"DistanceFunction":"COSINE","IndexArn":"arn:aws:dynamodb:us-east-1:000000000000:table/Music/index/vec","IndexName":"vec","IndexSizeBytes":0,"IndexStatus":"CREATING","ItemCount":0,"Projection":{"ProjectionType":"ALL"},"SearchSchema":[{"AttributeName":"kind","SearchSchemaElementType":"HASH"}],"VectorAttribute":{"AttributeName":"v"}}])",
         }) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\nin " << text;
    }
    EXPECT_EQ(text.find("null"), std::string::npos) << text;
}

TEST(DynamoTableEncoding, StreamsAndBillingPresence) {
    auto disabled = minimal();
    disabled.latest_stream = model::streams::LatestStream{"label", "arn", false,
                                                          model::streams::StreamViewType::NEW_IMAGE};
    const auto shown = description(disabled);
    EXPECT_FALSE(shown.contains("StreamSpecification"));
    EXPECT_EQ(shown["LatestStreamLabel"], "label");
    EXPECT_FALSE(shown.contains("BillingModeSummary"));

    auto on_demand = minimal();
    on_demand.billing_mode = model::table::BillingMode::PAY_PER_REQUEST;
    EXPECT_EQ(json_text(description(on_demand)["BillingModeSummary"]),
              R"({"BillingMode":"PAY_PER_REQUEST"})");
    EXPECT_TRUE(description(on_demand).contains("ProvisionedThroughput"));

    auto switched_back = minimal();
    switched_back.last_update_to_pay_per_request = whole;
    EXPECT_EQ(json_text(description(switched_back)["BillingModeSummary"]),
              R"({"BillingMode":"PROVISIONED","LastUpdateToPayPerRequestDateTime":1704067200.0})");

    auto strong = minimal();
    strong.replicas = model::replicas::GlobalTableView{
        {model::replicas::ReplicaDescription{std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                             Region("eu-west-1"), model::table::TableStatus::ACTIVE,
                                             std::nullopt}},
        false, model::replicas::MultiRegionConsistency::STRONG};
    const auto replicated = description(strong);
    EXPECT_EQ(replicated["GlobalTableVersion"], "2017.11.29");
    EXPECT_EQ(replicated["MultiRegionConsistency"], "STRONG");
    EXPECT_EQ(replicated["Replicas"].size(), 1u);
}

TEST(DynamoSettingsEncoding, Replies) {
    namespace settings = encode::settings;
    using settings::ContributorInsightsStatus;
    const std::pair<nlohmann::json, std::string> cases[] = {
        {settings::time_to_live({std::nullopt, settings::TimeToLiveStatus::DISABLED}),
         R"({"TimeToLiveDescription":{"TimeToLiveStatus":"DISABLED"}})"},
        {settings::time_to_live({"expires", settings::TimeToLiveStatus::ENABLING}),
         R"({"TimeToLiveDescription":{"AttributeName":"expires","TimeToLiveStatus":"ENABLING"}})"},
        {settings::time_to_live_setting({true, "expires"}),
         R"({"TimeToLiveSpecification":{"AttributeName":"expires","Enabled":true}})"},
        {settings::tags({}), R"({"Tags":[]})"},
        {settings::tags({{"b", "1"}, {"a", ""}}),
         R"({"Tags":[{"Key":"b","Value":"1"},{"Key":"a","Value":""}]})"},
        {settings::insights("Music", ContributorInsightsStatus::ENABLED),
         R"({"ContributorInsightsStatus":"ENABLED","TableName":"Music"})"},
        {settings::insights_description("Music", ContributorInsightsStatus::DISABLED),
         R"({"ContributorInsightsRuleList":[],"ContributorInsightsStatus":"DISABLED","TableName":"Music"})"},
        {settings::insights_summaries({{"a", ContributorInsightsStatus::DISABLING}}),
         R"({"ContributorInsightsSummaries":[{"ContributorInsightsStatus":"DISABLING","TableName":"a"}]})"},
        {settings::destination({"arn:s", std::nullopt, settings::Precision::MICROSECOND,
                                settings::DestinationStatus::ENABLE_FAILED}),
         R"({"ApproximateCreationDateTimePrecision":"MICROSECOND","DestinationStatus":"ENABLE_FAILED","StreamArn":"arn:s"})"},
        {settings::kinesis_destinations(
             "Music", {{"arn:s", "why", settings::Precision::MILLISECOND,
                        settings::DestinationStatus::ACTIVE}}),
         R"({"KinesisDataStreamDestinations":[{"ApproximateCreationDateTimePrecision":"MILLISECOND","DestinationStatus":"ACTIVE","DestinationStatusDescription":"why","StreamArn":"arn:s"}],"TableName":"Music"})"},
        {settings::policy({"{}", "7"}), R"({"Policy":"{}","RevisionId":"7"})"},
        {settings::limits(settings::fixed_limits),
         R"({"AccountMaxReadCapacityUnits":80000,"AccountMaxWriteCapacityUnits":80000,"TableMaxReadCapacityUnits":40000,"TableMaxWriteCapacityUnits":40000})"},
        {settings::endpoints({{"127.0.0.1:4566", settings::endpoint_cache_minutes}}),
         R"({"Endpoints":[{"Address":"127.0.0.1:4566","CachePeriodInMinutes":1440}]})"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(json_text(value), text);
    }
}

}  // namespace
}  // namespace quoravin::routes::dynamodb::encode::table
