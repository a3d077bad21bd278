#include <gtest/gtest.h>

#include "services/dynamodb/dynamodb.hpp"
#include "services/dynamodb/service_fixture_test.hpp"
#include "services/dynamodb/table_operations/component.hpp"
#include "services/dynamodb/table_settings/settings.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "test_support/ddb_tables.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::dynamodb {
namespace {

using service_test::east;
const std::string arn = "arn:aws:dynamodb:us-east-1:123456789012:table/Music";

class TableSettings : public service_test::ServiceTest {
  protected:
    TableSettings() : ServiceTest({.start = clock::WallTime{}}) {
        auto table = service_test::on_demand_table("Music", "Artist");
        table.attribute_definitions.push_back({"Album", ScalarType::S});
        table.global_indexes =
            std::vector{test_support::ddb::index_on("ByAlbum", {test_support::ddb::hash("Album")})};
        service.tables().create_table(east, table);
        runner->run_all();
    }

    std::string tag(std::string_view target, const std::vector<Tag>& tags) {
        return test_support::outcome_line(
            [&] { service.settings().tag_resource(east, target, tags); });
    }
};

std::vector<Tag> numbered(int count, const std::string& value) {
    std::vector<Tag> out;
    for (int n = 0; n < count; ++n) out.push_back({"k" + std::to_string(n), value});
    return out;
}

TEST_F(TableSettings, TagsMergeInPlaceUpToFifty) {
    EXPECT_EQ(tag(arn, numbered(50, "a")), "");
    EXPECT_EQ(tag(arn, {{"new", "x"}}),
              "ValidationException: One or more parameter values were invalid: The number of tags "
              "on the resource exceeds the limit of 50");
    EXPECT_EQ(tag(arn, numbered(50, "b")), "");  // re-tagging never hits the limit
    service.settings().untag_resource(east, arn, {"k0", "absent"});
    EXPECT_EQ(tag(arn, {{"k1", "c"}, {"aws", "3"}, {"AWS:x", "caps"}, {"k1", "last"}}),
              "ValidationException: One or more parameter values were invalid: The number of tags "
              "on the resource exceeds the limit of 50");
    service.settings().untag_resource(east, arn, {"k2", "k3"});
    EXPECT_EQ(tag(arn, {{"k1", "c"}, {"aws", "3"}, {"AWS:x", "caps"}, {"k1", "last"}}), "");
    const auto tags = service.settings().tags_of_resource(east, arn);
    ASSERT_EQ(tags.size(), 49u);
    EXPECT_EQ(tags.front(), (Tag{"k1", "last"}));
    EXPECT_EQ(tags.back(), (Tag{"AWS:x", "caps"}));
}

TEST_F(TableSettings, TagRefusalsChangeNothing) {
    service.settings().tag_resource(east, arn, {{"team", "a"}});
    const std::pair<std::string, std::vector<Tag>> cases[] = {
        {"not an arn", {}},
        {arn, {{"aws:", "v"}}},
        {arn, {{"aws:x", "v"}}},
        {"arn:aws:dynamodb:us-east-1:999999999999:table/Music", {{"x", "v"}}},
        {"arn:aws:dynamodb:eu-west-1:123456789012:table/Music", {{"x", "v"}}},
        {arn + "/index/ByAlbum", {{"x", "v"}}},
    };
    const std::string refusals[] = {
        "ValidationException: Atleast one Tag needs to be provided as Input.",
        "ValidationException: One or more parameter values were invalid: Tag keys starting with "
        "'aws:' are reserved for system use",
        "ValidationException: One or more parameter values were invalid: Tag keys starting with "
        "'aws:' are reserved for system use",
        "ResourceNotFoundException: Requested resource not found: ResourcArn: "
        "arn:aws:dynamodb:us-east-1:999999999999:table/Music not found",
        "ResourceNotFoundException: Requested resource not found: ResourcArn: "
        "arn:aws:dynamodb:eu-west-1:123456789012:table/Music not found",
        "ValidationException: Invalid TableArn: Invalid ResourceArn provided as input " + arn +
            "/index/ByAlbum",
    };
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        EXPECT_EQ(tag(cases[n].first, cases[n].second), refusals[n]) << n;
    }
    EXPECT_EQ(test_support::outcome_line([&] { service.settings().untag_resource(east, arn, {}); }),
              "ValidationException: Atleast one Tag Key needs to be provided as Input.");
    EXPECT_EQ(service.settings().tags_of_resource(east, arn), (std::vector<Tag>{{"team", "a"}}));
}

TEST_F(TableSettings, InsightsSettleAndIndexesAnswerDisabled) {
    const auto music = TableRef::parse("Music");
    EXPECT_TRUE(service.settings().contributor_insights_summaries(east).empty());
    EXPECT_EQ(service.settings().update_contributor_insights(east, music, true),
              ContributorInsightsStatus::ENABLING);
    EXPECT_EQ(service.settings().contributor_insights_summaries(east).at(0).status,
              ContributorInsightsStatus::ENABLING);
    runner->run_all();
    EXPECT_EQ(service.settings().contributor_insights(east, music),
              ContributorInsightsStatus::ENABLED);
    // A disable before the enable settled wins.
    service.settings().update_contributor_insights(east, music, true);
    service.settings().update_contributor_insights(east, music, false);
    runner->run_all();
    EXPECT_EQ(service.settings().contributor_insights(east, music),
              ContributorInsightsStatus::DISABLED);
    EXPECT_TRUE(service.settings().contributor_insights_summaries(east).empty());

    EXPECT_EQ(service.settings().index_insights(east, music, "ByAlbum"),
              ContributorInsightsStatus::DISABLED);
    EXPECT_EQ(test_support::outcome_line(
                  [&] { service.settings().index_insights(east, music, "Missing"); }),
              "ResourceNotFoundException: Requested resource not found");
    EXPECT_EQ(test_support::outcome_line([&] {
                  service.settings().index_insights(east, TableRef::parse("Other"), "ByAlbum");
              }),
              "ResourceNotFoundException: Requested resource not found: Table: Other not found");
}

TEST_F(TableSettings, TimeToLiveIsChangedOnlyOnAnActiveTable) {
    const auto music = TableRef::parse("Music");
    EXPECT_EQ(service.settings().time_to_live(east, music),
              (models::dynamodb::settings::TimeToLiveDescription{}));
    models::dynamodb::requests::TableUpdate update;
    update.table_class = models::dynamodb::table::TableClass::STANDARD_INFREQUENT_ACCESS;
    service.tables().update_table(east, music, update);
    EXPECT_EQ(test_support::outcome_line([&] {
                  service.settings().update_time_to_live(east, music, {true, "expires"});
              }),
              "ResourceInUseException: Attempt to change a resource which is still in use: Table "
              "is being updated: Music");
    runner->run_all();
    EXPECT_EQ(service.settings().update_time_to_live(east, music, {true, "expires"}).attribute_name,
              "expires");
    EXPECT_EQ(service.settings().time_to_live(east, music).status,
              models::dynamodb::settings::TimeToLiveStatus::ENABLING);
    runner->run_all();
    EXPECT_EQ(service.settings().time_to_live(east, music),
              (models::dynamodb::settings::TimeToLiveDescription{
                  "expires", models::dynamodb::settings::TimeToLiveStatus::ENABLED}));
    EXPECT_EQ(test_support::outcome_line(
                  [&] { service.settings().time_to_live(east, TableRef::parse("Other")); }),
              "ResourceNotFoundException: Requested resource not found: Table: Other not found");
}

}  // namespace
}  // namespace quoravin::services::dynamodb
