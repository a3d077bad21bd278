/*
 * Drives the account actions through account::route on a stored IAM directory and compares the
 * rendered XML or the error raised. Googletest builds the fixture anew for each test, so aliases,
 * token versions and principals do not carry over. The paging test takes the component's whole
 * listing as its reference, collects a marker for every offset by walking one detail at a time,
 * then checks pages of several sizes against slices of that listing.
 */
#include <gtest/gtest.h>

#include "test_support/error_of.hpp"
#include "routes/iam/account_mfa_certificates/account_mfa_certificates.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/paging.hpp"
#include "test_support/rendered_nodes.hpp"
#include "test_support/stored_iam.hpp"
#include "services/iam/account/component.hpp"
#include "services/iam/policies/component.hpp"
#include "services/iam/principals/component.hpp"
#include "services/iam/instance_profiles/component.hpp"
#include "services/iam/roles/component.hpp"

namespace quoravin::routes::iam::account_mfa_certificates {
namespace {

using models::request::Pairs;
using nlohmann::json;
using test_support::error_of;

using test_support::rendered;

class AccountRoutesTest : public ::testing::Test {
  protected:
    test_support::StoredIam stored;
    // Has to be declared after stored: members are built in order and destroyed in reverse, so the
    // directory is released before the store it was opened from.
    std::shared_ptr<Iam> directory = stored.open();

    // An action the table does not know is recorded as a failure, and the test goes on with empty
    // nodes. Errors thrown by a handler pass through, which error_of relies on.
    Nodes call(std::string_view action, Pairs pairs = {}) const {
        auto out = account::route(*directory, action, QueryParams(std::move(pairs)));
        EXPECT_TRUE(out.has_value()) << action;
        return out.value_or(Nodes{});
    }
};

TEST_F(AccountRoutesTest, JsonNodesEncodeDocumentsAtEveryDepth) {
    // The keys are out of order on purpose. nlohmann::json sorts object keys by byte, so the
    // uppercase PolicyDocument comes first, then a, then b.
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
    // Matching from the start also pins which entry comes first, not just that it is there.
    EXPECT_TRUE(summary.starts_with(
        "<SummaryMap><entry><key>AccessKeysPerUserQuota</key><value>2</value></entry>"))
        << summary;
    EXPECT_NE(summary.find("<entry><key>GlobalEndpointTokenVersion</key><value>2</value></entry>"),
              std::string::npos);
    // A plain number with a sign is accepted as well, and it replaces the 2 stored above.
    call("SetSecurityTokenServicePreferences", {{"GlobalEndpointTokenVersion", "+1"}});
    EXPECT_NE(rendered(call("GetAccountSummary"))
                  .find("<key>GlobalEndpointTokenVersion</key><value>1</value>"),
              std::string::npos);
    // One case for each way token_version refuses: a number out of range, text that is no number,
    // and no parameter at all.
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
    // With no alias the list element is still written, empty, and so is IsTruncated.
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
    // Calls route directly because call would count the empty outcome as a failure. The password
    // policy action is not in the account table.
    EXPECT_FALSE(account::route(*directory, "GetAccountPasswordPolicy", QueryParams{}));
}

// Every page at every marker offset is the slice of the whole listing at that offset, whatever
// its size, also where a page starts or ends within a section and where the usage counts of a
// policy on the page come from principals on earlier pages.
TEST_F(AccountRoutesTest, EveryPageIsTheSliceOfTheWholeListing) {
    const std::string document =
        R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:*","Resource":"*"}]})";
    const auto local = directory->policies().create_policy({"local", "/", document, {}, std::nullopt});
    for (const char* name : {"a", "b", "c"}) {
        directory->principals().create_principal("user", name, "/", {}, std::nullopt);
    }
    // These steps set the counts checked below. The policy is attached to user a and group g,
    // which makes 2 attachments, and it bounds role r, which makes 1 boundary use. The inline
    // policy of user b adds to neither.
    directory->principals().attach_principal_policy("user", "a", local.arn, true);
    directory->principals().put_principal_policy("user", "b", "inline", document);
    directory->principals().create_principal("group", "g", "/", {}, std::nullopt);
    directory->principals().attach_principal_policy("group", "g", local.arn, true);
    directory->principals().change_group_membership("c", "g", true);
    directory->roles().create_role_with_boundary(
        {"r", "/", R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":)"
                   R"({"Service":"ec2.amazonaws.com"},"Action":"sts:AssumeRole"}]})",
         {}, std::nullopt, 3600},
        local.arn);
    directory->instance_profiles().create_instance_profile("p", "/", {});
    directory->instance_profiles().add_role_to_instance_profile("p", "r");
    // Every section taken whole, and the policies of one kind beside the roles.
    for (const std::vector<std::string>& filters :
         {std::vector<std::string>{}, std::vector<std::string>{"Role", "AWSManagedPolicy"}}) {
        SCOPED_TRACE(filters.empty() ? "no filter" : "Role and AWSManagedPolicy");
        // Taken from the component, not through the route, so the pages are compared with a
        // listing that was never cut.
        const auto whole = directory->account_settings().account_authorization_details(filters);
        const auto size = whole.size();
        // With fewer than three details no page could both start after the first and end before
        // the last.
        ASSERT_GT(size, 2u);
        std::vector<json> expected;
        for (const auto& [list, detail] : whole) {
            // Runs only for the detail that is the local policy. The default "" covers details
            // without an Arn.
            if (detail.value("Arn", "") == local.arn) {
                EXPECT_EQ(detail.at("AttachmentCount"), 2);
                EXPECT_EQ(detail.at("PermissionsBoundaryUsageCount"), 1);
            }
            // The rendered text is wrapped in json so that it has the same type as the members
            // collected by page.
            expected.push_back(json(json_node("member", detail).render()));
        }
        // The members of a page, in listing order, and its marker when it is truncated.
        const auto page = [&](std::size_t page_size, const std::string& marker) {
            Pairs pairs{{"MaxItems", std::to_string(page_size)}};
            for (std::size_t n = 0; n < filters.size(); ++n) {
                pairs.emplace_back("Filter.member." + std::to_string(n + 1), filters[n]);
            }
            if (!marker.empty()) pairs.emplace_back("Marker", marker);
            const auto nodes = call("GetAccountAuthorizationDetails", pairs);
            std::pair<std::vector<json>, std::string> out;
            // Four lists and IsTruncated make five nodes; a truncated page adds its marker as the
            // sixth, at index 5.
            EXPECT_GE(nodes.size(), 5u);
            // The expectation above does not stop the test, and the ASSERT macros cannot be used
            // in a lambda that returns a value, so this keeps the indexing below within bounds.
            if (nodes.size() < 5) return out;
            // Joining the four lists gives listing order only because the listing itself runs
            // section by section in this same order.
            for (std::size_t list = 0; list < 4; ++list) {
                for (const auto& member : nodes[list].child_nodes()) {
                    out.first.push_back(json(member.render()));
                }
            }
            if (nodes.size() == 6) out.second = nodes[5].content().value_or("");
            return out;
        };
        // The marker of every offset, from the walk one detail at a time.
        std::vector<std::string> markers{""};
        // markers[n] opens the page at offset n, with the empty marker for offset 0. For a listing
        // of 4 details the loop runs three times and finds the markers of offsets 1, 2 and 3.
        while (markers.size() < size) {
            const auto [items, next] = page(1, markers.back());
            // Stops the test here, since going on with an empty marker would start again at offset
            // 0.
            ASSERT_FALSE(next.empty()) << markers.size();
            markers.push_back(next);
        }
        // The page at the last offset holds the last detail, so nothing may follow it.
        EXPECT_TRUE(page(1, markers.back()).second.empty());
        for (std::size_t offset = 0; offset < size; ++offset) {
            for (const std::size_t page_size : {1u, 2u, 5u}) {
                const auto [items, next] = page(page_size, markers[offset]);
                // Cuts the last page short: with 7 details, offset 5 and page size 5, end is 7, so
                // two members and no marker are expected.
                const auto end = std::min(size, offset + page_size);
                EXPECT_EQ(items,
                          std::vector<json>(expected.begin() + offset, expected.begin() + end))
                    << offset << " " << page_size;
                EXPECT_EQ(next.empty(), end == size) << offset << " " << page_size;
                if (end < size) {
                    // The next marker depends on the offset reached and not on the page size that
                    // led there.
                    EXPECT_EQ(next, markers[end]) << offset << " " << page_size;
                }
            }
        }
        // A marker at the end gives an empty page; one past it is refused.
        Pairs bound;
        for (std::size_t n = 0; n < filters.size(); ++n) {
            bound.emplace_back("Filter.member." + std::to_string(n + 1), filters[n]);
        }
        // A marker is encoded with the action and the filter, so one made by hand needs the same
        // canonical filter the route derives from its parameters. Marker and MaxItems are left out
        // because they change from page to page.
        const auto filter =
            QueryParams(bound).canonical_filter({"Action", "Version", "Marker", "MaxItems"});
        const auto at = [&](std::size_t offset) {
            return services::iam::paging::encode(offset, "GetAccountAuthorizationDetails", filter);
        };
        // The empty pair also says that no marker comes back, so a client that gets here stops.
        EXPECT_EQ(page(5, at(size)), (std::pair<std::vector<json>, std::string>{}));
        // Offset size is the last one accepted; size + 1 must raise an error and not look like an
        // empty page.
        bound.emplace_back("Marker", at(size + 1));
        EXPECT_EQ(error_of([&] { call("GetAccountAuthorizationDetails", bound); }).message,
                  "Invalid IAM pagination marker");
    }
    // An unknown filter value is refused, not ignored, which would otherwise return details the
    // client did not ask for.
    EXPECT_EQ(error_of([&] {
                  call("GetAccountAuthorizationDetails", {{"Filter.member.1", "user"}});
              }).message,
              "Invalid authorization-details Filter");
}

}  // namespace
}  // namespace quoravin::routes::iam::account_mfa_certificates
