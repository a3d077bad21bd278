#include "routes/rds/rds_endpoint.hpp"

#include <gtest/gtest.h>

#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/loops/pace.hpp"
#include "services/rds/service.hpp"
#include "test_support/manual_background.hpp"
#include "test_support/rds_doubles.hpp"

namespace quoravin::routes::rds {
namespace {
namespace endpoint_cases {

using models::region::Region;

// The endpoint over a service whose containers, probe, ports and background work the test
// holds; nothing runs until the test runs the background.
struct Served {
    Served() {
        services::rds::runtime::RuntimeParts parts;
        parts.containers = containers;
        parts.probe = probe;
        parts.ports = std::make_shared<test_support::RdsPorts>();
        parts.pace = std::make_shared<services::loops::ManualPace>(clock);
        parts.endpoint_host = "127.0.0.1";
        models::config::RdsConfig config;
        config.images = {{"postgres", "quoravin/rds-postgres:15"}};
        config.endpoint_host = "127.0.0.1";
        rds = std::make_shared<services::rds::service::Rds>(
            "123456789012", std::make_shared<services::ids::SequentialIds>(), clock, config,
            services::rds::service::RdsRuntime{parts, background});
        endpoint = std::make_unique<RdsEndpoint>(rds);
    }
    ~Served() { background->discard_pending(); }

    AwsResponse call(std::string body, models::request::Pairs query = {}) const {
        AwsRequest request;
        request.region = Region("us-east-1");
        request.method = "POST";
        request.path = "/";
        request.query = std::move(query);
        request.request_id = "req-1";
        request.headers["content-type"] = "application/x-www-form-urlencoded";
        request.body = std::move(body);
        return endpoint->respond(std::move(request));
    }

    std::shared_ptr<services::clock::ManualClock> clock =
        std::make_shared<services::clock::ManualClock>(
            services::clock::WallTime{std::chrono::seconds(1714566605)});
    std::shared_ptr<test_support::RdsContainers> containers =
        std::make_shared<test_support::RdsContainers>();
    std::shared_ptr<test_support::RdsProbe> probe = std::make_shared<test_support::RdsProbe>();
    std::shared_ptr<test_support::ManualBackground> background =
        std::make_shared<test_support::ManualBackground>();
    std::shared_ptr<services::rds::service::Rds> rds;
    std::unique_ptr<RdsEndpoint> endpoint;
};

constexpr const char* creation =
    "Action=CreateDBInstance&DBInstanceIdentifier=Orders&Engine=postgres&"
    "DBInstanceClass=db.t3.micro&AllocatedStorage=20&MasterUsername=admin1&"
    "MasterUserPassword=S3cret-pw&DBName=shop";

std::string error_document(const char* code, const std::string& message) {
    return std::string(models::xml::kXmlDeclaration) +
           "<ErrorResponse xmlns=\"http://rds.amazonaws.com/doc/2014-10-31/\"><Error>"
           "<Type>Sender</Type><Code>" +
           code + "</Code><Message>" + message +
           "</Message></Error>"
           "<RequestId>req-1</RequestId></ErrorResponse>";
}

TEST(RdsEndpoint, RefusesWhatNamesNoServedAction) {
    const Served served;
    const struct {
        const char* body;
        const char* code;
        std::string message;
    } cases[] = {
        {"DBInstanceIdentifier=a", "MissingParameter",
         "The request must contain the parameter Action"},
        {"Action=", "InvalidAction", "The action  is not supported by rds"},
        {"Action=createDBInstance", "InvalidAction",
         "The action createDBInstance is not supported by rds"},
        {"Action=CreateDBSnapshot", "InvalidAction",
         "The action CreateDBSnapshot is not supported by rds"},
        // The first Action counts.
        {"Action=Nope&Action=DescribeDBInstances", "InvalidAction",
         "The action Nope is not supported by rds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto reply = served.call(c.body);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.content_type, "text/xml");
        EXPECT_EQ(reply.body.str(), error_document(c.code, c.message));
    }
}

TEST(RdsEndpoint, LifecycleActionsDecodeThenAreNotImplemented) {
    const Served served;
    const struct {
        const char* body;
        std::uint16_t status;
        std::string code;
        std::string message;
    } cases[] = {
        {"Action=StopDBInstance&DBInstanceIdentifier=a", 501, "NotImplemented",
         "StopDBInstance is not implemented yet"},
        {"Action=StartDBInstance", 400, "MissingParameter",
         "The request must contain the parameter DBInstanceIdentifier"},
        {"Action=RebootDBInstance&DBInstanceIdentifier=a", 501, "NotImplemented",
         "RebootDBInstance is not implemented yet"},
        {"Action=ModifyDBInstance&DBInstanceIdentifier=a&AllocatedStorage=x", 400,
         "InvalidParameterValue", "Invalid value for parameter AllocatedStorage: x"},
        {"Action=ModifyDBInstance&DBInstanceIdentifier=a", 501, "NotImplemented",
         "ModifyDBInstance is not implemented yet"},
        // The identifier before the snapshot's combination.
        {"Action=DeleteDBInstance", 400, "MissingParameter",
         "The request must contain the parameter DBInstanceIdentifier"},
        {"Action=DeleteDBInstance&DBInstanceIdentifier=a&SkipFinalSnapshot=True", 400,
         "InvalidParameterValue", "Invalid value for parameter SkipFinalSnapshot: True"},
        {"Action=DeleteDBInstance&DBInstanceIdentifier=a&SkipFinalSnapshot=true&"
         "FinalDBSnapshotIdentifier=",
         400, "InvalidParameterCombination",
         "FinalDBSnapshotIdentifier cannot be specified when SkipFinalSnapshot is enabled."},
        {"Action=DeleteDBInstance&DBInstanceIdentifier=a&SkipFinalSnapshot=true", 501,
         "NotImplemented", "DeleteDBInstance is not implemented yet"},
        {"Action=DeleteDBSnapshot", 400, "MissingParameter",
         "The request must contain the parameter DBSnapshotIdentifier"},
        {"Action=AddTagsToResource&Tags.member.1.Key=k", 400, "MissingParameter",
         "The request must contain the parameter ResourceName"},
        {"Action=AddTagsToResource&ResourceName=r", 501, "NotImplemented",
         "AddTagsToResource is not implemented yet"},
        {"Action=CreateDBSubnetGroup&DBSubnetGroupName=g", 400, "MissingParameter",
         "The request must contain the parameter DBSubnetGroupDescription"},
        {"Action=CreateDBSubnetGroup&DBSubnetGroupName=g&DBSubnetGroupDescription=d", 501,
         "NotImplemented", "CreateDBSubnetGroup is not implemented yet"},
        {"Action=DeleteDBSubnetGroup", 400, "MissingParameter",
         "The request must contain the parameter DBSubnetGroupName"},
        {"Action=DescribeDBSnapshots", 501, "NotImplemented",
         "DescribeDBSnapshots is not implemented yet"},
        {"Action=ListTagsForResource", 400, "MissingParameter",
         "The request must contain the parameter ResourceName"},
        {"Action=DescribeDBSubnetGroups&DBSubnetGroupName=G", 501, "NotImplemented",
         "DescribeDBSubnetGroups is not implemented yet"},
        {"Action=RemoveTagsFromResource&ResourceName=r&TagKeys.member.1=k", 501, "NotImplemented",
         "RemoveTagsFromResource is not implemented yet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto reply = served.call(c.body);
        EXPECT_EQ(reply.status, c.status);
        const auto body = reply.body.str();
        EXPECT_NE(body.find("<Code>" + c.code + "</Code><Message>" + c.message + "</Message>"),
                  std::string::npos)
            << body;
        EXPECT_NE(body.find(c.status >= 500 ? "<Type>Receiver</Type>" : "<Type>Sender</Type>"),
                  std::string::npos)
            << body;
    }
    EXPECT_EQ(served.background->pending(), 0u);
    EXPECT_TRUE(served.containers->calls().empty());
}

TEST(RdsEndpoint, CreatesAnInstanceAndDescribesIt) {
    Served served;
    const auto created = served.call(creation);
    ASSERT_EQ(created.status, 200) << created.body.str();
    const auto body = created.body.str();
    EXPECT_TRUE(body.starts_with(std::string(models::xml::kXmlDeclaration) +
                                 "<CreateDBInstanceResponse xmlns=\"http://rds.amazonaws.com/doc/"
                                 "2014-10-31/\"><CreateDBInstanceResult><DBInstance>"
                                 "<DBInstanceIdentifier>orders</DBInstanceIdentifier>"))
        << body;
    EXPECT_TRUE(
        body.ends_with("</DBInstance></CreateDBInstanceResult><ResponseMetadata>"
                       "<RequestId>req-1</RequestId></ResponseMetadata>"
                       "</CreateDBInstanceResponse>"))
        << body;
    EXPECT_NE(body.find("<DBInstanceStatus>creating</DBInstanceStatus>"), std::string::npos);
    EXPECT_EQ(body.find("<Endpoint>"), std::string::npos);
    EXPECT_EQ(body.find("S3cret-pw"), std::string::npos);
    // The container is the background's to start.
    EXPECT_EQ(served.background->pending(), 1u);
    EXPECT_TRUE(served.containers->calls().empty());

    // A query-string value comes before the body's.
    const auto listed =
        served.call("Action=Nope&DBInstanceIdentifier=missing",
                    {{"Action", "DescribeDBInstances"}, {"DBInstanceIdentifier", "ORDERS"}});
    ASSERT_EQ(listed.status, 200) << listed.body.str();
    const auto list = listed.body.str();
    EXPECT_NE(list.find("<DescribeDBInstancesResult><DBInstances><DBInstance>"
                        "<DBInstanceIdentifier>orders</DBInstanceIdentifier>"),
              std::string::npos)
        << list;
    EXPECT_NE(list.find("</DBInstance></DBInstances></DescribeDBInstancesResult>"),
              std::string::npos)
        << list;

    const auto again = served.call(creation);
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.body.str(),
              error_document("DBInstanceAlreadyExists", "DB instance already exists"));
}

TEST(RdsEndpoint, DescribesNothingAndMissingInstances) {
    const Served served;
    const auto empty = served.call("Action=DescribeDBInstances&Marker=x&MaxRecords=20");
    EXPECT_EQ(empty.status, 200);
    EXPECT_NE(empty.body.str().find("<DescribeDBInstancesResult><DBInstances></DBInstances>"
                                    "</DescribeDBInstancesResult>"),
              std::string::npos)
        << empty.body.str();
    const auto missing = served.call("Action=DescribeDBInstances&DBInstanceIdentifier=Ghost");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body.str(),
              error_document("DBInstanceNotFound", "DBInstance ghost not found."));
    const auto filter = served.call(
        "Action=DescribeDBInstances&Filters.Filter.1.Name=Engine&Filters.Filter.1.Values.Value.1="
        "x");
    EXPECT_EQ(filter.status, 400);
    EXPECT_EQ(
        filter.body.str(),
        error_document("InvalidParameterValue",
                       "Invalid value for parameter Filters: Unrecognized filter name: Engine"));
}

TEST(RdsEndpoint, RefusedCreationsStoreAndStartNothing) {
    const Served served;
    for (const char* body : {
             "Action=CreateDBInstance&Engine=postgres",
             "Action=CreateDBInstance&DBInstanceIdentifier=a&Engine=postgres&Port=5432.0",
             "Action=CreateDBInstance&DBInstanceIdentifier=1db&Engine=postgres",
             "Action=CreateDBInstance&DBInstanceIdentifier=a&Engine=mysql&DBInstanceClass=c&"
             "AllocatedStorage=20&MasterUsername=u&MasterUserPassword=S3cret-pw",
         }) {
        SCOPED_TRACE(body);
        EXPECT_EQ(served.call(body).status, 400);
    }
    EXPECT_EQ(served.background->pending(), 0u);
    EXPECT_NE(
        served.call("Action=DescribeDBInstances").body.str().find("<DBInstances></DBInstances>"),
        std::string::npos);
}

}  // namespace endpoint_cases
}  // namespace
}  // namespace quoravin::routes::rds
