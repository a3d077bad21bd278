/*
 * Runs the copy source rules against an in-memory world of buckets and access points, so no S3
 * Control state is needed. `CopyWorld` hands out the four lookups as lambdas over its own fields
 * and records what the access point check is asked. `normalized` turns one call into one line of
 * text, a rewrite, "unchanged" or a refusal, so that a table can compare every outcome as a
 * string. The later tests cover what such a line cannot show: the read that is checked, the
 * request after a refusal, the permission targets and the key encoding.
 */
#include "routes/s3/copy_source.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "models/internal_headers.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::routes::s3::outposts {
namespace {

using test_support::outcome_line;

constexpr std::string_view outpost_arn =
    "arn:aws:s3-outposts:us-east-1:000000000000:outpost/op-0123456789abcdef0";

// Appends to the shared Outpost ARN, so "/accesspoint/apa" gives the ARN of apa and "/object/k" a
// source that names the Outpost alone.
std::string under_outpost(std::string_view rest) { return std::string(outpost_arn).append(rest); }

// Sets only the three fields these tests depend on; the rest of the resolution keeps its defaults.
AccessPointResolution copy_point(std::string bucket, std::string name, std::string arn) {
    AccessPointResolution out;
    out.bucket = std::move(bucket);
    out.name = std::move(name);
    out.arn = std::move(arn);
    return out;
}

// Two Outposts buckets a and b (backing buckets outposts-a and outposts-b) with access points
// apa and apb, a general-purpose bucket with an access point of its own.
struct CopyWorld {
    // Absent and empty differ here: a bucket missing from the map makes the marker lookup throw,
    // while one mapped to nothing exists without an Outposts marker, which makes it
    // general-purpose.
    std::map<std::string, std::optional<std::string>> buckets = {
        {"outposts-a", under_outpost("/bucket/a")},
        {"outposts-b", under_outpost("/bucket/b")},
        {"general", std::nullopt},
    };
    std::vector<AccessPointResolution> access_points = {
        copy_point("outposts-a", "apa", under_outpost("/accesspoint/apa")),
        copy_point("outposts-b", "apb", under_outpost("/accesspoint/apb")),
        copy_point("general", "gp-ap", "arn:aws:s3:us-east-1:000000000000:accesspoint/gp-ap"),
    };
    // Empty lets the step pass; a text makes the matching lookup throw "AccessDenied" (403) with
    // that text as its message.
    std::optional<std::string> refuse_admission;
    std::optional<std::string> refuse_check;
    // What the access point check saw: path, query, access point header, key, action.
    std::vector<std::string> checked;

    // The lambdas hold `this`, so the world must stay in place and outlive the lookups made from
    // it. Changes to its fields after this call still take effect.
    CopySourceLookups lookups() {
        CopySourceLookups out;
        out.marker = [this](const std::string& bucket) {
            const auto found = buckets.find(bucket);
            if (found == buckets.end()) {
                throw AwsError("NoSuchBucket", "The specified bucket does not exist", 404);
            }
            return found->second;
        };
        out.resolve = [this](std::string_view reference) -> std::optional<AccessPointResolution> {
            for (const auto& access_point : access_points) {
                // Matches the whole name or the whole ARN. The caller therefore has to cut the
                // "/object/" part off before it asks, or nothing is found.
                if (access_point.name == reference || access_point.arn == reference) {
                    return access_point;
                }
            }
            // Looks for a colon before "accesspoint/", as in the ARN of gp-ap. An Outposts ARN has
            // a slash there, so ".../accesspoint/gone" falls through to none, and the test of an
            // unknown access point covers the empty answer and not this error.
            if (reference.find(":accesspoint/") != std::string_view::npos) {
                throw AwsError("NoSuchAccessPoint", "The access point does not exist", 404);
            }
            return std::nullopt;
        };
        out.admit = [this](const AwsRequest&, const AccessPointResolution&) {
            if (refuse_admission) throw AwsError("AccessDenied", *refuse_admission, 403);
        };
        out.check = [this](const AwsRequest& request, const AccessPointResolution&,
                           std::string_view key, std::string_view action) {
            // Pairs are joined without a separator, which stays readable because a source carries
            // at most one. An empty query leaves two blanks in a row in the recorded line, as the
            // expected "/outposts-a/a%20b  " shows.
            std::string query;
            for (const auto& [name, value] : request.query) query += name + "=" + value;
            checked.push_back(
                request.path + " " + query + " " +
                request.header(models::request::s3_access_point_header).value_or("-") + " " +
                std::string(key) + " " + std::string(action));
            // Comes after the recording, so a refused check still leaves its line in `checked`.
            if (refuse_check) throw AwsError("AccessDenied", *refuse_check, 403);
        };
        return out;
    }
};

// `source` becomes the copy source header as given, and `through` the access point the request
// itself came in by. Either header is left out when its argument is empty, which is different from
// a header with an empty value.
AwsRequest copy_into(std::string path, std::optional<std::string> source,
                     std::optional<std::string> through = std::nullopt) {
    AwsRequest request;
    request.method = "PUT";
    request.path = std::move(path);
    if (source) request.headers["x-amz-copy-source"] = *source;
    if (through) request.headers[std::string(models::request::s3_access_point_header)] = *through;
    return request;
}

// The rewritten source and the copy access point, "unchanged", or the refusal.
std::string normalized(CopyWorld& world, AwsRequest request) {
    // `request` is a copy of its own, so the table's entry stays as written and the headers from
    // before the call can be compared with those after it.
    const auto before = request.headers;
    return outcome_line([&] {
        normalize_copy_source(request, world.lookups());
        // Compares all headers, so a change to any other header would also count as a rewrite.
        if (request.headers == before) return std::string("unchanged");
        return request.header("x-amz-copy-source").value_or("-") + " " +
               request.header(copy_access_point_header).value_or("-");
    });
}

// Each case differs in the source form, the destination or the access point of the request.
// Several pin an order: "/object/" with nothing after it is refused for its key only once the
// buckets match, and a missing destination throws where a missing source bucket of an ordinary
// copy does not.
TEST(OutpostsCopySource, RewritesOrRefusesEachSourceForm) {
    const auto apa = under_outpost("/accesspoint/apa");
    const auto apb = under_outpost("/accesspoint/apb");
    const auto into_a = "/outposts-a/dest";
    // `expected` holds the new source, a blank and the access point ARN, or else "unchanged" or
    // "code: message". By name, "apa/x/y" splits at the first slash: the key is "x/y", and its own
    // slash is encoded, giving "/outposts-a/x%2Fy".
    const struct {
        std::string name;
        AwsRequest request;
        std::string expected;
    } cases[] = {
        {"access point object ARN, key with blank, plus and slash",
         copy_into(into_a, apa + "/object/a%20b%2Bc%2Fd", apa), "/outposts-a/a%20b%2Bc%2Fd " + apa},
        {"leading slashes and a version",
         copy_into(into_a, "//" + apa + "/object/k?versionId=v%201", apa),
         "/outposts-a/k?versionId=v%201 " + apa},
        {"the access point by name", copy_into(into_a, "apa/x/y", apa), "/outposts-a/x%2Fy " + apa},
        {"the Outpost ARN uses the request's own access point",
         copy_into(into_a, under_outpost("/object/k"), apa), "/outposts-a/k " + apa},
        {"the Outpost ARN without an access point on the request",
         copy_into(into_a, under_outpost("/object/k")), "AccessDenied: Access denied"},
        {"an Outposts bucket ARN is no access point",
         copy_into(into_a, under_outpost("/bucket/a/object/k"), apa),
         "InvalidRequest: Outposts copy requires the same source and destination bucket"},
        {"another Outpost's ARN",
         copy_into(into_a,
                   "arn:aws:s3-outposts:us-east-1:000000000000:outpost/op-0000000000000000f/"
                   "object/k",
                   apa),
         "InvalidRequest: Outposts copy requires the same source and destination bucket"},
        {"another Outposts bucket's access point", copy_into(into_a, apb + "/object/k", apa),
         "InvalidRequest: Outposts copies are limited to the same bucket"},
        {"an Outposts source into a general-purpose bucket",
         copy_into("/general/dest", apa + "/object/k"),
         "InvalidRequest: Outposts copies are limited to the same bucket"},
        {"an ARN without an object", copy_into(into_a, apa, apa),
         "InvalidRequest: Outposts source must identify an object"},
        {"an empty key after the bucket check", copy_into(into_a, apa + "/object/", apa),
         "InvalidRequest: Copy source key is empty"},
        {"an unknown access point ARN",
         copy_into(into_a, under_outpost("/accesspoint/gone/object/k"), apa),
         "NoSuchMultiRegionAccessPoint: Regional resource does not exist"},
        {"a second query pair", copy_into(into_a, apa + "/object/k?versionId=1&x=2", apa),
         "InvalidRequest: Copy source only supports versionId"},
        {"one pair of another name", copy_into(into_a, apa + "/object/k?partNumber=1", apa),
         "InvalidRequest: Copy source only supports versionId"},
        {"a general-purpose source into an Outposts bucket", copy_into(into_a, "/general/k", apa),
         "InvalidRequest: Outposts copies require an Outposts source access point"},
        {"a general-purpose access point into an Outposts bucket",
         copy_into(into_a, "gp-ap/k", apa),
         "InvalidRequest: Outposts copies require an Outposts source access point"},
        {"a backing bucket named directly into a general-purpose bucket",
         copy_into("/general/dest", "/outposts-a/k"), "AccessDenied: Access denied"},
        {"a source without a key", copy_into("/general/dest", "/general"),
         "InvalidRequest: Copy source requires bucket and key"},
        {"an ordinary copy", copy_into("/general/dest", "/general/k?versionId=1"), "unchanged"},
        {"a missing source bucket of an ordinary copy", copy_into("/general/dest", "/gone/k"),
         "unchanged"},
        {"a missing destination", copy_into("/gone/dest", "/general/k"),
         "NoSuchBucket: The specified bucket does not exist"},
        {"no copy source", copy_into("/gone/dest", std::nullopt), "unchanged"},
        {"a key that is not UTF-8", copy_into(into_a, apa + "/object/%FF", apa),
         "InvalidArgument: Invalid UTF-8 in key"},
    };
    for (const auto& c : cases) {
        // A fresh world for each case keeps one case's recorded checks and settings out of the
        // next.
        CopyWorld world;
        EXPECT_EQ(normalized(world, c.request), c.expected) << c.name;
    }
}

// Both rewrites share one world, so `checked` collects their reads in order.
TEST(OutpostsCopySource, ChecksTheReadThroughTheSourceAccessPoint) {
    const auto apa = under_outpost("/accesspoint/apa");
    CopyWorld world;
    EXPECT_EQ(normalized(world, copy_into("/outposts-a/d", apa + "/object/a%20b", apa)),
              "/outposts-a/a%20b " + apa);
    EXPECT_EQ(normalized(world, copy_into("/outposts-a/d", "apa/k?versionId=v1", apa)),
              "/outposts-a/k?versionId=v1 " + apa);
    // A request rewritten once (prepared again before it streams) stays as it is.
    AwsRequest rewritten = copy_into("/outposts-a/d", apa + "/object/k", apa);
    // The first call rewrites and records a third check. The second finds
    // `copy_access_point_header` and must neither rewrite nor check again.
    normalize_copy_source(rewritten, world.lookups());
    const auto once = rewritten.headers;
    normalize_copy_source(rewritten, world.lookups());
    EXPECT_EQ(rewritten.headers, once);
    // Drops the check of the rewrite just above. Had the second call checked too, three lines
    // would remain instead of two and the comparison below would fail.
    world.checked.pop_back();
    // The path carries the encoded key ("a%20b") while the key argument is decoded ("a b"). A
    // "versionId" moves into the query and turns the action into "s3-outposts:GetObjectVersion".
    EXPECT_EQ(world.checked,
              (std::vector<std::string>{
                  "/outposts-a/a%20b  " + apa + " a b s3-outposts:GetObject",
                  "/outposts-a/k versionId=v1 " + apa + " k s3-outposts:GetObjectVersion"}));
}

TEST(OutpostsCopySource, RefusalsLeaveTheRequestUnchanged) {
    const auto apa = under_outpost("/accesspoint/apa");
    const auto request = copy_into("/outposts-a/d", apa + "/object/k", apa);
    // An empty `checked` proves the order: admission is asked first, and its refusal ends the work
    // before the access point's rules are consulted.
    CopyWorld admitted_not;
    admitted_not.refuse_admission = "Outposts network refused";
    EXPECT_EQ(normalized(admitted_not, request), "AccessDenied: Outposts network refused");
    EXPECT_TRUE(admitted_not.checked.empty());
    CopyWorld policy_refuses;
    policy_refuses.refuse_check = "Access denied";
    // Calls the function directly, since `normalized` works on a copy and would hide what a throw
    // leaves behind. The check is the last lookup to refuse, so unchanged headers here mean that
    // nothing is written before it.
    AwsRequest changed = request;
    EXPECT_THROW(normalize_copy_source(changed, policy_refuses.lookups()), AwsError);
    EXPECT_EQ(changed.headers, request.headers);
}

TEST(OutpostsCopySource, SourceTargetsOfARewrittenCopy) {
    const auto apa = under_outpost("/accesspoint/apa");
    // Sets the rewritten state by hand instead of normalizing first, so combinations that a
    // rewrite would not produce can be tried too. The request has no access point header of its
    // own; the target must come from `copy_access_point_header`.
    const auto targets = [&](std::optional<std::string> source,
                             std::optional<std::string> copy_access_point) {
        CopyWorld world;
        auto request = copy_into("/outposts-a/d", std::move(source));
        if (copy_access_point)
            request.headers[std::string(copy_access_point_header)] = *copy_access_point;
        return outcome_line([&] {
            std::string out;
            // Each target ends in ";", so the expected strings also fix that there is exactly one.
            for (const auto& target : copy_permission_targets(request, world.lookups())) {
                out += target.action + " " + target.resource + ";";
            }
            return out;
        });
    };
    // The key is decoded for the resource: "a%20b%2Bc" becomes "a b+c", the form in which a policy
    // names it.
    EXPECT_EQ(targets("/outposts-a/a%20b%2Bc", apa),
              "s3-outposts:GetObject " + apa + "/object/a b+c;");
    EXPECT_EQ(targets("/outposts-a/k?versionId=v1", apa),
              "s3-outposts:GetObjectVersion " + apa + "/object/k;");
    EXPECT_EQ(targets("/outposts-a/k", std::nullopt), "");
    EXPECT_EQ(targets("/general/k", std::nullopt), "");
    // apa belongs to outposts-a, so a source in outposts-b is refused. So are a source without a
    // key and a missing source, rather than giving no targets.
    EXPECT_EQ(targets("/outposts-b/k", apa), "AccessDenied: Access denied");
    EXPECT_EQ(targets("/outposts-a", apa), "AccessDenied: Access denied");
    EXPECT_EQ(targets(std::nullopt, apa), "AccessDenied: Access denied");
    // "apgone" is no known name or ARN, so the lookup answers none and the 404 is raised by the
    // function under test.
    EXPECT_EQ(targets("/outposts-a/k", "apgone"),
              "NoSuchMultiRegionAccessPoint: Regional resource does not exist");
}

TEST(OutpostsCopySource, EncodesKeysAsForms) {
    // Differs from common URI encoding in two places: "*" stays and "~" becomes "%7E". The slash
    // is encoded as well, and "é" is escaped byte by byte as "%C3%A9".
    const std::pair<std::string, std::string> cases[] = {
        {"a b+c/d*~", "a%20b%2Bc%2Fd*%7E"},
        {"plain-key_1.txt", "plain-key_1.txt"},
        {"\xc3\xa9%", "%C3%A9%25"},
        {"", ""},
    };
    for (const auto& [key, encoded] : cases) EXPECT_EQ(encode_copy_key(key), encoded) << key;
}

}  // namespace
}  // namespace quoravin::routes::s3::outposts
