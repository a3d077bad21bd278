/*
 * Drives the routes through route_with_identity, as a request would, against an IAM directory
 * opened from test storage. The fixture installs one delegation template and offers helpers to
 * call an action and to create a request. One test follows a request from creation to its full
 * rendered reply; the other runs a table of refused requests and compares error code and message.
 * Exact texts are compared, so a change to element order or wording shows up here.
 */
#include "routes/iam/standalone/standalone.hpp"

#include <gtest/gtest.h>

#include "test_support/error_of.hpp"
#include "services/iam/directory.hpp"
#include "test_support/rendered_nodes.hpp"
#include "test_support/stored_iam.hpp"
#include "services/iam/standalone/component.hpp"

namespace quoravin::routes::iam::standalone {
namespace {

using models::request::Pairs;
using test_support::error_of;

constexpr const char* topic = "arn:aws:sns:us-east-1:123456789012:deleg";
// The fixture installs a template under this ARN and create() names the same one, so the two must
// stay equal.
constexpr const char* template_arn = "arn:aws:iam::aws:delegation-template/t1";
const std::string alice = "arn:aws:iam::123456789012:user/alice";

using test_support::rendered;

// GoogleTest builds a new fixture for each test, so the tests do not share the objects held here.
class StandaloneRoutesTest : public ::testing::Test {
  protected:
    // The template's policy text "{}" is what later appears in the PermissionPolicy element of the
    // reply.
    StandaloneRoutesTest() { directory->standalone().install_delegation_templates({{template_arn, "{}"}}); }

    // For actions that have a table row. An AwsError passes straight through to the test, which is
    // how the refusal cases observe it.
    Nodes call(std::string_view action, Pairs pairs = {},
               std::optional<std::string> caller = std::nullopt) const {
        auto out = route_with_identity(*directory, action, QueryParams(std::move(pairs)), caller);
        // A fatal assertion cannot be used in a function that returns a value, so an unmatched
        // action is recorded as a failure and value_or lets the test go on with no nodes.
        EXPECT_TRUE(out.has_value()) << action;
        return out.value_or(Nodes{});
    }

    // Sends the required parameters plus RequestMessage, leaving the other optional ones unset so
    // that the rendered reply shows which elements are omitted.
    std::string create() const {
        const auto created =
            call("CreateDelegationRequest", {{"Description", "d"},
                                             {"NotificationChannel", topic},
                                             {"RequestorWorkflowId", "workflow-1"},
                                             {"SessionDuration", "900"},
                                             {"Permissions.PolicyTemplateArn", template_arn},
                                             {"RequestMessage", "please"}});
        // The first node of the creation reply is DelegationRequestId; the link comes second, so
        // reordering that reply would break this helper.
        return *created.at(0).content();
    }

    test_support::StoredIam stored;
    // Declared after `stored` because it is opened from it: members are initialised in declaration
    // order and destroyed in reverse.
    std::shared_ptr<Iam> directory = stored.open();
};

// Creates with no caller, associates as alice, then reads as alice. The association has to come
// before the read, since the expected OwnerId and the ASSIGNED state depend on it.
TEST_F(StandaloneRoutesTest, ADelegationRequestAsRepliesWriteIt) {
    const auto id = create();
    EXPECT_EQ(id.size(), 36u);
    call("AssociateDelegationRequest", {{"DelegationRequestId", id}}, alice);
    const auto got =
        call("GetDelegationRequest",
             {{"DelegationRequestId", id}, {"DelegationPermissionCheck", "true"}}, alice);
    // Creation and update times are equal, and the expiry lies seven days later, 14 March to 21
    // March. Unset fields such as Notes and RedirectUrl have no element, while the empty
    // Parameters list does.
    EXPECT_EQ(
        rendered(got),
        "<DelegationRequest><DelegationRequestId>" + id +
            "</DelegationRequestId><Description>d</Description><SessionDuration>900"
            "</SessionDuration><RequestorId>123456789012</RequestorId><OnlySendByOwner>false"
            "</OnlySendByOwner><State>ASSIGNED</State><CreateDate>2026-03-14T15:09:26.250+00:00"
            "</CreateDate><UpdatedTime>2026-03-14T15:09:26.250+00:00</UpdatedTime>"
            "<ExpirationTime>2026-03-21T15:09:26.250+00:00</ExpirationTime><PermissionPolicy>{}"
            "</PermissionPolicy><OwnerId>" +
            alice +
            "</OwnerId><OwnerAccountId>123456789012</OwnerAccountId><RequestMessage>please"
            "</RequestMessage><Permissions><PolicyTemplateArn>" +
            template_arn +
            "</PolicyTemplateArn><Parameters></Parameters></Permissions></DelegationRequest>"
            "<PermissionCheckStatus>FAILED</PermissionCheckStatus>");
    // The account in the ARN matches the RequestorId above, so the look-up succeeds; with no
    // Locale sent, the default "en" comes back.
    const auto summary =
        call("GetHumanReadableSummary",
             {{"EntityArn", "arn:aws:iam::123456789012:delegation-request/" + id}}, alice);
    EXPECT_EQ(rendered(summary),
              "<SummaryContent></SummaryContent><Locale>en</Locale>"
              "<SummaryState>NOT_SUPPORTED</SummaryState>");
    // A name without a table row gives an empty Outcome rather than an error.
    EXPECT_FALSE(route_with_identity(*directory, "DeleteDelegationRequest", QueryParams{}, alice));
}

// Each row is valid up to the one point it tests, so the expected error also pins the order of the
// checks. The request created first lets rows get past the look-up and fail on the flag, the
// account or the locale.
TEST_F(StandaloneRoutesTest, CheckedParametersAndTheAnswersOfAStandaloneAccount) {
    const auto id = create();
    Pairs thirty_one{{"TemplateArn", "arn:aws:iam::aws:role-template/x"}};
    // Each entry adds a key and a value, so 31 entries and TemplateArn make 63 pairs.
    for (int n = 1; n <= 31; ++n) {
        thirty_one.emplace_back("ReplacementValues.entry." + std::to_string(n) + ".key", "k");
        thirty_one.emplace_back("ReplacementValues.entry." + std::to_string(n) + ".value", "v");
    }
    auto thirty = thirty_one;
    // Dropping the last two pairs removes entry 31 whole and leaves 61 pairs with 30 entries, the
    // largest number accepted. That row therefore goes on to the missing-template error.
    thirty.resize(thirty.size() - 2);
    // The code and message are compared separately, because several rows share a code and differ
    // only in the message.
    const struct {
        const char* action;
        Pairs pairs;
        const char* code;
        const char* message;
    } cases[] = {
        {"CreateDelegationRequest",
         {{"Description", "d"}, {"NotificationChannel", topic}, {"RequestorWorkflowId", "w-123"}},
         "MissingParameter",
         "The request must contain the parameter SessionDuration"},
        {"GetDelegationRequest",
         {{"DelegationRequestId", id}, {"DelegationPermissionCheck", "TRUE"}},
         "InvalidParameterValue",
         "Invalid value for parameter DelegationPermissionCheck: TRUE"},
        {"GetHumanReadableSummary",
         {{"EntityArn", "arn:aws:iam::210987654321:delegation-request/" + id}},
         "NoSuchEntity",
         "Delegation request does not exist in that account"},
        {"GetHumanReadableSummary",
         {{"EntityArn", "arn:aws:iam::123456789012:delegation-request/" + id}, {"Locale", "e"}},
         "InvalidInput",
         "Text is outside the supported character or length constraints"},
        {"AcquireRole", thirty_one, "InvalidInput", "At most 30 replacement values"},
        {"AcquireRole", thirty, "NoSuchEntity",
         "Role template is not in the local template catalog"},
        {"GetRoleTemplateVersion",
         {{"TemplateArn", "arn:aws:iam::aws:role-template/x"}, {"MinorVersion", "one"}},
         "InvalidInput",
         "Template version must be an integer"},
        {"GetRoleTemplateVersion",
         {{"TemplateArn", "arn:aws:iam::aws:policy/x"}},
         "InvalidInput",
         "Invalid IAM entity ARN"},
        {"EnableOrganizationsRootSessions",
         {},
         "OrganizationNotFound",
         "No organization is associated with this standalone account"},
        {"GenerateOrganizationsAccessReport",
         {{"EntityPath", "o-abcdefghij/r-ab"}},
         "InvalidInput",
         "Invalid EntityPath"},
        {"GenerateOrganizationsAccessReport",
         {{"EntityPath", "o-abcdefghij/r-abcd"}, {"OrganizationsPolicyId", "p-short"}},
         "InvalidInput",
         "Invalid OrganizationsPolicyId"},
        {"GenerateOrganizationsAccessReport",
         {{"EntityPath", "o-abcdefghij/r-abcd/ou-x"}, {"OrganizationsPolicyId", "p-FullAccess"}},
         "AccessDenied",
         "Organizations reports require an Organizations management account"},
        {"GetOrganizationsAccessReport",
         {{"JobId", std::string(35, 'j')}},
         "InvalidInput",
         "JobId must contain 36 characters"},
        {"GetOrganizationsAccessReport",
         {{"JobId", std::string(36, 'j')}, {"SortKey", "name"}},
         "InvalidInput",
         "Invalid SortKey"},
        {"GetOrganizationsAccessReport",
         {{"JobId", std::string(36, 'j')}, {"SortKey", "SERVICE_NAMESPACE_ASCENDING"}},
         "AccessDenied",
         "Organizations reports require an Organizations management account"},
        {"PutAccountProperties",
         {{"Properties.entry.1.key", "ns/a"},
          {"Properties.entry.1.value", "1"},
          {"Properties.entry.2.key", "ns/a"}},
         "MissingParameter",
         "The request must contain the parameter value"},
        {"PutAccountProperties", {}, "InvalidInput", "Properties must contain at least one entry"},
    };
    // The trace names the action and expected message, since a failure inside the loop would
    // otherwise not tell which row it came from.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.message);
        const auto error = error_of([&] { call(c.action, c.pairs, alice); });
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, c.message);
    }
    // Checks that the refused PutAccountProperties rows stored nothing. One of them had a complete
    // first entry, which must not survive the failure of its second.
    EXPECT_EQ(rendered(call("GetAccountProperties")), "<Properties></Properties>");
}

}  // namespace
}  // namespace quoravin::routes::iam::standalone
