#include "routes/s3/reports/codec.hpp"

#include <gtest/gtest.h>

#include "routes/s3/reports/models.hpp"
#include "routes/s3/reports/route.hpp"
#include "test_support/s3_calls.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/reports/configurations.hpp"
#include "services/s3/role_authorizer/neighbour_interfaces.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_memory_service.hpp"
#include "test_support/s3_reports_provider.hpp"

namespace quoravin::routes::s3::reports {
namespace {

using nlohmann::json;

const std::string kRefused = "400 InvalidRequest: Invalid S3 family request";
const std::string kNs = R"( xmlns="http://s3.amazonaws.com/doc/2006-03-01/")";
const std::string kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

AwsRequest request_of(std::string method, const std::string& target, std::string body = {}) {
    AwsRequest request;
    request.method = std::move(method);
    test_calls::set_target(request, target);
    request.body = std::move(body);
    return request;
}

// The decoded input, or the refusal as "status Code: message".
std::string decoded(std::string_view operation, std::string method, const std::string& target,
                    std::string body = {}) {
    try {
        return decode(request_of(std::move(method), target, std::move(body)), operation, "src", "")
            .dump();
    } catch (const AwsError& error) {
        return std::to_string(error.status) + " " + error.code + ": " + error.message;
    }
}

std::string inventory_xml(std::string_view inside) {
    return R"(<InventoryConfiguration xmlns="http://s3.amazonaws.com/doc/2006-03-01/">)" +
           std::string(inside) + "</InventoryConfiguration>";
}

const std::string kInventoryBody =
    "<Destination><S3BucketDestination><Bucket>arn:aws:s3:::dst</Bucket><Format>CSV</Format>"
    "<Prefix>inv</Prefix></S3BucketDestination></Destination><IsEnabled>true</IsEnabled>"
    "<Id>daily</Id><IncludedObjectVersions>All</IncludedObjectVersions>"
    "<Schedule><Frequency>Daily</Frequency></Schedule>";

TEST(ReportModel, PinnedModelParsesAndValidates) {
    const auto& model = models::MODELS();
    EXPECT_EQ(model["metadata"]["protocol"], "rest-xml");
    // The 24 operations botocore publishes and the five added by hand.
    EXPECT_EQ(model["operations"].size(), 29u);
    EXPECT_TRUE(model["operations"].contains("PutObjectAnnotation"));
    EXPECT_TRUE(model["operations"].contains("UpdateBucketMetadataAnnotationTableConfiguration"));
    EXPECT_NO_THROW(models::validate(model));
    auto broken = model;
    broken["shapes"].erase("InventoryConfiguration");
    EXPECT_THROW(models::validate(broken), std::runtime_error);
    auto unpaid = model;
    unpaid["shapes"]["PutBucketMetricsConfigurationRequest"].erase("payload");
    EXPECT_THROW(models::validate(unpaid), std::runtime_error);
    auto lacking = model;
    lacking["operations"].erase("ListBucketAnalyticsConfigurations");
    EXPECT_THROW(models::validate(lacking), std::runtime_error);
}

TEST(ReportCodec, DecodesBodiesQueriesAndHeaders) {
    const std::string put = "PutBucketInventoryConfiguration";
    EXPECT_EQ(
        decoded(put, "PUT", "/src?inventory&id=daily", inventory_xml(kInventoryBody)),
        R"({"Bucket":"src","Id":"daily","InventoryConfiguration":{"Destination":)"
        R"({"S3BucketDestination":{"Bucket":"arn:aws:s3:::dst","Format":"CSV","Prefix":"inv"}},)"
        R"("Id":"daily","IncludedObjectVersions":"All","IsEnabled":true,)"
        R"("Schedule":{"Frequency":"Daily"}}})");
    // Repeated Tag elements inside And become the flattened Tags list; Field items a list.
    const std::string metrics =
        "<MetricsConfiguration><Id>m</Id><Filter><And><Prefix>p</Prefix>"
        "<Tag><Key>a</Key><Value>1</Value></Tag><Tag><Key>b</Key><Value>2</Value></Tag>"
        "</And></Filter></MetricsConfiguration>";
    EXPECT_EQ(decoded("PutBucketMetricsConfiguration", "PUT", "/src?metrics&id=m", metrics),
              R"({"Bucket":"src","Id":"m","MetricsConfiguration":{"Filter":{"And":{"Prefix":"p",)"
              R"("Tags":[{"Key":"a","Value":"1"},{"Key":"b","Value":"2"}]}},"Id":"m"}})");
    const std::string tiering =
        "<IntelligentTieringConfiguration><Id>t</Id><Status>Enabled</Status>"
        "<Tiering><Days>+90</Days><AccessTier>ARCHIVE_ACCESS</AccessTier></Tiering>"
        "<Tiering><Days>180</Days><AccessTier>DEEP_ARCHIVE_ACCESS</AccessTier></Tiering>"
        "</IntelligentTieringConfiguration>";
    EXPECT_EQ(decoded("PutBucketIntelligentTieringConfiguration", "PUT",
                      "/src?intelligent-tiering&id=t", tiering),
              R"({"Bucket":"src","Id":"t","IntelligentTieringConfiguration":{"Id":"t",)"
              R"("Status":"Enabled","Tierings":[{"AccessTier":"ARCHIVE_ACCESS","Days":90},)"
              R"({"AccessTier":"DEEP_ARCHIVE_ACCESS","Days":180}]}})");
    EXPECT_EQ(
        decoded("ListBucketMetricsConfigurations", "GET", "/src?metrics&continuation-token=x"),
        R"({"Bucket":"src","ContinuationToken":"x"})");
    auto owned = request_of("GET", "/src?inventory&id=a");
    owned.headers["x-amz-expected-bucket-owner"] = "000000000000";
    EXPECT_EQ(decode(owned, "GetBucketInventoryConfiguration", "src", "").dump(),
              R"({"Bucket":"src","ExpectedBucketOwner":"000000000000","Id":"a"})");
}

TEST(ReportCodec, RefusesWhatTheModelDoesNot) {
    const std::string put = "PutBucketInventoryConfiguration";
    const std::string target = "/src?inventory&id=daily";
    auto replaced = [](std::string text, std::string_view from, std::string_view to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string refused[] = {
        decoded(put, "PUT", target),  // the payload is required
        decoded(put, "PUT", "/src?inventory", inventory_xml(kInventoryBody)),  // so is the id
        decoded(put, "PUT", target,
                "<!DOCTYPE x [<!ENTITY e \"e\">]>" + inventory_xml(kInventoryBody)),
        decoded(put, "PUT", target, "<Other>" + kInventoryBody + "</Other>"),
        decoded(put, "PUT", target, inventory_xml(kInventoryBody + "<Unknown/>")),
        decoded(put, "PUT", target, inventory_xml(kInventoryBody + "<Id>again</Id>")),
        decoded(put, "PUT", target, inventory_xml(kInventoryBody).substr(10)),
        decoded(put, "PUT", target, inventory_xml(replaced(kInventoryBody, "true", "True"))),
        decoded(put, "PUT", target, inventory_xml(replaced(kInventoryBody, "All", "Some"))),
        decoded(put, "PUT", target, inventory_xml(replaced(kInventoryBody, "CSV", "TSV"))),
        decoded(put, "PUT", target,
                inventory_xml(kInventoryBody +
                              "<OptionalFields><Field>Owner</Field></OptionalFields>")),
        decoded(put, "PUT", target, inventory_xml(replaced(kInventoryBody, "daily", "\xff"))),
        decoded("PutBucketIntelligentTieringConfiguration", "PUT", "/src?intelligent-tiering&id=t",
                "<IntelligentTieringConfiguration><Id>t</Id><Status>Enabled</Status><Tiering>"
                "<Days>5.0</Days><AccessTier>ARCHIVE_ACCESS</AccessTier></Tiering>"
                "</IntelligentTieringConfiguration>"),
        decoded("DeleteBucketInventoryConfiguration", "DELETE", target, inventory_xml("")),
    };
    for (const auto& outcome : refused) EXPECT_EQ(outcome, kRefused);
}

TEST(ReportCodec, ValidatesBoundsOfStringsAndNumbers) {
    // The checksum algorithm of a metadata-table request is a header bound by an enum.
    const std::string table =
        "<MetadataTableConfiguration><S3TablesDestination><TableBucketArn>arn</TableBucketArn>"
        "<TableName>t</TableName></S3TablesDestination></MetadataTableConfiguration>";
    auto request = request_of("POST", "/src?metadataTable", table);
    request.headers["x-amz-sdk-checksum-algorithm"] = "MD4";
    EXPECT_THROW(decode(request, "CreateBucketMetadataTableConfiguration", "src", ""), AwsError);
    request.headers["x-amz-sdk-checksum-algorithm"] = "CRC32";
    EXPECT_NO_THROW(decode(request, "CreateBucketMetadataTableConfiguration", "src", ""));
    // ObjectKey is the one bounded shape these operations reach (a length of at least 1).
    const json key = {{"shape", "ObjectKey"}};
    EXPECT_THROW(validate(key, ""), AwsError);
    EXPECT_NO_THROW(validate(key, "a"));
    EXPECT_THROW(validate({{"shape", "TagSet"}}, json::object()), AwsError);
    EXPECT_THROW(validate({{"shape", "Tag"}}, {{"Key", "k"}}), AwsError);
    EXPECT_NO_THROW(validate({{"shape", "Tag"}}, {{"Key", "k"}, {"Value", "v"}}));
    EXPECT_THROW(validate({{"shape", "Tag"}}, {{"Key", "k"}, {"Value", "v"}, {"Other", 1}}),
                 AwsError);
    EXPECT_THROW(validate({{"shape", "InventoryFrequency"}}, "Hourly"), AwsError);
}

TEST(ReportCodec, RendersMembersInNameOrderAndListsAsTheModelSays) {
    const json configuration = {
        {"Schedule", {{"Frequency", "Daily"}}},
        {"OptionalFields", {"Size", "ETag"}},
        {"IsEnabled", true},
        {"IncludedObjectVersions", "All"},
        {"Id", "daily"},
        {"Filter", {{"Prefix", "p"}}},
        {"Destination",
         {{"S3BucketDestination", {{"Bucket", "arn:aws:s3:::dst"}, {"Format", "CSV"}}}}},
        {"NotAMember", 1},
    };
    auto reply =
        respond("GetBucketInventoryConfiguration", {{"InventoryConfiguration", configuration}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.str(),
              kDeclaration + "<InventoryConfiguration" + kNs +
                  "><Destination><S3BucketDestination><Bucket>arn:aws:s3:::dst</Bucket>"
                  "<Format>CSV</Format></S3BucketDestination></Destination>"
                  "<Filter><Prefix>p</Prefix></Filter><Id>daily</Id>"
                  "<IncludedObjectVersions>All</IncludedObjectVersions><IsEnabled>true</IsEnabled>"
                  "<OptionalFields><Field>Size</Field><Field>ETag</Field></OptionalFields>"
                  "<Schedule><Frequency>Daily</Frequency></Schedule></InventoryConfiguration>");
    reply = respond("ListBucketMetricsConfigurations",
                    {{"MetricsConfigurationList", {{{"Id", "a"}}, {{"Id", "b"}}}},
                     {"IsTruncated", true},
                     {"NextContinuationToken", "n"},
                     {"ContinuationToken", "c"}});
    EXPECT_EQ(reply.body.str(),
              kDeclaration + "<ListBucketMetricsConfigurations" + kNs +
                  "><ContinuationToken>c</ContinuationToken><IsTruncated>true</IsTruncated>"
                  "<MetricsConfiguration><Id>a</Id></MetricsConfiguration>"
                  "<MetricsConfiguration><Id>b</Id></MetricsConfiguration>"
                  "<NextContinuationToken>n</NextContinuationToken>"
                  "</ListBucketMetricsConfigurations>");
    reply = respond("ListBucketAnalyticsConfigurations",
                    {{"AnalyticsConfigurationList", json::array()}, {"IsTruncated", false}});
    EXPECT_EQ(reply.body.str(), kDeclaration + "<ListBucketAnalyticsConfigurations" + kNs +
                                    "><IsTruncated>false</IsTruncated>"
                                    "</ListBucketAnalyticsConfigurations>");
    EXPECT_EQ(respond("DeleteBucketMetricsConfiguration", json::object()).status, 204);
    EXPECT_EQ(respond("PutBucketMetricsConfiguration", json::object()).body.str(), "");
    // A scalar member present as null renders "null"; a structure one an empty element.
    reply = respond("GetBucketMetricsConfiguration",
                    {{"MetricsConfiguration", {{"Id", nullptr}, {"Filter", nullptr}}}});
    EXPECT_EQ(reply.body.str(), kDeclaration + "<MetricsConfiguration" + kNs +
                                    "><Filter></Filter><Id>null</Id></MetricsConfiguration>");
}

class AllowArchive final : public services::s3::role_authorizer::ArchiveAuthorizer {
  public:
    void require(std::string_view, std::string_view,
                 const std::optional<std::string>&) const override {}
};

struct RouteFixture : ::testing::Test {
    RouteFixture() : s3(services::s3::testing::memory_s3({"src", "dst"})) {}

    // "status body" of the reply, or "status Code: message" of the refusal; "declined".
    std::string send(std::string method, const std::string& target, std::string body = {}) {
        const auto request = request_of(std::move(method), target, std::move(body));
        try {
            auto reply = route(*s3, request, "src", "");
            if (!reply) return "declined";
            return std::to_string(reply->status) + " " + reply->body.str();
        } catch (const AwsError& error) {
            return std::to_string(error.status) + " " + error.code + ": " + error.message;
        }
    }

    std::shared_ptr<services::s3::S3> s3;
};

TEST_F(RouteFixture, ConfigurationCallsEndToEndOfTheRoute) {
    const auto body = inventory_xml(kInventoryBody);
    EXPECT_EQ(send("PUT", "/src?inventory&id=daily", body),
              "501 NotImplemented: A configured reports worker and Iceberg provider are required");
    s3->reports().set_reports_provider(std::make_shared<services::s3::testing::RecordingReports>());
    EXPECT_EQ(send("PUT", "/src?inventory&id=daily", body), "200 ");
    EXPECT_EQ(send("GET", "/src?inventory&id=daily"),
              "200 " + kDeclaration + "<InventoryConfiguration" + kNs +
                  "><Destination><S3BucketDestination><Bucket>arn:aws:s3:::dst</Bucket>"
                  "<Format>CSV</Format><Prefix>inv</Prefix></S3BucketDestination></Destination>"
                  "<Id>daily</Id><IncludedObjectVersions>All</IncludedObjectVersions>"
                  "<IsEnabled>true</IsEnabled><Schedule><Frequency>Daily</Frequency></Schedule>"
                  "</InventoryConfiguration>");
    const auto listed = send("GET", "/src?inventory");
    EXPECT_NE(listed.find("<ListBucketInventoryConfigurations" + kNs + "><InventoryConfiguration>"),
              std::string::npos)
        << listed;
    EXPECT_NE(listed.find("</InventoryConfiguration><IsTruncated>false</IsTruncated>"),
              std::string::npos);
    EXPECT_EQ(send("PUT", "/src?inventory&id=other", body),
              "400 InvalidArgument: Invalid reporting configuration");
    EXPECT_EQ(send("GET", "/src?inventory&continuation-token=bad"),
              "400 InvalidArgument: Invalid reporting configuration");
    EXPECT_EQ(send("DELETE", "/src?inventory&id=daily"), "204 ");
    EXPECT_EQ(send("GET", "/src?inventory&id=daily"),
              "404 NoSuchConfiguration: Configuration does not exist");
    EXPECT_EQ(send("POST", "/src?metadataTable", "<MetadataTableConfiguration/>"), kRefused);
    EXPECT_EQ(send("DELETE", "/src?metadataTable"), "204 ");
    EXPECT_EQ(send("GET", "/src?metadataTable"),
              "404 NoSuchConfiguration: Configuration does not exist");
    // The section's state is required.
    EXPECT_EQ(send("PUT", "/src?metadataAnnotationTable", "<AnnotationTableConfiguration/>"),
              kRefused);
    EXPECT_EQ(send("PUT", "/src?metadataAnnotationTable",
                   "<AnnotationTableConfiguration><ConfigurationState>ENABLED"
                   "</ConfigurationState></AnnotationTableConfiguration>"),
              "404 NoSuchConfiguration: Configuration does not exist");
    EXPECT_EQ(send("GET", "/src?logging"), "declined");
}

}  // namespace
}  // namespace quoravin::routes::s3::reports
