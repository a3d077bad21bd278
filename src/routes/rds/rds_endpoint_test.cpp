/*
 * Sends form-encoded requests through RdsEndpoint to a real Rds service and checks the XML that
 * comes back. The service runs on test doubles for containers, database probe, ports, clock and
 * background work, so nothing slow or external happens. Jobs that the service queues stay pending
 * until a test calls run_all, which lets a test look at an instance both before and after a
 * transition. Tests that expect refusals also check that no job was queued, and the longer ones
 * walk a subnet group or an instance from creation to deletion.
 */
#include "routes/rds/rds_endpoint.hpp"

#include <gtest/gtest.h>

#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/loops/pace.hpp"
#include "services/rds/service.hpp"
#include "test_support/form_calls.hpp"
#include "test_support/manual_background.hpp"
#include "test_support/rds_doubles.hpp"

namespace quoravin::routes::rds {
namespace {
namespace endpoint_cases {

using models::region::Region;

// The endpoint over a service whose containers, probe, ports and background work the test
// holds; nothing runs until the test runs the background.
struct Served {
    // The clock, containers, probe and background are built by their member initializers before
    // this body runs, although they are declared further down. The service receives shared
    // pointers to the same objects, so a test can steer them or read them after the call.
    Served() {
        services::rds::runtime::RuntimeParts parts;
        parts.containers = containers;
        parts.probe = probe;
        parts.ports = std::make_shared<test_support::RdsPorts>();
        parts.pace = std::make_shared<services::loops::ManualPace>(clock);
        parts.endpoint_host = "127.0.0.1";
        models::config::RdsConfig config;
        // Postgres is the one engine given an image, which is why the creations meant to succeed
        // ask for it.
        config.images = {{"postgres", "quoravin/rds-postgres:15"}};
        config.endpoint_host = "127.0.0.1";
        // Sequential ids make generated names predictable; the lifecycle test relies on this when
        // it compares a volume's full name.
        rds = std::make_shared<services::rds::service::Rds>(
            "123456789012", std::make_shared<services::ids::SequentialIds>(), clock, config,
            services::rds::service::RdsRuntime{parts, background});
        endpoint = std::make_unique<RdsEndpoint>(rds);
    }
    // Drops jobs that a test left queued, as the creation test does with its container start, so
    // they do not run against a fixture that is going away.
    ~Served() { background->discard_pending(); }

    // Can be const, and work on a const Served, because the state it changes lies behind pointers.
    // Every request goes to us-east-1, the region in the ARNs that the tests expect.
    AwsResponse call(std::string body, models::request::Pairs query = {}) const {
        auto request = test_support::form_call(std::move(body), std::move(query));
        request.region = Region("us-east-1");
        return endpoint->respond(std::move(request));
    }

    // The instant is 2024-05-01T12:30:05Z, which the lifecycle test expects as both the instance's
    // and the snapshot's creation time.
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

// The identifier is sent as Orders and must come back as orders. No port is given, yet the final
// snapshot later shows 5432. The database name differs from the identifier, so a lookup by shop
// must not find the instance.
constexpr const char* creation =
    "Action=CreateDBInstance&DBInstanceIdentifier=Orders&Engine=postgres&"
    "DBInstanceClass=db.t3.micro&AllocatedStorage=20&MasterUsername=admin1&"
    "MasterUserPassword=S3cret-pw&DBName=shop";

// The message goes in as it stands, so a caller passes it already escaped, with &apos; for an
// apostrophe. The type is fixed to Sender, which suits the client errors compared here.
std::string error_document(const char* code, const std::string& message) {
    return std::string(models::xml::kXmlDeclaration) +
           "<ErrorResponse xmlns=\"http://rds.amazonaws.com/doc/2014-10-31/\"><Error>"
           "<Type>Sender</Type><Code>" +
           code + "</Code><Message>" + message +
           "</Message></Error>"
           "<RequestId>req-1</RequestId></ErrorResponse>";
}

// A missing Action and an empty one are different refusals: without the parameter the code is
// MissingParameter, while an empty value is taken as a name, leaving two spaces in the message.
// The lower-case createDBInstance shows that names compare with case, and CreateDBSnapshot that an
// action outside the table is refused.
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
        // The whole document is compared, so declaration, namespace and request id are covered
        // along with the code.
        EXPECT_EQ(reply.body.str(), error_document(c.code, c.message));
    }
}

// Shows which check wins when several could refuse. Modifying the missing instance a with
// AllocatedStorage=x gives 400 for the value, and the same request without it gives 404 for the
// instance. Flags are case-sensitive, so SkipFinalSnapshot=True is refused where true passes. An
// empty FinalDBSnapshotIdentifier still counts as given and clashes with skipping the snapshot.
// Names are lower-cased before lookup, so Ghost is reported as ghost.
TEST(RdsEndpoint, ActionsDecodeTheirParametersBeforeTheServiceDecides) {
    const Served served;
    const struct {
        const char* body;
        std::uint16_t status;
        std::string code;
        std::string message;
    } cases[] = {
        {"Action=StopDBInstance&DBInstanceIdentifier=A", 404, "DBInstanceNotFound",
         "DBInstance a not found."},
        {"Action=StartDBInstance", 400, "MissingParameter",
         "The request must contain the parameter DBInstanceIdentifier"},
        {"Action=RebootDBInstance&DBInstanceIdentifier=a", 404, "DBInstanceNotFound",
         "DBInstance a not found."},
        {"Action=ModifyDBInstance&DBInstanceIdentifier=a&AllocatedStorage=x", 400,
         "InvalidParameterValue", "Invalid value for parameter AllocatedStorage: x"},
        {"Action=ModifyDBInstance&DBInstanceIdentifier=a", 404, "DBInstanceNotFound",
         "DBInstance a not found."},
        // The identifier before the snapshot's combination.
        {"Action=DeleteDBInstance", 400, "MissingParameter",
         "The request must contain the parameter DBInstanceIdentifier"},
        {"Action=DeleteDBInstance&DBInstanceIdentifier=a&SkipFinalSnapshot=True", 400,
         "InvalidParameterValue", "Invalid value for parameter SkipFinalSnapshot: True"},
        {"Action=DeleteDBInstance&DBInstanceIdentifier=a&SkipFinalSnapshot=true&"
         "FinalDBSnapshotIdentifier=",
         400, "InvalidParameterCombination",
         "FinalDBSnapshotIdentifier cannot be specified when SkipFinalSnapshot is enabled."},
        {"Action=DeleteDBInstance&DBInstanceIdentifier=a&SkipFinalSnapshot=true", 404,
         "DBInstanceNotFound", "DBInstance a not found."},
        // The snapshot identifier's rule comes before the lookup.
        {"Action=DeleteDBInstance&DBInstanceIdentifier=a&FinalDBSnapshotIdentifier=final-", 400,
         "InvalidParameterValue",
         "The parameter FinalDBSnapshotIdentifier is not a valid identifier. Identifiers must "
         "begin with a letter; must contain only ASCII letters, digits, and hyphens; and must "
         "not end with a hyphen or contain two consecutive hyphens."},
        {"Action=DeleteDBSnapshot", 400, "MissingParameter",
         "The request must contain the parameter DBSnapshotIdentifier"},
        {"Action=AddTagsToResource&Tags.member.1.Key=k", 400, "MissingParameter",
         "The request must contain the parameter ResourceName"},
        {"Action=AddTagsToResource&ResourceName=r", 400, "InvalidParameterValue",
         "Invalid resource name: r"},
        {"Action=CreateDBSubnetGroup&DBSubnetGroupName=g", 400, "MissingParameter",
         "The request must contain the parameter DBSubnetGroupDescription"},
        {"Action=CreateDBSubnetGroup&DBSubnetGroupName=g&DBSubnetGroupDescription=d", 400,
         "DBSubnetGroupDoesNotCoverEnoughAZs",
         "The DB subnet group doesn&apos;t meet Availability Zone (AZ) coverage requirement. "
         "Current AZ coverage: none."},
        {"Action=DeleteDBSubnetGroup", 400, "MissingParameter",
         "The request must contain the parameter DBSubnetGroupName"},
        {"Action=DeleteDBSubnetGroup&DBSubnetGroupName=G", 404, "DBSubnetGroupNotFoundFault",
         "DB Subnet group &apos;g&apos; not found."},
        {"Action=DeleteDBSnapshot&DBSnapshotIdentifier=Ghost", 404, "DBSnapshotNotFound",
         "DBSnapshot ghost not found."},
        {"Action=DescribeDBSnapshots&DBSnapshotIdentifier=Ghost", 404, "DBSnapshotNotFound",
         "DBSnapshot ghost not found."},
        {"Action=ListTagsForResource", 400, "MissingParameter",
         "The request must contain the parameter ResourceName"},
        {"Action=ListTagsForResource&ResourceName=arn:aws:rds:us-east-1:123456789012:db:a", 404,
         "DBInstanceNotFound", "DBInstance a not found."},
        {"Action=DescribeDBSubnetGroups&DBSubnetGroupName=G", 404, "DBSubnetGroupNotFoundFault",
         "DB Subnet group &apos;g&apos; not found."},
        {"Action=RemoveTagsFromResource&ResourceName=r&TagKeys.member.1=k", 400,
         "InvalidParameterValue", "Invalid resource name: r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto reply = served.call(c.body);
        EXPECT_EQ(reply.status, c.status);
        const auto body = reply.body.str();
        // Matches code and message as one string, so a right code with a wrong message fails. The
        // messages in the table are written in their escaped form.
        EXPECT_NE(body.find("<Code>" + c.code + "</Code><Message>" + c.message + "</Message>"),
                  std::string::npos)
            << body;
        // The error type follows from the status: 500 and above blames the receiver, anything
        // lower the sender. The rows here are 400 or 404.
        EXPECT_NE(body.find(c.status >= 500 ? "<Type>Receiver</Type>" : "<Type>Sender</Type>"),
                  std::string::npos)
            << body;
    }
    // Checked once after all the requests, which share one service: none of these refusals may
    // have queued a job or touched a container.
    EXPECT_EQ(served.background->pending(), 0u);
    EXPECT_TRUE(served.containers->calls().empty());
}

TEST(RdsEndpoint, CreatesAnInstanceAndDescribesIt) {
    Served served;
    // Accepting the request is enough for a 200; the instance exists from here on in the creating
    // state.
    const auto created = served.call(creation);
    ASSERT_EQ(created.status, 200) << created.body.str();
    const auto body = created.body.str();
    EXPECT_TRUE(body.starts_with(std::string(models::xml::kXmlDeclaration) +
                                 "<CreateDBInstanceResponse xmlns=\"http://rds.amazonaws.com/doc/"
                                 "2014-10-31/\"><CreateDBInstanceResult><DBInstance>"
                                 "<DBInstanceIdentifier>orders</DBInstanceIdentifier>"))
        << body;
    // Together with the check of the beginning, this pins the envelope around the instance:
    // response, result, then the metadata with the request id.
    EXPECT_TRUE(
        body.ends_with("</DBInstance></CreateDBInstanceResult><ResponseMetadata>"
                       "<RequestId>req-1</RequestId></ResponseMetadata>"
                       "</CreateDBInstanceResponse>"))
        << body;
    EXPECT_NE(body.find("<DBInstanceStatus>creating</DBInstanceStatus>"), std::string::npos);
    // There is no address to report until the container has been started, so the element is absent
    // rather than empty.
    EXPECT_EQ(body.find("<Endpoint>"), std::string::npos);
    // The password was part of the request and must not be echoed in the reply.
    EXPECT_EQ(body.find("S3cret-pw"), std::string::npos);
    // The container is the background's to start.
    EXPECT_EQ(served.background->pending(), 1u);
    EXPECT_TRUE(served.containers->calls().empty());

    // A query-string value comes before the body's.
    const auto listed =
        served.call("Action=Nope&DBInstanceIdentifier=missing",
                    {{"Action", "DescribeDBInstances"}, {"DBInstanceIdentifier", "ORDERS"}});
    // Success shows that both query-string values won: the body's Nope would have given 400 and
    // its identifier missing a 404. The identifier ORDERS also finds orders.
    ASSERT_EQ(listed.status, 200) << listed.body.str();
    const auto list = listed.body.str();
    EXPECT_NE(list.find("<DescribeDBInstancesResult><DBInstances><DBInstance>"
                        "<DBInstanceIdentifier>orders</DBInstanceIdentifier>"),
              std::string::npos)
        << list;
    // The list closes right after the instance, with no paging marker between it and the end of
    // the result.
    EXPECT_NE(list.find("</DBInstance></DBInstances></DescribeDBInstancesResult>"),
              std::string::npos)
        << list;

    // The identifier is taken as soon as the first creation is accepted, even though its container
    // has not been started. The match is on the lower-cased name.
    const auto again = served.call(creation);
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.body.str(),
              error_document("DBInstanceAlreadyExists", "DB instance already exists"));
}

// Describing without an identifier succeeds with an empty list, while naming an instance that does
// not exist is a 404.
TEST(RdsEndpoint, DescribesNothingAndMissingInstances) {
    const Served served;
    // Marker and MaxRecords are accepted and change nothing, as the reply has no paging.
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
    // An unknown filter name is refused instead of ignored; ignoring it would return instances
    // that the client meant to leave out.
    const auto filter = served.call(
        "Action=DescribeDBInstances&Filters.Filter.1.Name=Engine&Filters.Filter.1.Values.Value.1="
        "x");
    EXPECT_EQ(filter.status, 400);
    EXPECT_EQ(
        filter.body.str(),
        error_document("InvalidParameterValue",
                       "Invalid value for parameter Filters: Unrecognized filter name: Engine"));
}

// The bodies cover a missing identifier, a port that is not a whole number, an identifier that
// begins with a digit, and the mysql engine. The loop checks the status; that nothing was stored
// or queued is checked after it.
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
    // The fixture is shared by the loop, so one check here covers all the bodies: no pending job
    // and an empty list.
    EXPECT_EQ(served.background->pending(), 0u);
    EXPECT_NE(
        served.call("Action=DescribeDBInstances").body.str().find("<DBInstances></DBInstances>"),
        std::string::npos);
}

// The element of the action's result, between its tags.
std::string result_of(const AwsResponse& reply, const std::string& action) {
    // When the element is missing, the whole reply is returned behind a prefix, so a failed
    // comparison prints what was actually answered and an empty result cannot be confused with an
    // absent one. For AddTagsToResource the opening tag has 25 characters; with nothing inside,
    // the closing tag starts 25 after it, the length is 0 and the text is empty.
    const auto body = reply.body.str();
    const auto open = "<" + action + "Result>";
    const auto start = body.find(open);
    const auto end = body.find("</" + action + "Result>");
    if (start == std::string::npos || end == std::string::npos) return "no result: " + body;
    return body.substr(start + open.size(), end - start - open.size());
}

// Holds the lower-cased name, the form under which the group created as MyGroup is stored.
constexpr const char* group_arn = "arn:aws:rds:us-east-1:123456789012:subgrp:mygroup";

TEST(RdsEndpoint, ServesSubnetGroupsAndTheirTags) {
    Served served;
    // The subnets arrive under two spellings of the list parameter, member and SubnetIdentifier,
    // and both are taken. The reply lists subnet-1 first although subnet-2 was sent first.
    const auto made = served.call(
        "Action=CreateDBSubnetGroup&DBSubnetGroupName=MyGroup&DBSubnetGroupDescription=d&"
        "SubnetIds.member.1=subnet-2&SubnetIds.SubnetIdentifier.1=subnet-1&"
        "Tags.Tag.1.Key=k&Tags.Tag.1.Value=v");
    ASSERT_EQ(made.status, 200) << made.body.str();
    const std::string group =
        "<DBSubnetGroup><DBSubnetGroupName>mygroup</DBSubnetGroupName>"
        "<DBSubnetGroupDescription>d</DBSubnetGroupDescription>"
        "<SubnetGroupStatus>Complete</SubnetGroupStatus><Subnets>"
        "<Subnet><SubnetIdentifier>subnet-1</SubnetIdentifier><SubnetStatus>Active</SubnetStatus>"
        "</Subnet>"
        "<Subnet><SubnetIdentifier>subnet-2</SubnetIdentifier><SubnetStatus>Active</SubnetStatus>"
        "</Subnet></Subnets>"
        "<DBSubnetGroupArn>arn:aws:rds:us-east-1:123456789012:subgrp:mygroup</DBSubnetGroupArn>"
        "</DBSubnetGroup>";
    EXPECT_EQ(result_of(made, "CreateDBSubnetGroup"), group);
    // Listing everything and asking for the group by name, here in capitals, must give the same
    // list of one.
    for (const char* name : {"", "&DBSubnetGroupName=MYGROUP"}) {
        SCOPED_TRACE(name);
        const auto listed = served.call(std::string("Action=DescribeDBSubnetGroups") + name);
        EXPECT_EQ(result_of(listed, "DescribeDBSubnetGroups"),
                  "<DBSubnetGroups>" + group + "</DBSubnetGroups>");
    }

    // Asks the endpoint anew on each call, so every comparison below sees the tags as the previous
    // request left them.
    const auto tags = [&] {
        return result_of(
            served.call(std::string("Action=ListTagsForResource&ResourceName=") + group_arn),
            "ListTagsForResource");
    };
    EXPECT_EQ(tags(), "<TagList><Tag><Key>k</Key><Value>v</Value></Tag></TagList>");
    // Adding merges by key: k already exists and changes from v to w instead of appearing twice,
    // and a, sent without a value, is stored with an empty one. The next listing shows a ahead of
    // the older k.
    const auto added =
        served.call(std::string("Action=AddTagsToResource&ResourceName=") + group_arn +
                    "&Tags.member.1.Key=a&Tags.member.2.Key=k&" + "Tags.member.2.Value=w");
    // An empty result element, then the metadata.
    EXPECT_EQ(added.body.str(),
              std::string(models::xml::kXmlDeclaration) +
                  "<AddTagsToResourceResponse xmlns=\"http://rds.amazonaws.com/doc/2014-10-31/\">"
                  "<AddTagsToResourceResult></AddTagsToResourceResult><ResponseMetadata>"
                  "<RequestId>req-1</RequestId></ResponseMetadata></AddTagsToResourceResponse>");
    EXPECT_EQ(tags(),
              "<TagList><Tag><Key>a</Key><Value></Value></Tag>"
              "<Tag><Key>k</Key><Value>w</Value></Tag></TagList>");
    // One of the keys is not among the group's tags. The request still succeeds, and k, which was
    // not named, stays.
    const auto removed = served.call(std::string("Action=RemoveTagsFromResource&ResourceName=") +
                                     group_arn + "&TagKeys.member.1=a&TagKeys.2=nothing");
    // The empty text means that the result element is there with nothing in it; a missing element
    // would have produced the fallback text.
    EXPECT_EQ(result_of(removed, "RemoveTagsFromResource"), "");
    EXPECT_EQ(tags(), "<TagList><Tag><Key>k</Key><Value>w</Value></Tag></TagList>");

    // Deletion goes through because no instance uses the group; the lifecycle test covers the
    // refusal. The name is again sent in mixed case.
    const auto dropped = served.call("Action=DeleteDBSubnetGroup&DBSubnetGroupName=MyGroup");
    EXPECT_EQ(dropped.status, 200) << dropped.body.str();
    EXPECT_EQ(result_of(dropped, "DeleteDBSubnetGroup"), "");
    EXPECT_EQ(result_of(served.call("Action=DescribeDBSubnetGroups"), "DescribeDBSubnetGroups"),
              "<DBSubnetGroups></DBSubnetGroups>");
    // Subnet groups and tags are plain records: creating, changing and deleting them queues no
    // work.
    EXPECT_EQ(served.background->pending(), 0u);
}

// The steps depend on each other: each action replies at once with a transitional status, and
// run_all then finishes its job so that the next action meets a settled instance. Leaving one out
// would change what the following request is allowed to do.
TEST(RdsEndpoint, ServesTheLifecycleAndTheFinalSnapshot) {
    Served served;
    // The group has to exist before an instance can name it, and it is what the deletion check
    // further down tries to remove.
    ASSERT_EQ(served
                  .call("Action=CreateDBSubnetGroup&DBSubnetGroupName=mygroup&"
                        "DBSubnetGroupDescription=d&SubnetIds.member.1=subnet-1")
                  .status,
              200);
    ASSERT_EQ(served.call(std::string(creation) + "&DBSubnetGroupName=MyGroup").status, 200);
    // Set before the queued start job runs, so that the job finds a database that answers and the
    // instance can then be stopped.
    served.probe->answering = true;
    served.background->run_all();

    // Cuts out the status element with its tags; 19 is the length of the closing tag, added
    // because find gives the position where that tag begins. Without the element the whole body is
    // returned, so a failure shows the reply.
    const auto status = [](const AwsResponse& reply) {
        const auto body = reply.body.str();
        const auto start = body.find("<DBInstanceStatus>");
        return start == std::string::npos
                   ? body
                   : body.substr(start, body.find("</DBInstanceStatus>") - start + 19);
    };
    // The capitals check that lifecycle actions also find the instance by its lower-cased
    // identifier.
    const auto stopped = served.call("Action=StopDBInstance&DBInstanceIdentifier=ORDERS");
    EXPECT_EQ(stopped.status, 200) << stopped.body.str();
    EXPECT_TRUE(stopped.body.str().starts_with(
        std::string(models::xml::kXmlDeclaration) +
        "<StopDBInstanceResponse xmlns=\"http://rds.amazonaws.com/doc/2014-10-31/\">"
        "<StopDBInstanceResult><DBInstance><DBInstanceIdentifier>orders"));
    EXPECT_EQ(status(stopped), "<DBInstanceStatus>stopping</DBInstanceStatus>");
    served.background->run_all();
    EXPECT_EQ(status(served.call("Action=StartDBInstance&DBInstanceIdentifier=orders")),
              "<DBInstanceStatus>starting</DBInstanceStatus>");
    served.background->run_all();
    EXPECT_EQ(status(served.call("Action=RebootDBInstance&DBInstanceIdentifier=orders")),
              "<DBInstanceStatus>rebooting</DBInstanceStatus>");
    served.background->run_all();
    // The new password is what brings the resetting status. The storage raised from 20 to 30 in
    // the same request is checked later, through the snapshot.
    EXPECT_EQ(status(served.call("Action=ModifyDBInstance&DBInstanceIdentifier=orders&"
                                 "MasterUserPassword=N3w-pass-x&AllocatedStorage=30")),
              "<DBInstanceStatus>resetting-master-credentials</DBInstanceStatus>");
    served.background->run_all();

    // The instance still belongs to the group, so deletion is refused and the message names
    // orders. The group must survive this, since the same request succeeds once the instance is
    // gone.
    const auto in_use = served.call("Action=DeleteDBSubnetGroup&DBSubnetGroupName=mygroup");
    EXPECT_EQ(
        in_use.body.str(),
        error_document("InvalidDBSubnetGroupStateFault",
                       "Cannot delete the subnet group &apos;mygroup&apos; because at least one "
                       "database instance: orders is still using it."));
    // Giving a snapshot identifier without SkipFinalSnapshot asks for a final snapshot. The reply
    // shows the instance as deleting, and its removal is left to the background.
    const auto deleted = served.call(
        "Action=DeleteDBInstance&DBInstanceIdentifier=orders&FinalDBSnapshotIdentifier=Final-1");
    EXPECT_EQ(status(deleted), "<DBInstanceStatus>deleting</DBInstanceStatus>");
    // Mixes what was sent with what was filled in: storage 30 from the modification, port 5432
    // although the creation named none, and the identifier in lower case.
    const std::string snapshot =
        "<DBSnapshot><DBSnapshotIdentifier>final-1</DBSnapshotIdentifier>"
        "<DBInstanceIdentifier>orders</DBInstanceIdentifier>"
        "<SnapshotCreateTime>2024-05-01T12:30:05.000Z</SnapshotCreateTime>"
        "<Engine>postgres</Engine><AllocatedStorage>30</AllocatedStorage>"
        "<Status>available</Status><Port>5432</Port>"
        "<InstanceCreateTime>2024-05-01T12:30:05.000Z</InstanceCreateTime>"
        "<MasterUsername>admin1</MasterUsername><EngineVersion>15</EngineVersion>"
        "<SnapshotType>manual</SnapshotType><StorageType>gp2</StorageType>"
        "<Encrypted>false</Encrypted>"
        "<DBSnapshotArn>arn:aws:rds:us-east-1:123456789012:snapshot:final-1</DBSnapshotArn>"
        "<TagList></TagList></DBSnapshot>";
    // Each filter selects the same snapshot: none at all, the instance's identifier, the
    // snapshot's identifier, and the instance's ARN. This runs before the deletion job does, so
    // the snapshot is listed as available from the moment the deletion is accepted.
    for (const char* filter :
         {"", "&DBInstanceIdentifier=ORDERS", "&DBSnapshotIdentifier=FINAL-1",
          "&DBInstanceIdentifier=arn:aws:rds:us-east-1:123456789012:db:orders"}) {
        SCOPED_TRACE(filter);
        EXPECT_EQ(result_of(served.call(std::string("Action=DescribeDBSnapshots") + filter),
                            "DescribeDBSnapshots"),
                  "<DBSnapshots>" + snapshot + "</DBSnapshots>");
    }
    // Filtering by an instance without snapshots gives an empty list, whereas asking for an
    // unknown snapshot identifier is a 404. Here shop is the database's name, not the instance's
    // identifier.
    EXPECT_EQ(result_of(served.call("Action=DescribeDBSnapshots&DBInstanceIdentifier=shop"),
                        "DescribeDBSnapshots"),
              "<DBSnapshots></DBSnapshots>");

    // Finishes the instance's deletion, after which the subnet group has no user left and can be
    // deleted.
    served.background->run_all();
    EXPECT_EQ(served.call("Action=DeleteDBSubnetGroup&DBSubnetGroupName=mygroup").status, 200);
    // The snapshot outlives its instance, and deleting it returns the same element that the
    // listings showed.
    const auto dropped = served.call("Action=DeleteDBSnapshot&DBSnapshotIdentifier=Final-1");
    EXPECT_EQ(result_of(dropped, "DeleteDBSnapshot"), snapshot);
    // Deleting a snapshot removes its record at once and leaves one job behind, which the next
    // line runs.
    ASSERT_EQ(served.background->pending(), 1u);
    served.background->run_all();
    const auto calls = served.containers->calls();
    ASSERT_FALSE(calls.empty());
    // The last container command, issued by that job, removes the volume that held the data. The
    // number at the end of the name comes from the fixture's sequential ids.
    EXPECT_EQ(calls.back(), "volume rm quoravin-rds-db-00000000000000001");
}

}  // namespace endpoint_cases
}  // namespace
}  // namespace quoravin::routes::rds
