#include <gtest/gtest.h>

#include "models/error_of.hpp"
#include "routes/iam/account_mfa_certificates/account_mfa_certificates.hpp"
#include "services/iam/directory.hpp"
#include "test_support/stored_iam.hpp"

namespace quoravin::routes::iam::account_mfa_certificates {
namespace {

using models::request::Pairs;
using nlohmann::json;
using test_support::error_of;

std::string rendered(const Nodes& nodes) {
    std::string out;
    for (const auto& node : nodes) out += node.render();
    return out;
}

class AccountRoutesTest : public ::testing::Test {
  protected:
    test_support::StoredIam stored;
    std::shared_ptr<Iam> directory = stored.open();

    Nodes call(std::string_view action, Pairs pairs = {}) const {
        auto out = account::route(*directory, action, QueryParams(std::move(pairs)));
        EXPECT_TRUE(out.has_value()) << action;
        return out.value_or(Nodes{});
    }
};

TEST_F(AccountRoutesTest, JsonNodesEncodeDocumentsAtEveryDepth) {
    const auto value = json::parse(
        R"({"b":[1,true,null],"PolicyDocument":"{ \"a\" }","a":{"Document":"x-1","Other":"x-1"}})");
    EXPECT_EQ(json_node("member", value).render(),
              "<member><PolicyDocument>%7B%20%22a%22%20%7D</PolicyDocument><a><Document>x%2D1"
              "</Document><Other>x-1</Other></a><b><member>1</member><member>true</member>"
              "<member></member></b></member>");
}

TEST_F(AccountRoutesTest, SummaryAliasesAndTheTokenVersion) {
    call("SetSecurityTokenServicePreferences", {{"GlobalEndpointTokenVersion", "v2Token"}});
    const auto summary = rendered(call("GetAccountSummary"));
    EXPECT_TRUE(summary.starts_with(
        "<SummaryMap><entry><key>AccessKeysPerUserQuota</key><value>2</value></entry>"))
        << summary;
    EXPECT_NE(summary.find("<entry><key>GlobalEndpointTokenVersion</key><value>2</value></entry>"),
              std::string::npos);
    call("SetSecurityTokenServicePreferences", {{"GlobalEndpointTokenVersion", "+1"}});
    EXPECT_NE(rendered(call("GetAccountSummary"))
                  .find("<key>GlobalEndpointTokenVersion</key><value>1</value>"),
              std::string::npos);
    const struct {
        Pairs pairs;
        const char* code;
        const char* message;
    } refusals[] = {
        {{{"GlobalEndpointTokenVersion", "3"}},
         "InvalidInput",
         "GlobalEndpointTokenVersion must be 1 or 2"},
        {{{"GlobalEndpointTokenVersion", "two"}},
         "InvalidParameterValue",
         "Invalid value for parameter GlobalEndpointTokenVersion: two"},
        {{},
         "MissingParameter",
         "The request must contain the parameter GlobalEndpointTokenVersion"},
    };
    for (const auto& r : refusals) {
        const auto error = error_of([&] { call("SetSecurityTokenServicePreferences", r.pairs); });
        EXPECT_EQ(error.code, r.code);
        EXPECT_EQ(error.message, r.message);
    }
    EXPECT_EQ(rendered(call("ListAccountAliases")),
              "<AccountAliases></AccountAliases><IsTruncated>false</IsTruncated>");
    call("CreateAccountAlias", {{"AccountAlias", "my-lab"}});
    EXPECT_EQ(rendered(call("ListAccountAliases")),
              "<AccountAliases><member>my-lab</member></AccountAliases><IsTruncated>false"
              "</IsTruncated>");
    EXPECT_EQ(error_of([&] {
                  call("CreateAccountAlias", {{"AccountAlias", "MyAlias"}});
              }).message,
              "Invalid account alias");
    EXPECT_FALSE(account::route(*directory, "GetAccountPasswordPolicy", QueryParams{}));
}

// Every page at every marker offset is the slice of the whole listing at that offset.
TEST_F(AccountRoutesTest, EveryPageIsTheSliceOfTheWholeListing) {
    for (const char* name : {"a", "b", "c"}) {
        directory->create_principal("user", name, "/", {}, std::nullopt);
    }
    directory->create_principal("group", "g", "/", {}, std::nullopt);
    const auto whole = directory->account_authorization_details({});
    const auto size = whole.size();
    ASSERT_GT(size, 6u);
    for (const std::size_t page_size : {1u, 2u, 5u}) {
        std::vector<json> seen;
        std::string marker;  // empty: the first page
        for (bool more = true; more;) {
            Pairs pairs{{"MaxItems", std::to_string(page_size)}};
            if (!marker.empty()) pairs.emplace_back("Marker", marker);
            const auto nodes = call("GetAccountAuthorizationDetails", pairs);
            ASSERT_GE(nodes.size(), 5u);
            std::size_t in_page = 0;
            // The page's members are the next details of the whole listing.
            for (std::size_t list = 0; list < 4; ++list) {
                for (const auto& member : nodes[list].child_nodes()) {
                    seen.push_back(json(member.render()));
                    ++in_page;
                }
            }
            EXPECT_LE(in_page, page_size);
            more = nodes.size() == 6;
            if (more) marker = nodes[5].content().value_or("");
        }
        ASSERT_EQ(seen.size(), size) << page_size;
        for (std::size_t i = 0; i < size; ++i) {
            EXPECT_EQ(seen[i], json(json_node("member", whole[i].second).render())) << i;
        }
    }
    EXPECT_EQ(error_of([&] {
                  call("GetAccountAuthorizationDetails", {{"Filter.member.1", "user"}});
              }).message,
              "Invalid authorization-details Filter");
}

}  // namespace
}  // namespace quoravin::routes::iam::account_mfa_certificates
