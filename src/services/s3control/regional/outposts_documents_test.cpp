/*
 * Exercises the document rules without a server: the checks get hand-made JSON, and the
 * replication rewrite gets lookups answered by ReplicaWorld. Most tests are tables that pair an
 * input with the outcome expected as text, where "ok" means that nothing was thrown. ReplicaWorld
 * also notes the routes and Outposts the rewrite asks for, so the order of those calls can be
 * checked along with the rewritten document.
 */
#include "services/s3control/regional/outposts_documents.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "routes/s3control/requests.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::s3control::regional::documents {
namespace {

using nlohmann::json;
using test_support::outcome_line;

// The common start of the ARNs built here, including those of bucket b, whose record names another
// Outpost.
constexpr std::string_view documents_outpost =
    "arn:aws:s3-outposts:us-east-1:000000000000:outpost/op-0123456789abcdef0";

std::string on_outpost(std::string_view rest) {
    return std::string(documents_outpost).append(rest);
}

// Numbers the keys from 0 so that they stay distinct: tag_set(2) holds k0 and k1, and the prefix
// "aws:x" gives "aws:x0". Starting from json::array() makes a count of 0 an empty array and not
// null, which would be refused as a missing TagSet.
json tag_set(int count, std::string prefix = "k") {
    json tags = json::array();
    for (int n = 0; n < count; ++n) {
        tags.push_back({{"Key", prefix + std::to_string(n)}, {"Value", "v"}});
    }
    return {{"TagSet", tags}};
}

TEST(OutpostsDocuments, TagSetRules) {
    // Pairs of rows sit on either side of a limit: 50 and 51 tags, keys of 128 and 129 bytes,
    // values of 256 and 257. An empty key is reported as missing and not as invalid. Mind the
    // brace depth when adding rows: nlohmann makes an object of a list whose items are all pairs
    // starting with a string, and an array of other lists.
    const std::vector<std::pair<json, std::string>> cases = {
        {tag_set(50), "ok"},
        {tag_set(0), "ok"},
        {tag_set(51), "Too many tags"},
        {json::object(), "TagSet required"},
        {{{"TagSet", "k=v"}}, "TagSet required"},
        {tag_set(1, "aws:x"), "Invalid tags"},
        {{{"TagSet", {{{"Key", "k"}, {"Value", "a"}}, {{"Key", "k"}, {"Value", "b"}}}}},
         "Invalid tags"},
        {{{"TagSet", {{{"Key", std::string(129, 'k')}, {"Value", ""}}}}}, "Invalid tags"},
        {{{"TagSet", {{{"Key", std::string(128, 'k')}, {"Value", std::string(256, 'v')}}}}}, "ok"},
        {{{"TagSet", {{{"Key", "k"}, {"Value", std::string(257, 'v')}}}}}, "Invalid tags"},
        {{{"TagSet", {{{"Key", "k"}}}}}, "Invalid tags"},
        {{{"TagSet", {{{"Key", "k"}, {"Value", 1}}}}}, "Invalid tags"},
        {{{"TagSet", {{{"Value", "v"}}}}}, "Missing Key"},
        {{{"TagSet", {{{"Key", ""}, {"Value", "v"}}}}}, "Missing Key"},
    };
    for (const auto& [tagging, expected] : cases) {
        // The refused rows share one code and status, so the table gives the message alone.
        EXPECT_EQ(
            outcome_line(
                [&] { check_tagging(tagging); },
                {.form = "{message}", .passed = "ok", .code = "InvalidRequest", .status = 400}),
            expected)
            << tagging.dump();
    }
}

TEST(OutpostsDocuments, VersioningRefusesMfaDeleteAndReadsTheStoredDocument) {
    // "MFADelete" is refused even with the value "Disabled", since its presence counts and not its
    // value. "MFA" is a member of the request beside the configuration, hence the row that has it
    // outside.
    const std::vector<std::pair<json, std::string>> puts = {
        {{{"VersioningConfiguration", {{"Status", "Enabled"}}}}, "ok"},
        {{{"VersioningConfiguration", {{"Status", "Enabled"}, {"MFADelete", "Disabled"}}}},
         "NotImplemented (501): MFA Delete is unavailable for local Outposts"},
        {{{"VersioningConfiguration", {{"Status", "Enabled"}}}, {"MFA", "serial 123456"}},
         "NotImplemented (501): MFA Delete is unavailable for local Outposts"},
    };
    for (const auto& [input, expected] : puts) {
        EXPECT_EQ(outcome_line(
                      [&] {
                          const auto decoded =
                              routes::s3control::decoded<PutBucketVersioning>(input);
                          check_versioning(decoded.mfa, decoded.versioning_configuration);
                      },
                      {.form = "{code} ({status}): {message}", .passed = "ok"}),
                  expected)
            << input.dump();
    }
    // No stored text and a document without a status both read as an empty object. The row with a
    // namespace on the root element shows that attributes there do not get in the way.
    const std::vector<std::pair<std::optional<std::string>, json>> stored = {
        {std::nullopt, json::object()},
        {"<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>",
         {{"Status", "Enabled"}}},
        {"<VersioningConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Status>"
         "Suspended</Status></VersioningConfiguration>",
         {{"Status", "Suspended"}}},
        {"<VersioningConfiguration/>", json::object()},
    };
    for (const auto& [text, status] : stored) {
        EXPECT_EQ(versioning_status(text), status) << text.value_or("(none)");
    }
}

// Sets only the members that the rewrite and the fake lookups read; the others keep their
// defaults.
models::s3control::AccessPointResolution replica_point(std::string bucket, std::string name,
                                                       std::string arn) {
    models::s3control::AccessPointResolution out;
    out.bucket = std::move(bucket);
    out.name = std::move(name);
    out.arn = std::move(arn);
    return out;
}

TEST(OutpostsDocuments, LifecycleTransitionsAreRefusedWherever) {
    const auto rules = [](json rule) { return json{{"Rules", {std::move(rule)}}}; };
    const json expiring = {{"ID", "r"}, {"Status", "Enabled"}, {"Expiration", {{"Days", 1}}}};
    // A null configuration passes because there is nothing to walk. The last row hides a singular
    // "Transition" with an empty value two levels below the rule, so it fails if the walk stops
    // early or looks at values.
    const std::vector<std::pair<json, std::string>> cases = {
        {rules(expiring), "ok"},
        {json(nullptr), "ok"},
        {rules({{"ID", "r"}, {"Transitions", {{{"Days", 30}, {"StorageClass", "GLACIER"}}}}}),
         "501"},
        {rules({{"ID", "r"}, {"NoncurrentVersionTransitions", {{{"NoncurrentDays", 1}}}}}), "501"},
        {rules({{"Filter", {{"And", {{"Transition", json::object()}}}}}}), "501"},
    };
    for (const auto& [configuration, expected] : cases) {
        EXPECT_EQ(outcome_line([&] { check_lifecycle(configuration); },
                               {.form = "{status}", .passed = "ok", .code = "NotImplemented"}),
                  expected)
            << configuration.dump();
    }
}

// Outposts buckets a and b (backing buckets outposts-a and outposts-b) with access points apa
// and apb, bucket b on a second Outpost; a general-purpose bucket with access point gp-ap.
struct ReplicaWorld {
    // Of this bucket the rewrite reads only the ARN and the backing bucket, so the other members
    // are left empty.
    OutpostsBucket a{on_outpost("/bucket/a"), json::object(), "outposts-a", nullptr};
    // Each entry serves a refusal or a success: apa and apa2 lead to the same bucket, for self
    // replication; apc leads to a bucket that has an ARN but no record; gp-ap has an ordinary S3
    // ARN.
    std::vector<models::s3control::AccessPointResolution> access_points = {
        replica_point("outposts-a", "apa", on_outpost("/accesspoint/apa")),
        replica_point("outposts-a", "apa2", on_outpost("/accesspoint/apa2")),
        replica_point("outposts-b", "apb", on_outpost("/accesspoint/apb")),
        replica_point("outposts-c", "apc", on_outpost("/accesspoint/apc")),
        replica_point("general", "gp-ap", "arn:aws:s3:us-east-1:000000000000:accesspoint/gp-ap"),
    };
    // Filled by the fake lookups in the order of the calls, `probed` as "outpost@region" and
    // `routed` as access point names.
    std::vector<std::string> probed;
    std::vector<std::string> routed;

    // Some of the returned functions hold `this`, so the world must outlive them and must not be
    // copied or moved in between: they would go on writing to the first object.
    ReplicaLookups lookups() {
        ReplicaLookups out;
        // Matches a full ARN or a name exactly. A bucket ARN such as "arn:aws:s3:::outposts-a"
        // matches neither and so resolves to nothing.
        out.resolve = [this](std::string_view reference)
            -> std::optional<models::s3control::AccessPointResolution> {
            for (const auto& access_point : access_points) {
                if (access_point.arn == reference || access_point.name == reference) {
                    return access_point;
                }
            }
            return std::nullopt;
        };
        out.route = [this](const models::s3control::AccessPointResolution& access_point) {
            routed.push_back(access_point.name);
        };
        out.outposts_resource = [](const std::string& bucket) -> std::optional<std::string> {
            if (bucket == "outposts-a") return on_outpost("/bucket/a");
            if (bucket == "outposts-b") return on_outpost("/bucket/b");
            if (bucket == "outposts-c") return on_outpost("/bucket/c");  // no record
            return std::nullopt;
        };
        out.record = [](const std::string& arn) -> std::optional<json> {
            if (arn == on_outpost("/bucket/a")) {
                return json{{"BucketArn", arn},
                            {"BackingBucket", "outposts-a"},
                            {"OutpostId", "op-0123456789abcdef0"},
                            {"Region", "us-east-1"}};
            }
            // The Outpost id differs from the one inside the ARN. A rewrite that took the id from
            // the ARN and not from the record would show up in `probed`.
            if (arn == on_outpost("/bucket/b")) {
                return json{{"BucketArn", arn},
                            {"BackingBucket", "outposts-b"},
                            {"OutpostId", "op-0fedcba9876543210"},
                            {"Region", "us-east-1"}};
            }
            return std::nullopt;
        };
        out.replica_outpost = [this](const std::string& outpost, const std::string& region) {
            probed.push_back(outpost + "@" + region);
        };
        return out;
    }
};

// Builds the smallest rule the tests need; `source` may be an ARN or a bare name, as the resolver
// takes both.
json rule(std::string source, json destination) {
    return {{"ID", "r1"}, {"Status", "Enabled"}, {"Bucket", source}, {"Destination", destination}};
}

// An empty vector becomes an empty "Rules" array, which is how the row with zero rules is made.
json replicated(std::vector<json> rules) {
    return {{"Role", "arn:aws:iam::000000000000:role/replicator"}, {"Rules", rules}};
}

TEST(OutpostsDocuments, ReplicationRewriteNamesTheReplicaBackingBucket) {
    ReplicaWorld world;
    // The first rule uses ARNs and gives the account and storage class, the second uses names and
    // leaves both out. The two must come out alike except for the source access point.
    const auto sent = replicated(
        {rule(on_outpost("/accesspoint/apa"), {{"Bucket", on_outpost("/accesspoint/apb")},
                                               {"Account", "000000000000"},
                                               {"StorageClass", "OUTPOSTS"}}),
         rule("apa2", {{"Bucket", "apb"}})});
    const auto stored = rewrite_replication(sent, world.a, "000000000000", world.lookups());
    const json expected_rule = {{"ID", "r1"},
                                {"Status", "Enabled"},
                                {"Destination", {{"Bucket", "arn:aws:s3:::outposts-b"}}},
                                {"LocalSourceAccessPoint", on_outpost("/accesspoint/apa")},
                                {"LocalTargetAccessPoint", on_outpost("/accesspoint/apb")}};
    auto second = expected_rule;
    second["LocalSourceAccessPoint"] = on_outpost("/accesspoint/apa2");
    // Comparing whole documents also proves that "Role", "ID" and "Status" are kept and that
    // "Bucket", "Account" and "StorageClass" are gone from where they were sent.
    EXPECT_EQ(stored, replicated({expected_rule, second}));
    // Within each rule the source is routed before the target, and rules are taken in order.
    // Nothing is remembered between rules: apb is routed twice, and its Outpost is probed twice.
    EXPECT_EQ(world.routed, (std::vector<std::string>{"apa", "apb", "apa2", "apb"}));
    EXPECT_EQ(world.probed, (std::vector<std::string>{"op-0fedcba9876543210@us-east-1",
                                                      "op-0fedcba9876543210@us-east-1"}));
}

TEST(OutpostsDocuments, ReplicationRefusals) {
    const auto apa = on_outpost("/accesspoint/apa");
    const auto apb = on_outpost("/accesspoint/apb");
    // One rule over the limit of 1000. The copies are valid and identical, so only their count can
    // cause the refusal.
    std::vector<json> many(1001, rule(apa, {{"Bucket", apb}}));
    // Apart from the rows about the number of rules, each row changes one thing in a rule that
    // would otherwise pass. apa to apa2 is self replication although the access points differ, and
    // the AccessDenied row comes from the foreign "Account". In the last row the first rule is
    // good and the second is not, which shows that one bad rule refuses the whole document.
    const std::vector<std::pair<json, std::string>> cases = {
        {replicated({}), "InvalidRequest: Replication requires 1..1000 rules"},
        {replicated(many), "InvalidRequest: Replication requires 1..1000 rules"},
        {{{"Role", "r"}}, "InvalidRequest: Replication requires 1..1000 rules"},
        {replicated({rule(apb, {{"Bucket", apb}})}),
         "InvalidRequest: Replication Rule.Bucket requires the source Outposts access point ARN"},
        {replicated({rule("gp-ap", {{"Bucket", apb}})}),
         "InvalidRequest: Replication Rule.Bucket requires the source Outposts access point ARN"},
        {replicated({rule("arn:aws:s3:::outposts-a", {{"Bucket", apb}})}),
         "InvalidRequest: Replication Rule.Bucket requires the source Outposts access point ARN"},
        {replicated({rule(apa, {{"Bucket", "gp-ap"}})}),
         "InvalidRequest: Replication Destination.Bucket requires an Outposts access point ARN"},
        {replicated({rule(apa, {{"Bucket", "arn:aws:s3:::outposts-b"}})}),
         "InvalidRequest: Replication Destination.Bucket requires an Outposts access point ARN"},
        {replicated({rule(apa, json::object())}), "InvalidRequest: Missing Bucket"},
        {replicated({rule(apa, {{"Bucket", "apc"}})}),
         "NoSuchBucket: Replica Outposts bucket does not exist"},
        {replicated({rule(apa, {{"Bucket", "apa2"}})}),
         "InvalidRequest: Self replication is forbidden"},
        {replicated({rule(apa, {{"Bucket", apb}, {"Account", "111111111111"}})}),
         "AccessDenied: Access denied"},
        {replicated({rule(apa, {{"Bucket", apb}, {"StorageClass", "STANDARD"}})}),
         "InvalidRequest: Outposts replica storage class must be OUTPOSTS"},
        {replicated({rule(apa, {{"Bucket", apb}}), rule(apa, {{"Bucket", apa}})}),
         "InvalidRequest: Self replication is forbidden"},
    };
    for (const auto& [configuration, expected] : cases) {
        // A new world for each row keeps the calls noted by one row out of the next.
        ReplicaWorld world;
        EXPECT_EQ(outcome_line([&] {
                      return rewrite_replication(configuration, world.a, "000000000000",
                                                 world.lookups())
                          .dump();
                  }),
                  expected)
            << configuration.dump().substr(0, 300);
    }
}

}  // namespace
}  // namespace quoravin::services::s3control::regional::documents
