/*
 * Checks ACLs from the request to the decision: parsing of headers and XML bodies, the stored JSON
 * form, the actions behind each permission, ACLs on single object versions and the account's
 * public access flags. The parsing tests are tables whose rows hold the input, the expected
 * outcome and the expected grants. The tests on S3AclFixture run against an in-memory service with
 * one versioned bucket and change its settings as they go, so their steps depend on order.
 * Refusals are compared as one string of code and status.
 */
#include "services/s3/access_control/acl.hpp"

#include <gtest/gtest.h>

#include <set>

#include "routes/s3/request_facts.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/access_control/grants.hpp"
#include "services/s3/access_control/headers.hpp"
#include "services/s3/access_control/public_access.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/refusal.hpp"
#include "test_support/request_line.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_memory_service.hpp"

namespace quoravin::services::s3::acl {
namespace {

using Strings = std::vector<std::string>;

// Gives "ok" when the step returns and, for example, "InvalidArgument 400" when it is refused, so
// that success and failure fit in the same expected column.
std::string acl_outcome(const std::function<void()>& step) {
    return test_support::outcome_line(step, {.form = "{code} {status}", .passed = "ok"});
}

// The in-memory service of the fixture has to run under this account, because its default ACLs are
// compared with private_acl(owner_id).
const std::string owner_id = canonical_id("000000000000");

// The grants of an ACL as "KIND:VALUE PERMISSION" lines, the owner's ID written as "owner".
Strings lines(const Acl& acl) {
    // Grants keep their order, so a comparison of lines also checks the order in which a parser
    // produced them.
    Strings out;
    for (const auto& grant : acl.grants) {
        const auto value = grant.grantee.value == owner_id ? "owner" : grant.grantee.value;
        out.push_back((grant.grantee.kind == Grantee::Kind::Group ? "group:" : "id:") + value +
                      " " + grant.permission);
    }
    return out;
}

TEST(S3AclHeaders, CannedAndGrantHeaders) {
    const std::string all(all_users), authenticated(authenticated_users);
    struct Case {
        std::string label;
        std::map<std::string, std::string> headers;
        // Picks the object or the bucket rules. The same header can pass under one and fail under
        // the other, as the rows for public-read-write and bucket-owner-full-control show.
        bool object;
        std::string outcome;  // "ok" or the refusal
        Strings grants;
    };
    // Malformed input gives 400, while a well-formed grantee that is not supported gives 501; the
    // empty quoted id is of the second kind. The row with a canned ACL beside a grant and the one
    // with the unknown header also name a foreign id, yet expect 400, so those errors must win
    // over the grantee's.
    const std::vector<Case> cases = {
        {"public-read", {{"x-amz-acl", "public-read"}}, true, "ok",
         {"id:owner FULL_CONTROL", "group:" + all + " READ"}},
        {"public-read-write on a bucket", {{"x-amz-acl", "public-read-write"}}, false, "ok",
         {"id:owner FULL_CONTROL", "group:" + all + " READ", "group:" + all + " WRITE"}},
        {"public-read-write on an object", {{"x-amz-acl", "public-read-write"}}, true,
         "InvalidArgument 400", {}},
        {"bucket-owner-full-control on an object", {{"x-amz-acl", "bucket-owner-full-control"}},
         true, "ok", {"id:owner FULL_CONTROL"}},
        {"bucket-owner-full-control on a bucket", {{"x-amz-acl", "bucket-owner-full-control"}},
         false, "InvalidArgument 400", {}},
        {"Private", {{"x-amz-acl", "Private"}}, false, "InvalidArgument 400", {}},
        {"canned beside a grant", {{"x-amz-acl", "private"}, {"x-amz-grant-read", "id=\"x\""}},
         false, "InvalidArgument 400", {}},
        // Headers are read in name order, whatever the wire order; items keep theirs.
        {"wire order",
         {{"x-amz-grant-write-acp", "uri=\"" + all + "\""},
          {"x-amz-grant-read", "uri=\"" + authenticated + "\", id=\"" + owner_id + "\""},
          {"x-amz-grant-full-control", "id=\"" + owner_id + "\""}},
         false, "ok",
         {"id:owner FULL_CONTROL", "group:" + authenticated + " READ", "id:owner READ",
          "group:" + all + " WRITE_ACP"}},
        {"a trailing comma",
         {{"x-amz-grant-read", "uri=\"" + all + "\","}},
         false,
         "InvalidArgument 400",
         {}},
        {"a comma inside quotes",
         {{"x-amz-grant-read", "id=\"a,b\""}},
         false,
         "InvalidArgument 400",
         {}},
        {"an unquoted value",
         {{"x-amz-grant-read", "id=" + owner_id}},
         false,
         "InvalidArgument 400",
         {}},
        {"an empty quoted id", {{"x-amz-grant-read", "id=\"\""}}, false, "NotImplemented 501", {}},
        {"another account", {{"x-amz-grant-read", "id=\"abc\""}}, false, "NotImplemented 501", {}},
        {"an e-mail grantee",
         {{"x-amz-grant-read", "emailAddress=\"a@example.com\""}},
         false,
         "NotImplemented 501",
         {}},
        {"an unknown grant header",
         {{"x-amz-grant-everything", "id=\"x\""}},
         false,
         "InvalidArgument 400",
         {}},
        {"a group URI with a slash",
         {{"x-amz-grant-read", "uri=\"" + all + "/\""}},
         false,
         "NotImplemented 501",
         {}},
        {"WRITE on an object",
         {{"x-amz-grant-write", "uri=\"" + all + "\""}},
         true,
         "InvalidArgument 400",
         {}},
    };
    for (const auto& test : cases) {
        // Stays empty when the parser throws, because the assignment is not reached; the grants
        // are then not compared.
        std::optional<Acl> acl;
        EXPECT_EQ(acl_outcome([&] { acl = parse_headers(test.headers, owner_id, test.object); }),
                  test.outcome)
            << test.label;
        if (acl) {
            EXPECT_EQ(lines(*acl), test.grants) << test.label;
        }
    }
    // Headers that ask for no ACL give an empty result, which is different from an ACL without
    // grants.
    EXPECT_FALSE(parse_headers({{"content-type", "text/plain"}}, owner_id, false));
}

TEST(S3AclHeaders, AccessControlPolicyDocuments) {
    // Declares the xsi prefix that typed grantees need, and gives the owner a display name, which
    // is accepted there. Rows that test another root or structure write out their whole document
    // instead.
    const auto policy = [](const std::string& owner, const std::string& list) {
        return "<AccessControlPolicy xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
               "<Owner><ID>" + owner + "</ID><DisplayName>me</DisplayName></Owner>"
               "<AccessControlList>" + list + "</AccessControlList></AccessControlPolicy>";
    };
    const auto group = "<Grant><Grantee xsi:type=\"Group\"><URI>" + std::string(all_users) +
                       "</URI></Grantee><Permission>READ</Permission></Grant>";
    struct Case {
        std::string label, body;
        std::map<std::string, std::string> headers;
        std::string outcome;
        Strings grants;
    };
    // An empty grant list is valid and gives an ACL without grants. The owner's ID is compared
    // without trimming, so one leading space is enough for a refusal. The e-mail row also lacks a
    // permission but expects 501, so the grantee's type must be judged first. With neither headers
    // nor body the request is refused, whereas parse_headers alone returns nothing for headers
    // without an ACL.
    const std::vector<Case> cases = {
        {"a group grant", policy(owner_id, group), {}, "ok",
         {"group:" + std::string(all_users) + " READ"}},
        {"an empty list", policy(owner_id, ""), {}, "ok", {}},
        {"an owner with white space", policy(" " + owner_id, ""), {}, "InvalidArgument 400", {}},
        {"another owner", policy(canonical_id("1"), ""), {}, "InvalidArgument 400", {}},
        {"two owners",
         "<AccessControlPolicy><Owner><ID>" + owner_id + "</ID></Owner><Owner/>"
         "<AccessControlList/></AccessControlPolicy>",
         {}, "InvalidArgument 400", {}},
        {"type without the instance namespace",
         policy(owner_id, "<Grant><Grantee type=\"Group\"><URI>" + std::string(all_users) +
                              "</URI></Grantee><Permission>READ</Permission></Grant>"),
         {}, "InvalidArgument 400", {}},
        {"an e-mail grantee without permission",
         policy(owner_id, "<Grant><Grantee xsi:type=\"AmazonCustomerByEmail\"><EmailAddress>a"
                          "</EmailAddress></Grantee></Grant>"),
         {}, "NotImplemented 501", {}},
        {"a display name in a group",
         policy(owner_id, "<Grant><Grantee xsi:type=\"Group\"><URI>" + std::string(all_users) +
                              "</URI><DisplayName>x</DisplayName></Grantee><Permission>READ"
                              "</Permission></Grant>"),
         {}, "InvalidArgument 400", {}},
        {"not XML", "<AccessControlPolicy>", {}, "MalformedXML 400", {}},
        {"another root", "<Policy/>", {}, "InvalidArgument 400", {}},
        {"headers and a body", policy(owner_id, ""), {{"x-amz-acl", "private"}},
         "InvalidArgument 400", {}},
        {"neither", "", {}, "InvalidArgument 400", {}},
    };
    for (const auto& test : cases) {
        std::optional<Acl> acl;
        EXPECT_EQ(
            acl_outcome([&] { acl = parse_request(test.headers, test.body, owner_id, false); }),
            test.outcome)
            << test.label;
        if (acl) {
            EXPECT_EQ(lines(*acl), test.grants) << test.label;
        }
    }
}

TEST(S3Acl, StoredFormReadsBackAndIsChecked) {
    auto acl = private_acl(owner_id);
    acl.grants.push_back({{Grantee::Kind::Group, std::string(all_users)}, "READ"});
    // The whole text is compared, member order included, because this is the form that stays in
    // storage.
    EXPECT_EQ(acl.bytes(), "{\"owner\":\"" + owner_id +
                               "\",\"grants\":[{\"grantee\":{\"Canonical\":\"" + owner_id +
                               "\"},\"permission\":\"FULL_CONTROL\"},{\"grantee\":{\"Group\":\"" +
                               std::string(all_users) + "\"},\"permission\":\"READ\"}]}");
    EXPECT_EQ(Acl::decode(acl.bytes(), owner_id), acl);
    // An unknown extra member is tolerated, but a missing, repeated or unknown one that matters
    // makes the text unreadable. The row with the owner "someone" parses correctly and fails only
    // in validate, hence its 400 among the 500s.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\"owner\":\"" + owner_id + "\",\"grants\":[],\"extra\":1}", "ok"},
        {"{\"owner\":\"" + owner_id + "\"}", "InternalFailure 500"},
        {"{\"owner\":\"" + owner_id + "\",\"owner\":\"x\",\"grants\":[]}", "InternalFailure 500"},
        {"{\"owner\":\"" + owner_id +
             "\",\"grants\":[{\"grantee\":{\"Email\":\"a\"},\"permission\":\"READ\"}]}",
         "InternalFailure 500"},
        {"{\"owner\":\"someone\",\"grants\":[]}", "InvalidArgument 400"},
        {"not json", "InternalFailure 500"},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(acl_outcome([&] { Acl::decode(bytes, owner_id); }), expected) << bytes;
    }
    Acl many{owner_id, {}};
    // Builds exactly the permitted 100 grants. They are all the same grant, so duplicates are
    // accepted and count towards the limit; the copy added afterwards makes 101 and is refused.
    for (int i = 0; i < 100; ++i) many.grants.push_back(private_acl(owner_id).grants[0]);
    EXPECT_EQ(acl_outcome([&] { validate(many, owner_id, false); }), "ok");
    many.grants.push_back(many.grants[0]);
    EXPECT_EQ(acl_outcome([&] { validate(many, owner_id, false); }), "InvalidArgument 400");
    // A second computation must give the same ID, since stored ACLs are checked against a newly
    // derived owner.
    EXPECT_EQ(canonical_id("000000000000"), owner_id);
    EXPECT_EQ(owner_id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(owner_id.size(), 64u);
}

TEST(S3Acl, ActionsOfEachPermission) {
    EXPECT_EQ(acl_actions("READ", false),
              (Strings{"s3:ListBucket", "s3:ListBucketVersions", "s3:ListBucketMultipartUploads"}));
    EXPECT_EQ(acl_actions("WRITE", false), (Strings{"s3:PutObject", "s3:DeleteObject"}));
    // WRITE means nothing on an object, in line with validate, which refuses such a grant.
    EXPECT_EQ(acl_actions("WRITE", true), Strings{});
    EXPECT_EQ(acl_actions("FULL_CONTROL", true),
              (Strings{"s3:GetObject", "s3:GetObjectVersion", "s3:GetObjectAcl",
                       "s3:GetObjectVersionAcl", "s3:PutObjectAcl", "s3:PutObjectVersionAcl"}));
    EXPECT_EQ(acl_actions("FULL_CONTROL", false).size(), 7u);
    // A name in the wrong case yields no actions and no error.
    EXPECT_EQ(acl_actions("read", false), Strings{});
}

// Versioning is switched on before any object is written, so a second put to a key keeps the first
// version addressable by its ID. The bucket is created without an ACL and so starts with the
// private one.
struct S3AclFixture : ::testing::Test {
    S3AclFixture() : s3(testing::memory_s3()) {
        s3->bucket_settings().create_bucket_with_acl("ver", "us-east-1", std::nullopt);
        s3->bucket_settings().put_setting("ver", "versioning",
                                          "<VersioningConfiguration><Status>Enabled</Status>"
                                          "</VersioningConfiguration>");
    }
    std::shared_ptr<S3> s3;
};

TEST_F(S3AclFixture, PutAclChangesOnlyTheAddressedVersion) {
    // Keeps the ID of the first version; the next put makes "two" the current one.
    const auto old_version = s3->objects().put_object("ver", "k", "one", {}, {})->version_id;
    s3->objects().put_object("ver", "k", "two", {}, {});
    auto public_read = private_acl(owner_id);
    public_read.grants.push_back({{Grantee::Kind::Group, std::string(all_users)}, "READ"});
    // Names the older version explicitly. The two reads that follow show the grant on that version
    // and the current version still private.
    s3->bucket_settings().put_acl("ver", std::string("k"), old_version, public_read);
    EXPECT_EQ(object_acl(*s3, "ver", "k", old_version), public_read);
    EXPECT_EQ(object_acl(*s3, "ver", "k", std::nullopt), private_acl(owner_id));
    // Deleting without a version ID adds a delete marker and returns the marker's ID. Addressing
    // the marker by that ID is refused with 405, while addressing the key without a version finds
    // the marker as current and gives 404, the same as for a key that was never written.
    const auto marker = s3->objects()
                            .delete_version_checked("ver", "k", std::nullopt, false, std::nullopt)
                            ->version_id;
    EXPECT_EQ(acl_outcome([&] {
                  s3->bucket_settings().put_acl("ver", std::string("k"), marker, public_read);
              }),
              "MethodNotAllowed 405");
    EXPECT_EQ(acl_outcome([&] {
                  s3->bucket_settings().put_acl("ver", std::string("k"), std::nullopt, public_read);
              }),
              "NoSuchKey 404");
    EXPECT_EQ(acl_outcome([&] {
                  s3->bucket_settings().put_acl("ver", std::string("none"), std::nullopt,
                                                public_read);
              }),
              "NoSuchKey 404");
    // Enforced ownership refuses even a private ACL, after validation.
    s3->bucket_settings().put_setting(
        "ver", "ownershipControls",
        "<OwnershipControls><Rule><ObjectOwnership>BucketOwnerEnforced"
        "</ObjectOwnership></Rule></OwnershipControls>");
    // Without a key the call addresses the ACL of the bucket itself.
    EXPECT_EQ(acl_outcome([&] {
                  s3->bucket_settings().put_acl("ver", std::nullopt, std::nullopt,
                                                private_acl(owner_id));
              }),
              "AccessControlListNotSupported 400");
    // The foreign owner is reported even though ownership is enforced, which shows that validation
    // runs before the ownership check.
    EXPECT_EQ(acl_outcome([&] {
                  s3->bucket_settings().put_acl("ver", std::nullopt, std::nullopt,
                                                private_acl("other"));
              }),
              "InvalidArgument 400");
    // Reads stay private whatever is stored.
    EXPECT_EQ(object_acl(*s3, "ver", "k", old_version), private_acl(owner_id));
}

// The account's public access flags as a set of names.
class AccountFlags final : public PublicAccessProvider {
  public:
    explicit AccountFlags(std::set<std::string, std::less<>> set) : set_(std::move(set)) {}
    bool flag(std::string_view name) const override { return set_.contains(name); }

  private:
    // The transparent comparator lets flag search with a string_view; with the default one,
    // contains would not accept it.
    std::set<std::string, std::less<>> set_;
};

TEST_F(S3AclFixture, AccountFlagsBlockIgnoreAndRestrict) {
    // Two separate ways to public access are set up: this object is open through its ACL, and keys
    // under "policy/" through the bucket policy. Each flag below can then be seen to close one way
    // or the other.
    s3->objects().put_object("ver", "open", "x", {{"x-amz-acl", "public-read"}}, {});
    s3->bucket_settings().put_setting(
        "ver", "policy",
        R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":"*",)"
        R"("Action":"s3:GetObject","Resource":"arn:aws:s3:::ver/policy/*"}]})");
    // Passes false for ignore_acls, so when ACLs are ignored in this test the account flag is the
    // cause. The key "policy/k" is never stored; the decision is made without an object behind it.
    const auto anonymous_get = [&](const std::string& key) {
        const auto call = routes::s3::request_facts(test_support::request("GET /ver/" + key));
        return acl_outcome([&] {
            s3->access_control().authorize_anonymous_action(call, "ver", key, "GetObject", false);
        });
    };
    // Runs the account's check alone, without writing anything, so it can be repeated under
    // different flags.
    const auto put_public = [&] {
        return acl_outcome([&] {
            account_precheck(*s3, RequestedAcl{{{"x-amz-acl", "public-read"}}, std::nullopt, true},
                             false);
        });
    };
    // No provider: every account flag reads false.
    EXPECT_FALSE(s3->access_control().account_public_flag("BlockPublicAcls"));
    EXPECT_EQ(anonymous_get("open"), "ok");
    EXPECT_EQ(anonymous_get("policy/k"), "ok");
    EXPECT_EQ(put_public(), "ok");

    // Ignoring ACLs closes the object that was open through its ACL, although that ACL is still
    // stored, and leaves the policy's grant working.
    s3->access_control().set_public_access_provider(
        std::make_shared<AccountFlags>(std::set<std::string, std::less<>>{"IgnorePublicAcls"}));
    EXPECT_EQ(anonymous_get("open"), "AccessDenied 403");
    EXPECT_EQ(anonymous_get("policy/k"), "ok");
    // The document built from the ACLs must come out empty as well, not just the final decision
    // change.
    EXPECT_TRUE(s3->access_control()
                    .acl_policies(routes::s3::request_facts(test_support::request("GET /ver/open")),
                                  "arn:aws:s3:::ver/open", false)
                    .empty());

    // Replaces the provider as a whole, so IgnorePublicAcls reads false again from here on. The
    // bucket policy still allows the read, but RestrictPublicBuckets now refuses it to an
    // anonymous caller.
    s3->access_control().set_public_access_provider(std::make_shared<AccountFlags>(
        std::set<std::string, std::less<>>{"RestrictPublicBuckets", "BlockPublicAcls"}));
    EXPECT_EQ(anonymous_get("policy/k"), "AccessDenied 403");
    EXPECT_EQ(put_public(), "AccessDenied 403");
    // The precheck reads the ACL only to find group grants; its errors surface early.
    EXPECT_EQ(acl_outcome([&] {
                  account_precheck(
                      *s3, RequestedAcl{{{"x-amz-acl", "public-read-write"}}, std::nullopt, true},
                      false);
              }),
              "InvalidArgument 400");
    // This canned ACL gives a grant to the owner alone, so BlockPublicAcls has nothing to refuse.
    EXPECT_EQ(
        acl_outcome([&] {
            account_precheck(
                *s3, RequestedAcl{{{"x-amz-acl", "bucket-owner-full-control"}}, std::nullopt, true},
                false);
        }),
        "ok");
    // The upload itself refuses the group grant too, without a call to account_precheck before it.
    EXPECT_EQ(acl_outcome([&] {
                  s3->objects().put_object("ver", "k2", "x", {{"x-amz-acl", "public-read"}}, {});
              }),
              "AccessDenied 403");
}

}  // namespace
}  // namespace quoravin::services::s3::acl
