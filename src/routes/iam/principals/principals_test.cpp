/*
 * Tests the user and group routes from request parameters to rendered XML, against a stored IAM
 * directory opened for each test. Most checks go through route(), by way of fixture helpers that
 * return either the rendered reply or the error as one line of text. Some tests write to the
 * directory directly, to set up data or to look at what was stored. The element shapes are tested
 * on hand-written JSON records without a directory.
 */
#include "routes/iam/principals/principals.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support/error_of.hpp"
#include "services/iam/directory.hpp"
#include "test_support/rendered_nodes.hpp"
#include "test_support/stored_iam.hpp"
#include "services/iam/principals/component.hpp"

namespace quoravin::routes::iam::principals {
namespace {

using models::request::Pairs;
using nlohmann::json;
using test_support::error_of;

// Serves both as a permissions boundary and as an attached policy.
constexpr const char* read_only = "arn:aws:iam::aws:policy/ReadOnlyAccess";

using test_support::rendered;

// Each test gets a fresh fixture and so its own stored state. Users and groups made in one test
// are not there in the next.
class PrincipalRoutesTest : public ::testing::Test {
  protected:
    test_support::StoredIam stored;
    // Opened from stored, which must therefore stay declared above it. Members are destroyed in
    // reverse order, so this handle is released first.
    std::shared_ptr<Iam> iam = stored.open();

    // Runs one action the way the real routing does and returns its nodes.
    Nodes call(std::string_view action, Pairs pairs = {}) {
        auto outcome = route(*iam, action, QueryParams(std::move(pairs)));
        // An action no table knows becomes an error with the code NotMine and status 0. A misspelt
        // action thus shows up as a readable failure instead of a read from an empty optional.
        if (!outcome) throw AwsError("NotMine", std::string(action), 0);
        return std::move(*outcome);
    }
    // Also used for plain setup calls whose result is ignored. An error there throws and fails the
    // test.
    std::string text(std::string_view action, Pairs pairs = {}) {
        return rendered(call(action, std::move(pairs)));
    }
    // Joins code, status and message with spaces, so one comparison covers all three, as in
    // "ValidationError 400 Invalid IAM path".
    std::string failure(std::string_view action, Pairs pairs = {}) {
        const auto error = error_of([&] { call(action, std::move(pairs)); });
        return error.code + " " + std::to_string(error.status) + " " + error.message;
    }
};

TEST(PrincipalNode, ElementShapes) {
    // The tags mix both stored forms. Inner braces made up of pairs that start with text become an
    // object, while {"a", "2"} stays a two-element array. The order b, a must survive rendering.
    const json user = {{"name", "alice"},
                       {"id", "AIDAX"},
                       {"arn", "arn:aws:iam::123456789012:user/team/alice"},
                       {"path", "/team/"},
                       {"created", "2026-03-14T15:09:26+00:00"},
                       {"tags", json::array({{{"key", "b"}, {"value", "1"}}, {"a", "2"}})},
                       {"permissions_boundary", read_only},
                       {"password_last_used", "2026-03-15T00:00:00+00:00"}};
    // Compares the full text, so a change in the order of the elements fails as well as a missing
    // one.
    EXPECT_EQ(node("User", "user", user).render(),
              "<User><UserName>alice</UserName><UserId>AIDAX</UserId>"
              "<Arn>arn:aws:iam::123456789012:user/team/alice</Arn><Path>/team/</Path>"
              "<CreateDate>2026-03-14T15:09:26+00:00</CreateDate>"
              "<Tags><member><Key>b</Key><Value>1</Value></member>"
              "<member><Key>a</Key><Value>2</Value></member></Tags>"
              "<PermissionsBoundary><PermissionsBoundaryType>Policy</PermissionsBoundaryType>"
              "<PermissionsBoundaryArn>arn:aws:iam::aws:policy/ReadOnlyAccess"
              "</PermissionsBoundaryArn></PermissionsBoundary>"
              "<PasswordLastUsed>2026-03-15T00:00:00+00:00</PasswordLastUsed></User>");
    // Missing members are empty elements; unreadable tags are none; a cleared boundary is absent.
    const json sparse = {
        {"name", "bob"}, {"tags", json::array({1})}, {"permissions_boundary", nullptr}};
    EXPECT_EQ(node("member", "user", sparse).render(),
              "<member><UserName>bob</UserName><UserId></UserId><Arn></Arn><Path></Path>"
              "<CreateDate></CreateDate><Tags></Tags></member>");
    // A group has the first five only.
    EXPECT_EQ(node("Group", "group", user).render(),
              "<Group><GroupName>alice</GroupName><GroupId>AIDAX</GroupId>"
              "<Arn>arn:aws:iam::123456789012:user/team/alice</Arn><Path>/team/</Path>"
              "<CreateDate>2026-03-14T15:09:26+00:00</CreateDate></Group>");
}

// When several parameters are missing only the first is reported, so the order in which a handler
// reads them is visible to clients. Swapping two reads can break these cases.
TEST_F(PrincipalRoutesTest, RequiredParametersAreReportedInOrder) {
    struct Case {
        const char* action;
        Pairs pairs;
        const char* missing;
    };
    // The two TagUser rows fix an order that differs from the rest: with nothing sent the error
    // names Tags, and only once a tag is present does it name UserName. PutUserPermissionsBoundary
    // likewise asks for the boundary before the user.
    const std::vector<Case> cases = {
        {"CreateUser", {}, "UserName"},
        {"AddUserToGroup", {}, "UserName"},
        {"RemoveUserFromGroup", {{"UserName", "a"}}, "GroupName"},
        {"TagUser", {}, "Tags"},
        {"TagUser", {{"Tags.member.1.Key", "k"}, {"Tags.member.1.Value", "v"}}, "UserName"},
        {"UntagUser", {{"UserName", "a"}}, "TagKeys"},
        {"PutUserPermissionsBoundary", {}, "PermissionsBoundary"},
        {"PutGroupPolicy", {{"GroupName", "g"}, {"PolicyName", "p"}}, "PolicyDocument"},
        {"GetUserPolicy", {}, "UserName"},
        {"ListAttachedGroupPolicies", {}, "GroupName"},
        {"DetachUserPolicy", {{"UserName", "a"}}, "PolicyArn"},
    };
    for (const auto& c : cases) {
        // Adds the action name to a failure message, since all cases share the one comparison
        // below.
        SCOPED_TRACE(c.action);
        EXPECT_EQ(failure(c.action, c.pairs),
                  std::string("MissingParameter 400 The request must contain the parameter ") +
                      c.missing);
    }
    // Calls route() directly because the empty outcome itself is under test; call() would turn it
    // into an error.
    EXPECT_FALSE(route(*iam, "GetRolePolicy", QueryParams()));
    // GetUser without a name gives NoSuchEntity, so it cannot sit in the table of missing
    // parameters above.
    EXPECT_EQ(failure("GetUser"),
              "NoSuchEntity 404 No verified IAM user is associated with this request");
}

// One story in which the steps depend on each other: alice is created, joins a group, leaves it,
// is renamed to carol and is deleted. Moving a step changes what the later ones find.
TEST_F(PrincipalRoutesTest, UsersGroupsAndMembership) {
    const auto created = text("CreateUser", {{"UserName", "alice"},
                                             {"Path", "/team/"},
                                             {"Tags.member.1.Key", "b"},
                                             {"Tags.member.1.Value", "1"},
                                             {"Tags.member.2.Key", "a"},
                                             {"Tags.member.2.Value", "2"},
                                             {"PermissionsBoundary", read_only}});
    // Looks for fragments and not the full text, because the reply also holds an id of which only
    // the leading AIDA is checked. The path "/team/" has to appear inside the ARN.
    EXPECT_NE(created.find("<Arn>arn:aws:iam::123456789012:user/team/alice</Arn>"),
              std::string::npos);
    EXPECT_NE(created.find("<UserId>AIDA"), std::string::npos);
    EXPECT_NE(created.find("<PermissionsBoundaryArn>"), std::string::npos);
    // The user keeps its tags in stored order; the tag listing sorts them by key.
    EXPECT_NE(created.find("<Tags><member><Key>b</Key>"), std::string::npos);
    // The tags were sent as b, a and come back as a, b.
    EXPECT_EQ(text("ListUserTags", {{"UserName", "alice"}}),
              "<Tags><member><Key>a</Key><Value>2</Value></member><member><Key>b</Key>"
              "<Value>1</Value></member></Tags><IsTruncated>false</IsTruncated>");

    // A group takes neither tags nor a boundary.
    const auto group = text("CreateGroup", {{"GroupName", "devs"},
                                            {"Tags.member.1.Key", "k"},
                                            {"Tags.member.1.Value", "v"},
                                            {"PermissionsBoundary", read_only}});
    // The group was created although tags and a boundary were sent, so both were ignored and not
    // refused.
    EXPECT_EQ(group.find("Tags"), std::string::npos);
    // value() falls back to a null json when the key is missing, so this passes whether the
    // boundary was left out or stored as null.
    EXPECT_EQ(iam->principals().principal("group", "devs").value("permissions_boundary", json()), json());

    // Adds bob so that two users exist. With MaxItems 1 the listing is then cut short, and its
    // last node is the Marker whose text is returned.
    const auto users_marker = [&] {
        text("CreateUser", {{"UserName", "bob"}});
        const auto page = call("ListUsers", {{"MaxItems", "1"}});
        return *page.back().content();
    }();
    // A marker is bound to the action that issued it: one from ListUsers is refused by ListGroups
    // and does not start a page at a wrong place.
    EXPECT_EQ(failure("ListGroups", {{"Marker", users_marker}}),
              "InvalidInput 400 Invalid IAM pagination marker");
    // The prefix lacks its closing slash; "/team/" would be accepted.
    EXPECT_EQ(failure("ListUsers", {{"PathPrefix", "/team"}}),
              "ValidationError 400 Invalid IAM path");
    EXPECT_EQ(failure("CreateUser", {{"UserName", "a b"}}),
              "ValidationError 400 Invalid IAM entity name");

    text("AddUserToGroup", {{"UserName", "alice"}, {"GroupName", "devs"}});
    // The membership just added is what blocks the deletion. It is removed below, before alice is
    // renamed and deleted.
    EXPECT_EQ(failure("DeleteUser", {{"UserName", "alice"}}),
              "DeleteConflict 409 Cannot delete IAM principal while dependents exist");
    EXPECT_NE(
        text("ListGroupsForUser", {{"UserName", "alice"}}).find("<GroupName>devs</GroupName>"),
        std::string::npos);
    text("RemoveUserFromGroup", {{"UserName", "alice"}, {"GroupName", "devs"}});
    text("UpdateUser", {{"UserName", "alice"}, {"NewUserName", "carol"}});
    // After the rename the old name is gone, and the user can only be reached as carol.
    EXPECT_EQ(failure("GetUser", {{"UserName", "alice"}}),
              "NoSuchEntity 404 The user with name alice cannot be found.");
    // A successful deletion has no nodes, so it renders as empty text. The second attempt fails,
    // because deleting is not silently repeatable.
    EXPECT_EQ(text("DeleteUser", {{"UserName", "carol"}}), "");
    EXPECT_EQ(failure("DeleteUser", {{"UserName", "carol"}}),
              "NoSuchEntity 404 The user with name carol cannot be found.");
}

// No MaxItems is sent, so the default page of 100 applies, and 150 members make one full page and
// one of 50.
TEST_F(PrincipalRoutesTest, GroupMembersArePagedUnderTheGroupElement) {
    text("CreateGroup", {{"GroupName", "big"}});
    for (int i = 0; i < 150; ++i) {
        // Numbering from 1000 gives every name four digits, so text order equals creation order:
        // u1000 up to u1149.
        const auto name = "u" + std::to_string(1000 + i);
        // Writes straight to the directory, as the creation routes are not under test here.
        iam->principals().create_principal("user", name, "/", {}, std::nullopt);
        iam->principals().change_group_membership(name, "big", true);
    }
    const auto first = call("GetGroup", {{"GroupName", "big"}});
    // Group, Users, IsTruncated and Marker. ASSERT stops the test on a different size, since the
    // indexes below would run past the end.
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0].name(), "Group");
    EXPECT_EQ(first[1].child_nodes().size(), 100u);
    EXPECT_EQ(first[2].render(), "<IsTruncated>true</IsTruncated>");
    const auto second = call("GetGroup", {{"GroupName", "big"}, {"Marker", *first[3].content()}});
    // The last page carries no Marker, which leaves three nodes. Group is still first.
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0].name(), "Group");
    EXPECT_EQ(second[1].child_nodes().size(), 50u);
    // The first page ends with u1099, so the second must begin with u1100: nobody is skipped or
    // repeated at the boundary.
    EXPECT_EQ(second[1].child_nodes()[0].child_nodes()[0].render(), "<UserName>u1100</UserName>");
}

TEST_F(PrincipalRoutesTest, InlineAndAttachedPolicies) {
    iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
    const std::string document = R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow",)"
                                 R"("Action":"s3:GetObject","Resource":"*"}]})";
    // Stored in the order a, Z and expected back as Z, a, because names are listed by byte and
    // capitals sort first.
    for (const char* name : {"a", "Z"}) {
        text("PutUserPolicy",
             {{"UserName", "alice"}, {"PolicyName", name}, {"PolicyDocument", document}});
    }
    EXPECT_EQ(text("ListUserPolicies", {{"UserName", "alice"}}),
              "<PolicyNames><member>Z</member><member>a</member></PolicyNames>"
              "<IsTruncated>false</IsTruncated>");
    // The document comes back percent-encoded but otherwise exactly as it was sent.
    EXPECT_EQ(text("GetUserPolicy", {{"UserName", "alice"}, {"PolicyName", "a"}}),
              "<UserName>alice</UserName><PolicyName>a</PolicyName><PolicyDocument>" +
                  percent_encoded(document) + "</PolicyDocument>");
    // A hundred thousand opening brackets is nesting far beyond any real policy. It has to end in
    // the ordinary malformed-document answer and not in exhausted stack space.
    EXPECT_EQ(failure("PutUserPolicy", {{"UserName", "alice"},
                                        {"PolicyName", "deep"},
                                        {"PolicyDocument", std::string(100000, '[')}}),
              "MalformedPolicyDocument 400 Invalid IAM policy document");

    // Two policies are attached, but only the second lies under /service-role/, so the filtered
    // listing below must return that one alone.
    text("AttachUserPolicy", {{"UserName", "alice"}, {"PolicyArn", read_only}});
    text("AttachUserPolicy", {{"UserName", "alice"},
                              {"PolicyArn", "arn:aws:iam::aws:policy/service-role/AWSLambdaRole"}});
    EXPECT_EQ(
        text("ListAttachedUserPolicies", {{"UserName", "alice"}, {"PathPrefix", "/service-role/"}}),
        "<AttachedPolicies><member><PolicyName>AWSLambdaRole</PolicyName>"
        "<PolicyArn>arn:aws:iam::aws:policy/service-role/AWSLambdaRole</PolicyArn>"
        "</member></AttachedPolicies><IsTruncated>false</IsTruncated>");
    // Both the user and the prefix are wrong. The path error wins, which shows that the prefix is
    // checked before the user is looked up.
    EXPECT_EQ(
        failure("ListAttachedUserPolicies", {{"UserName", "nobody"}, {"PathPrefix", "/team"}}),
        "ValidationError 400 Invalid IAM path");
    // Alice belongs to no group here; her inline and attached policies are what block the
    // deletion.
    EXPECT_EQ(failure("DeleteUser", {{"UserName", "alice"}}),
              "DeleteConflict 409 Cannot delete IAM principal while dependents exist");

    text("PutUserPermissionsBoundary", {{"UserName", "alice"}, {"PermissionsBoundary", read_only}});
    // Read from the stored record and not from a reply, so this shows that the boundary was really
    // saved.
    EXPECT_EQ(iam->principals().principal("user", "alice")["permissions_boundary"], read_only);
    text("DeleteUserPermissionsBoundary", {{"UserName", "alice"}});
    // A removed boundary reads back as null, the same form that the sparse record in ElementShapes
    // renders without an element.
    EXPECT_TRUE(iam->principals().principal("user", "alice")["permissions_boundary"].is_null());
}

}  // namespace
}  // namespace quoravin::routes::iam::principals
