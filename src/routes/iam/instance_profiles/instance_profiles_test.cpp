#include "routes/iam/instance_profiles/instance_profiles.hpp"

#include <gtest/gtest.h>

#include "services/iam/directory.hpp"
#include "test_support/refusal.hpp"
#include "test_support/stored_iam.hpp"

namespace quoravin::routes::iam {
namespace {

using models::request::Pairs;
using nlohmann::json;
using test_support::refusal_of;

constexpr const char* trust = R"({"Statement":{"Effect":"Allow","Action":"sts:AssumeRole",)"
                              R"("Principal":{"Service":"ec2.amazonaws.com"}}})";

class ProfileRoutesTest : public ::testing::Test {
  protected:
    std::shared_ptr<Iam> directory = std::make_shared<Iam>(
        "123456789012", std::make_shared<services::ids::SequentialIds>(),
        std::make_shared<services::clock::ManualClock>(
            services::clock::WallTime{std::chrono::milliseconds(1714979289250)}));
    IamEndpoint endpoint{directory};

    std::string call(std::string_view action, Pairs pairs = {}) const {
        std::string out;
        for (const auto& node :
             endpoint.route(action, QueryParams(std::move(pairs)), std::nullopt, std::nullopt)) {
            out += node.render();
        }
        return out;
    }
};

TEST_F(ProfileRoutesTest, AProfileRendersItsRoleAndTagsAndTheStoredDate) {
    call("CreateRole", {{"RoleName", "app"}, {"AssumeRolePolicyDocument", trust}});
    EXPECT_EQ(call("CreateInstanceProfile", {{"InstanceProfileName", "web"},
                                             {"Tags.member.1.Key", "k"},
                                             {"Tags.member.1.Value", "v"}}),
              "<InstanceProfile><Path>/</Path><InstanceProfileName>web</InstanceProfileName>"
              "<InstanceProfileId>AIPA00000000000000002</InstanceProfileId>"
              "<Arn>arn:aws:iam::123456789012:instance-profile/web</Arn>"
              "<CreateDate>2024-05-06T07:08:09.250Z</CreateDate><Roles></Roles>"
              "<Tags><member><Key>k</Key><Value>v</Value></member></Tags></InstanceProfile>");
    call("AddRoleToInstanceProfile", {{"RoleName", "app"}, {"InstanceProfileName", "web"}});
    const auto got = call("GetInstanceProfile", {{"InstanceProfileName", "web"}});
    EXPECT_NE(got.find("<Roles><member><Path>/</Path><RoleName>app</RoleName><RoleId>AROA"),
              std::string::npos);
    EXPECT_NE(got.find("<CreateDate>2024-05-06T07:08:09.250+00:00</CreateDate>"),
              std::string::npos);
    EXPECT_EQ(
        call("ListInstanceProfilesForRole", {{"RoleName", "app"}}),
        "<InstanceProfiles><member>" +
            got.substr(got.find("<Path>"), got.rfind("</InstanceProfile>") - got.find("<Path>")) +
            "</member></InstanceProfiles><IsTruncated>false</IsTruncated>");

    // Parameters are read in order; the tag member before the profile name.
    struct Case {
        const char* action;
        Pairs pairs;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {"TagInstanceProfile", {{"Tags.member.1.Value", "v"}}, "Key"},
             {"AddRoleToInstanceProfile", {}, "RoleName"},
             {"RemoveRoleFromInstanceProfile", {{"RoleName", "app"}}, "InstanceProfileName"},
         }) {
        SCOPED_TRACE(c.action);
        EXPECT_EQ(
            refusal_of([&] { call(c.action, c.pairs); }),
            (test_support::Refusal{"MissingParameter",
                                   "The request must contain the parameter " + c.message, 400}));
    }
}

TEST_F(ProfileRoutesTest, OneProfileThatDoesNotRenderFailsTheWholeListing) {
    call("CreateInstanceProfile", {{"InstanceProfileName", "fine"}});
    struct Case {
        const char* name;
        json record;
        test_support::Refusal refusal;
    };
    for (const auto& c : std::vector<Case>{
             {"tags not a list",
              {{"name", "x"}, {"path", "/"}, {"roles", json::array()}, {"tags", nullptr}},
              {"InternalFailure", "Invalid profile tags", 500}},
             {"roles not a list",
              {{"name", "x"}, {"path", "/"}, {"roles", "app"}, {"tags", json::array()}},
              {"InternalFailure", "Invalid profile roles", 500}},
             {"a role that is gone",
              {{"name", "x"}, {"path", "/"}, {"roles", {"gone"}}, {"tags", json::array()}},
              {"NoSuchEntity", "The role with name gone cannot be found.", 404}},
         }) {
        SCOPED_TRACE(c.name);
        test_support::plant(*directory, [&](services::iam::catalog::IamState& state) {
            state.instance_profiles.put("x", c.record);
        });
        EXPECT_EQ(refusal_of([&] { call("ListInstanceProfiles"); }), c.refusal);
    }
}

}  // namespace
}  // namespace quoravin::routes::iam
