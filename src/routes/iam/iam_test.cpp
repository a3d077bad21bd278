/*
 * Tests the IAM endpoint from the request to the XML of the reply, and the helpers the area
 * modules share. Parameter gathering and the node helpers are called directly, without an
 * endpoint. The tests between them use the StoredEndpoint fixture: whole requests go through
 * endpoint.respond where status and body matter, single actions through call where the error is
 * what counts. Calls within a test may build on stored state, such as a group created first and
 * updated next. Expected XML is compared as text, so the order of elements and the presence of
 * empty ones matter.
 */
#include "routes/iam/iam.hpp"

#include <gtest/gtest.h>

#include <set>

#include "test_support/error_of.hpp"
#include "test_support/form_calls.hpp"
#include "test_support/iam_routes.hpp"
#include "test_support/refusal.hpp"
#include "routes/iam/operations.hpp"
#include "test_support/rendered_nodes.hpp"
#include "test_support/stored_iam.hpp"

namespace quoravin::routes::iam {
namespace {

using models::request::Pairs;
using test_support::error_of;
using test_support::form_call;

// The expected bodies are compared from their first byte, so each has to begin with this prolog.
constexpr std::string_view declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

using test_support::rendered;

using IamEndpointTest = route_tests::StoredEndpoint;

// request_params puts the query string's pairs before the body's, and adds a UserName only to a
// GetUser call that has none and whose user the gateway verified. IAM authorization reads the same
// parameters, so a change in this order or in the added name affects the decision as well as the
// action.
TEST(IamRequestParams, QueryFirstThenAFormBodyAndTheVerifiedUserForGetUser) {
    struct Case {
        const char* name;
        AwsRequest request;
        // Without a value the header is left off the request, rather than sent empty.
        std::optional<std::string> verified_user;
        Pairs expected;
    };
    // The first case shows the decoding: the body's b+c%21 becomes "b c!", since + stands for a
    // space and %21 for an exclamation mark, and its Action=ListUsers stays as a second pair
    // behind the query's GetUser. The plain-text body gives no pairs and no error, because
    // refusing such a body is left to respond. An empty UserName is still present, so alice does
    // not replace it. In the last case ListUserTags gets nothing added, though a user was
    // verified.
    const std::vector<Case> cases = {
        {"query before body",
         form_call("Action=ListUsers&A=b+c%21", {{"Action", "GetUser"}}),
         std::nullopt,
         {{"Action", "GetUser"}, {"Action", "ListUsers"}, {"A", "b c!"}}},
        {"a plain-text body is not read",
         form_call("Action=ListUsers", {}, "text/plain"),
         std::nullopt,
         {}},
        {"GetUser of a verified user",
         form_call("Action=GetUser"),
         "alice",
         {{"Action", "GetUser"}, {"UserName", "alice"}}},
        {"an empty UserName stays",
         form_call("Action=GetUser&UserName="),
         "alice",
         {{"Action", "GetUser"}, {"UserName", ""}}},
        {"no verified user", form_call("Action=GetUser"), std::nullopt, {{"Action", "GetUser"}}},
        {"only GetUser", form_call("Action=ListUserTags"), "alice", {{"Action", "ListUserTags"}}},
    };
    // Taken by value: the cases are const, and the header has to be written into the request.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        if (c.verified_user) c.request.headers["x-quoravin-verified-user"] = *c.verified_user;
        // The pairs are compared as a sequence, so their order and any repeats count, not just
        // which names are present.
        EXPECT_EQ(request_params(c.request)->pairs(), c.expected);
    }
}

// The action stands in the query string, where it can be read without the body, so the refusal has
// to come from the body's type and not from an absent Action.
TEST_F(IamEndpointTest, RefusesABodyThatIsNotAFormBeforeAnyActionRuns) {
    for (const char* type : {"text/plain", "application/json", "application/x-amz-json-1.1"}) {
        SCOPED_TRACE(type);
        const auto refused =
            endpoint.respond(form_call("GroupName=devs", {{"Action", "CreateGroup"}}, type));
        EXPECT_EQ(refused.status, 400);
        // The type is refused with status 400 and a code in the XML body, not with HTTP's own 415.
        EXPECT_NE(refused.body.str().find("<Code>UnsupportedMediaType</Code>"), std::string::npos);
    }
    // Had one of the three calls run its action, devs would exist and GetGroup would answer; the
    // throw shows that no group was created.
    EXPECT_THROW(call("GetGroup", {{"GroupName", "devs"}}), AwsError);
}

// Checks the envelope around a result and around an error. They differ in more than the root's
// name: a success holds RequestId inside ResponseMetadata, while an error has it directly under
// ErrorResponse.
TEST_F(IamEndpointTest, RepliesInTheQueryEnvelope) {
    const auto created = endpoint.respond(form_call("Action=CreateGroup&GroupName=devs"));
    EXPECT_EQ(created.status, 200);
    EXPECT_EQ(created.content_type, "text/xml");
    // Only the start is compared, up to GroupName; the rest of the Group element is left open
    // here.
    EXPECT_TRUE(created.body.str().starts_with(
        std::string(declaration) +
        R"(<CreateGroupResponse xmlns="https://iam.amazonaws.com/doc/2010-05-08/">)"
        "<CreateGroupResult><Group><GroupName>devs</GroupName>"));
    // Works on the group created just above, so the order of the two calls matters. UpdateGroup
    // yields no elements here, yet its result element is still written, as an opening and a
    // closing tag; req-1 is the request's own id, repeated in the reply.
    EXPECT_EQ(endpoint.respond(form_call("Action=UpdateGroup&GroupName=devs")).body.str(),
              std::string(declaration) +
                  R"(<UpdateGroupResponse xmlns="https://iam.amazonaws.com/doc/2010-05-08/">)"
                  "<UpdateGroupResult></UpdateGroupResult><ResponseMetadata><RequestId>req-1"
                  "</RequestId></ResponseMetadata></UpdateGroupResponse>");

    struct Case {
        const char* body;
        std::uint16_t status;
        // The inside of the Error element; the wrapper around it is the same for each case and is
        // added in the loop.
        std::string error;
    };
    // The cases fail at successively later points. With Version alone there is no Action, and
    // respond stops before the dispatch. An empty Action is present, so it is looked up, matches
    // no row and leaves two spaces in the message where the name would stand. The third reaches
    // its handler but lacks Arn. The last has its JobId, but no job of that name is stored, hence
    // the one 404.
    for (const auto& c : {
             Case{"Version=2010-05-08", 400,
                  "<Type>Sender</Type><Code>MissingParameter</Code><Message>The request must "
                  "contain the parameter Action</Message>"},
             Case{"Action=", 400,
                  "<Type>Sender</Type><Code>InvalidAction</Code><Message>The action  is not "
                  "supported by iam</Message>"},
             Case{"Action=GenerateServiceLastAccessedDetails", 400,
                  "<Type>Sender</Type><Code>MissingParameter</Code><Message>The request must "
                  "contain the parameter Arn</Message>"},
             Case{"Action=GetServiceLastAccessedDetails&JobId=nope", 404,
                  "<Type>Sender</Type><Code>NoSuchEntity</Code><Message>Activity job not found"
                  "</Message>"},
         }) {
        SCOPED_TRACE(c.body);
        const auto reply = endpoint.respond(form_call(c.body));
        EXPECT_EQ(reply.status, c.status);
        // The whole body is compared, so an extra element or a changed order in the error envelope
        // fails the test too.
        EXPECT_EQ(reply.body.str(),
                  std::string(declaration) +
                      R"(<ErrorResponse xmlns="https://iam.amazonaws.com/doc/2010-05-08/">)"
                      "<Error>" +
                      c.error + "</Error><RequestId>req-1</RequestId></ErrorResponse>");
    }
}

// Every served action reaches the module that owns it; none answers "NotImplemented". Any other
// spelling is unknown.
TEST_F(IamEndpointTest, EveryActionReachesItsModuleAndOtherSpellingsAreRefused) {
    // The names whose handlers are expected to do more than answer NotImplemented. A new operation
    // has to be added here as well as in operations.hpp, and both counts below raised; otherwise
    // the loop expects NotImplemented of it.
    const std::set<std::string_view> routed_by_modules = {"ListAccessKeys",
                                                          "GetAccessKeyLastUsed",
                                                          "CreateAccessKey",
                                                          "UpdateAccessKey",
                                                          "DeleteAccessKey",
                                                          "ChangePassword",
                                                          "CreateLoginProfile",
                                                          "GetLoginProfile",
                                                          "UpdateLoginProfile",
                                                          "DeleteLoginProfile",
                                                          "GetAccountPasswordPolicy",
                                                          "UpdateAccountPasswordPolicy",
                                                          "DeleteAccountPasswordPolicy",
                                                          "CreateServiceSpecificCredential",
                                                          "ListServiceSpecificCredentials",
                                                          "ResetServiceSpecificCredential",
                                                          "UpdateServiceSpecificCredential",
                                                          "DeleteServiceSpecificCredential",
                                                          "CreateGroup",
                                                          "CreateUser",
                                                          "DeleteGroup",
                                                          "DeleteUser",
                                                          "GetUser",
                                                          "ListGroups",
                                                          "ListUsers",
                                                          "UpdateGroup",
                                                          "UpdateUser",
                                                          "AddUserToGroup",
                                                          "GetGroup",
                                                          "ListGroupsForUser",
                                                          "RemoveUserFromGroup",
                                                          "AttachGroupPolicy",
                                                          "AttachUserPolicy",
                                                          "DeleteGroupPolicy",
                                                          "DeleteUserPolicy",
                                                          "DetachGroupPolicy",
                                                          "DetachUserPolicy",
                                                          "GetGroupPolicy",
                                                          "GetUserPolicy",
                                                          "ListAttachedGroupPolicies",
                                                          "ListAttachedUserPolicies",
                                                          "ListGroupPolicies",
                                                          "ListUserPolicies",
                                                          "PutGroupPolicy",
                                                          "PutUserPolicy",
                                                          "DeleteUserPermissionsBoundary",
                                                          "ListUserTags",
                                                          "PutUserPermissionsBoundary",
                                                          "TagUser",
                                                          "UntagUser",
                                                          "GetRole",
                                                          "ListRoles",
                                                          "CreateRole",
                                                          "DeleteRole",
                                                          "PutRolePolicy",
                                                          "GetRolePolicy",
                                                          "DeleteRolePolicy",
                                                          "ListRolePolicies",
                                                          "AttachRolePolicy",
                                                          "DetachRolePolicy",
                                                          "UpdateAssumeRolePolicy",
                                                          "ListAttachedRolePolicies",
                                                          "UpdateRole",
                                                          "UpdateRoleDescription",
                                                          "PutRolePermissionsBoundary",
                                                          "DeleteRolePermissionsBoundary",
                                                          "CreatePolicy",
                                                          "GetPolicy",
                                                          "ListPolicies",
                                                          "DeletePolicy",
                                                          "GetPolicyVersion",
                                                          "ListPolicyVersions",
                                                          "CreatePolicyVersion",
                                                          "DeletePolicyVersion",
                                                          "SetDefaultPolicyVersion",
                                                          "ListEntitiesForPolicy",
                                                          "AddRoleToInstanceProfile",
                                                          "CreateInstanceProfile",
                                                          "DeleteInstanceProfile",
                                                          "GetInstanceProfile",
                                                          "ListInstanceProfileTags",
                                                          "ListInstanceProfiles",
                                                          "RemoveRoleFromInstanceProfile",
                                                          "TagInstanceProfile",
                                                          "UntagInstanceProfile",
                                                          "ListInstanceProfilesForRole",
                                                          "TagRole",
                                                          "UntagRole",
                                                          "ListRoleTags",
                                                          "TagPolicy",
                                                          "UntagPolicy",
                                                          "ListPolicyTags",
                                                          "CreateServiceLinkedRole",
                                                          "DeleteServiceLinkedRole",
                                                          "GetServiceLinkedRoleDeletionStatus",
                                                          "AcceptDelegationRequest",
                                                          "AcquireRole",
                                                          "AssociateDelegationRequest",
                                                          "CreateDelegationRequest",
                                                          "DisableOrganizationsRootCredentialsManagement",
                                                          "DisableOrganizationsRootSessions",
                                                          "DisableOutboundWebIdentityFederation",
                                                          "EnableOrganizationsRootCredentialsManagement",
                                                          "EnableOrganizationsRootSessions",
                                                          "EnableOutboundWebIdentityFederation",
                                                          "GenerateOrganizationsAccessReport",
                                                          "GetAccountProperties",
                                                          "GetDelegationRequest",
                                                          "GetHumanReadableSummary",
                                                          "GetOrganizationsAccessReport",
                                                          "GetOutboundWebIdentityFederationInfo",
                                                          "GetRoleTemplateVersion",
                                                          "ListDelegationRequests",
                                                          "ListOrganizationsFeatures",
                                                          "PutAccountProperties",
                                                          "RejectDelegationRequest",
                                                          "SendDelegationToken",
                                                          "UpdateDelegationRequest",
                                                          "SimulatePrincipalPolicy",
                                                          "SimulateCustomPolicy",
                                                          "GetContextKeysForPrincipalPolicy",
                                                          "GetContextKeysForCustomPolicy",
                                                          "ListPoliciesGrantingServiceAccess",
                                                          "CreateVirtualMFADevice",
                                                          "DeactivateMFADevice",
                                                          "DeleteVirtualMFADevice",
                                                          "EnableMFADevice",
                                                          "GetMFADevice",
                                                          "ListMFADeviceTags",
                                                          "ListMFADevices",
                                                          "ListVirtualMFADevices",
                                                          "ResyncMFADevice",
                                                          "TagMFADevice",
                                                          "UntagMFADevice",
                                                          "GetAccountSummary",
                                                          "CreateAccountAlias",
                                                          "DeleteAccountAlias",
                                                          "ListAccountAliases",
                                                          "GetAccountAuthorizationDetails",
                                                          "SetSecurityTokenServicePreferences",
                                                          "AddClientIDToOpenIDConnectProvider",
                                                          "CreateOpenIDConnectProvider",
                                                          "DeleteOpenIDConnectProvider",
                                                          "GetOpenIDConnectProvider",
                                                          "ListOpenIDConnectProviders",
                                                          "RemoveClientIDFromOpenIDConnectProvider",
                                                          "UpdateOpenIDConnectProviderThumbprint",
                                                          "CreateSAMLProvider",
                                                          "DeleteSAMLProvider",
                                                          "GetSAMLProvider",
                                                          "ListSAMLProviders",
                                                          "UpdateSAMLProvider",
                                                          "ListOpenIDConnectProviderTags",
                                                          "ListSAMLProviderTags",
                                                          "TagOpenIDConnectProvider",
                                                          "TagSAMLProvider",
                                                          "UntagOpenIDConnectProvider",
                                                          "UntagSAMLProvider",
                                                          "UploadSSHPublicKey",
                                                          "GetSSHPublicKey",
                                                          "ListSSHPublicKeys",
                                                          "UpdateSSHPublicKey",
                                                          "DeleteSSHPublicKey",
                                                          "UploadSigningCertificate",
                                                          "ListSigningCertificates",
                                                          "UpdateSigningCertificate",
                                                          "DeleteSigningCertificate",
                                                          "UploadServerCertificate",
                                                          "GetServerCertificate",
                                                          "ListServerCertificates",
                                                          "UpdateServerCertificate",
                                                          "DeleteServerCertificate",
                                                          "TagServerCertificate",
                                                          "UntagServerCertificate",
                                                          "ListServerCertificateTags",
                                                          "GenerateCredentialReport",
                                                          "GetCredentialReport",
                                                          "GenerateServiceLastAccessedDetails",
                                                          "GetServiceLastAccessedDetails",
                                                          "GetServiceLastAccessedDetailsWithEntities"};
    // A set drops repeats, so a name written twice above would leave fewer than 180 and stop the
    // test before the loop.
    ASSERT_EQ(routed_by_modules.size(), 180u);
    const std::set<std::string_view> served(operations::names.begin(), operations::names.end());
    // Repeats in operations.hpp show up the same way. Equal sizes do not prove equal sets, though:
    // with one name swapped for another, both would still hold 180. The loop covers that case,
    // since a served name that is not in the list above has to answer NotImplemented to pass.
    ASSERT_EQ(served.size(), 180u);

    // Each action is called without parameters, so it may well end in a refusal of its own, such
    // as MissingParameter. That is enough, because a refusal by the handler shows that the action
    // was found. The calls share one fixture and run in the order of the names, so no check here
    // relies on a particular result.
    for (const auto action : operations::names) {
        SCOPED_TRACE(action);
        // Turns both outcomes into one string: the code of the error thrown, or "success" when the
        // call returns.
        const auto code = test_support::outcome_line([&] { call(action); },
                                                     {.form = "{code}", .passed = "success"});
        if (routed_by_modules.contains(action)) {
            EXPECT_NE(code, "NotImplemented");
            // This is the code route gives a name without a row, so it would mean that the
            // dispatch does not know the action. Any code besides these two passes.
            EXPECT_NE(code, "InvalidAction");
        } else {
            // Reached just for a served name that the list above does not hold.
            EXPECT_EQ(code, "NotImplemented");
        }
        std::string lower(action);
        // Shifts an ASCII capital to its small letter: G is 71, and 71 - 65 + 97 = 103, which is
        // g. It needs a name that is not empty and starts with A to Z; for another first character
        // the result would be meaningless. The sum is an int, hence the cast.
        lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
        // For GetUser these are "getUser", "GetUser " and " GetUser". The lookup neither folds
        // case nor trims spaces, so each of them is an unknown name.
        for (const auto& variant : {lower, std::string(action) + " ", " " + std::string(action)}) {
            EXPECT_EQ(error_of([&] { call(variant); }).code, "InvalidAction");
        }
    }
    // GetCallerIdentity is a real action, but one of STS: a well-formed AWS name is not enough, it
    // has to be in IAM's own tables. The message quotes the name as it was sent, and the status is
    // 400 rather than 404.
    const auto sts = error_of([&] { call("GetCallerIdentity"); });
    EXPECT_EQ(sts.message, "The action GetCallerIdentity is not supported by iam");
    EXPECT_EQ(sts.status, 400);
}

// Follows one list of three items through its pages, then reads tags and encodes documents. The
// marker cut by the first listing is sent again in two later calls, so those checks depend on it.
TEST(IamNodes, ListEnvelopeTagsAndDocuments) {
    Nodes items;
    for (const char* name : {"a", "b", "c"}) items.push_back(XmlNode::leaf("member", name));
    // Action and MaxItems stay out of the filter, which leaves PathPrefix with the value / as what
    // the marker is bound to, beside the scope ListX.
    const QueryParams two({{"Action", "ListX"}, {"MaxItems", "2"}, {"PathPrefix", "/"}});
    // list_nodes takes its items by value, so this call works on a copy and the three leaves
    // remain for the calls below.
    const auto first = list_nodes("ListX", two, "Things", items);
    // Two of the three items fit on the page, so a Marker has to follow the list and IsTruncated.
    // ASSERT rather than EXPECT, because first[2] is read below and would be out of range without
    // it.
    ASSERT_EQ(first.size(), 3u);
    // The first two nodes alone are compared. The marker's text is not fixed by this test, only
    // what it does when it is sent back.
    EXPECT_EQ(first[0].render() + first[1].render(),
              "<Things><member>a</member><member>b</member></Things>"
              "<IsTruncated>true</IsTruncated>");
    const auto marker = *first[2].content();
    // Action and MaxItems are gone and Version is new, yet the marker is accepted, because none of
    // the three belongs to the filter. The listing resumes after b, and without a MaxItems the one
    // item left fits on the page.
    const auto second = list_nodes(
        "ListX", QueryParams({{"Marker", marker}, {"PathPrefix", "/"}, {"Version", "1"}}), "Things",
        items);
    // Nothing follows the false: the last page has no Marker element, not an empty one, so a
    // client that repeats the call while it gets a marker stops here.
    EXPECT_EQ(rendered(second),
              "<Things><member>c</member></Things><IsTruncated>false</IsTruncated>");
    // An empty list still gives its element and IsTruncated, so a reader of the reply finds both
    // whatever the number of items.
    EXPECT_EQ(rendered(list_nodes("ListX", QueryParams(), "Things", {})),
              "<Things></Things><IsTruncated>false</IsTruncated>");
    // Both paging parameters are wrong here. page_query reads MaxItems as an integer before
    // paginate sees the marker, so the refusal names MaxItems; swapping those steps would change
    // the error a client gets.
    EXPECT_EQ(error_of([&] {
                  list_nodes("ListX", QueryParams({{"Marker", "bad="}, {"MaxItems", "abc"}}),
                             "Things", items);
              }).message,
              "Invalid value for parameter MaxItems: abc");
    // The marker is bound to the filtering parameters and the action.
    EXPECT_EQ(error_of([&] {
                  // Scope and items are those of the first call, so the change of PathPrefix from
                  // / to /a/ is what makes the marker invalid. If it were accepted, a position in
                  // one selection would be applied to another, and items could be skipped or
                  // repeated.
                  list_nodes("ListX", QueryParams({{"Marker", marker}, {"PathPrefix", "/a/"}}),
                             "Things", items);
              }).message,
              "Invalid IAM pagination marker");

    // Group 2 comes before group 1, and within group 1 Value comes before Key, so the ascending
    // order of the result has to come from the reader and not from the order of the input.
    const QueryParams tags({{"Tags.member.2.Key", "k2"},
                            {"Tags.member.2.Value", "v2"},
                            {"Tags.member.1.Value", ""},
                            {"Tags.member.1.Key", "k1"}});
    // An empty Value meets the requirement and is kept as an empty element; it is an absent one
    // that is refused, as the checks below show.
    EXPECT_EQ(tags_node(parse_tags(tags)).render(),
              "<Tags><member><Key>k1</Key><Value></Value></member>"
              "<member><Key>k2</Key><Value>v2</Value></member></Tags>");
    // A call without tags is no error here; an operation that needs at least one has to check for
    // that itself.
    EXPECT_TRUE(parse_tags(QueryParams()).empty());
    // The shorter form Tags.1, without "member", is read as well. The message names the part that
    // is lacking within the group, without the group's number.
    EXPECT_EQ(error_of([] {
                  parse_tags(QueryParams(Pairs{{"Tags.1.Key", "k"}}));
              }).message,
              "The request must contain the parameter Value");
    // One part is enough to make a group, so a Value without its Key is refused rather than
    // skipped.
    EXPECT_EQ(error_of([] {
                  parse_tags(QueryParams(Pairs{{"Tags.1.Value", "v"}}));
              }).message,
              "The request must contain the parameter Key");

    // A space becomes %20, not the + of form encoding, and the hex digits are capitals: the braces
    // are 7B and 7D.
    EXPECT_EQ(percent_encoded("{ }"), "%7B%20%7D");
    // Version and the digits of the date pass unchanged, while each quote becomes %22, the colon
    // %3A and even the hyphens %2D.
    EXPECT_EQ(percent_encoded(R"({"Version":"2012-10-17"})"),
              "%7B%22Version%22%3A%222012%2D10%2D17%22%7D");
    // The four marks after the digits are encoded too, though RFC 3986 counts them as unreserved,
    // so a general URL encoder is no replacement for this one. The last two bytes are é in UTF-8;
    // each byte is encoded by itself, which gives %C3%A9.
    EXPECT_EQ(percent_encoded("aZ09-._~\xc3\xa9"), "aZ09%2D%2E%5F%7E%C3%A9");
}

}  // namespace
}  // namespace quoravin::routes::iam
