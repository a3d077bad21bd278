/*
 * Drives the store mainly through the request layer, so decoding, the order of refusals, the
 * operations and the commit are tested together. The fixture owns the clock, the log directory and
 * the memory catalog, and `open` builds a store over them; closing a store and opening another is
 * therefore a restart. Tests that need a special stored state edit the catalog document, save it,
 * take a fresh log and open again. Others compare replies, refusal texts and the catalog's
 * revision, which a refused call must leave alone. A few tests call the paging, distance and
 * replay functions directly.
 */
#include "services/s3vectors/vector_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "models/base64.hpp"
#include "models/internal_headers.hpp"
#include "routes/s3vectors/requests.hpp"
#include "services/s3vectors/distance.hpp"
#include "services/s3vectors/filters.hpp"
#include "services/s3vectors/pages.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/store_calls.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::s3vectors {
namespace {

using nlohmann::json;

// The ARNs written out in the tests carry this account, so both must change together.
constexpr const char* vectors_account = "123456789012";
const std::string bucket_arn_vecb = "arn:aws:s3vectors:us-east-1:123456789012:bucket/vecb";

// A VectorStore on a memory catalog and a change log in a temporary directory, its clock before
// the classic cut-off unless set.
class VectorStoreTest : public ::testing::Test {
  protected:
    // The default member initialisers have run before this body, so the directory, clock and
    // catalog that `open` uses already exist.
    VectorStoreTest() { store = open(); }

    // Builds a new store on the fixture's current catalog and log directory. Called after the old
    // store is closed, it acts as a restart; after `fresh_log` it starts from the saved document
    // with an empty log.
    std::shared_ptr<VectorStore> open() {
        auto made = std::make_shared<VectorStore>(vectors_account, clock,
                                                  std::string(vectors_account) + "/s3vectors");
        // Loading happens here and not in the constructor, so a stored document that is refused
        // throws out of `open`. The load test relies on that.
        made->start(catalog, test_support::store_change_log(directory->path(), vectors_account,
                                                            "s3vectors"));
        return made;
    }

    json call(std::string_view operation, const json& input,
              const std::string& region = "us-east-1") {
        // Enters where a decoded request body would, so unknown operations and foreign members are
        // refused as they are for a real call.
        return routes::s3vectors::execute(*store, test_support::store_request(region, "s3vectors"),
                                          operation, input);
    }
    // "ok", or the refusal's status, code and message.
    std::string outcome(std::string_view operation, const json& input,
                        const std::string& region = "us-east-1") {
        // Catches AwsError alone; another exception fails the test instead of looking like a
        // refusal.
        try {
            call(operation, input, region);
        } catch (const AwsError& error) {
            return std::to_string(error.status) + " " + error.code + ": " + error.message;
        }
        return "ok";
    }
    void bucket(const std::string& name, const std::string& region = "us-east-1") {
        call("CreateVectorBucket", {{"vectorBucketName", name}}, region);
    }
    // The mode is not given, so the index takes it from the bucket's default, which follows the
    // clock at the time the bucket was created.
    void index(const std::string& name, const std::string& bucket_name = "vecb",
               std::uint64_t dimension = 3, const std::string& metric = "euclidean") {
        call("CreateIndex", {{"vectorBucketName", bucket_name},
                             {"indexName", name},
                             {"dataType", "float32"},
                             {"dimension", dimension},
                             {"distanceMetric", metric}});
    }
    // The members naming index `name` of bucket "vecb", with `more`.
    static json at_index(const std::string& name, json more = json::object()) {
        // `more` is a copy, so a caller's document stays unchanged; bucket and index names in it
        // are overwritten.
        more["vectorBucketName"] = "vecb";
        more["indexName"] = name;
        return more;
    }
    // A null `metadata` leaves the member out altogether, so this helper cannot send an explicit
    // null.
    static json vector(const std::string& key, json components, json metadata = nullptr) {
        json out{{"key", key}, {"data", {{"float32", std::move(components)}}}};
        if (!metadata.is_null()) out["metadata"] = std::move(metadata);
        return out;
    }
    // Goes through `call`, so a refused put throws and fails the test at the set-up step rather
    // than at a later comparison.
    void put(const std::string& name, json vectors) {
        call("PutVectors", at_index(name, {{"vectors", std::move(vectors)}}));
    }
    // The keys of a reply's "vectors".
    static std::vector<std::string> keys_of(const json& reply) {
        std::vector<std::string> out;
        for (const auto& item : reply.at("vectors")) out.push_back(item.at("key"));
        return out;
    }

    // A new, empty change log for the next `open`.
    void fresh_log() { directory = std::make_unique<test_support::TempDirectory>(); }

    // Declared before `store`, so it is destroyed after it and the log's directory outlives its
    // user. For the same reason a test closes its store before `fresh_log` replaces the directory.
    std::unique_ptr<test_support::TempDirectory> directory =
        std::make_unique<test_support::TempDirectory>();
    // One millisecond before the cut-off of 1790726400 seconds, so a bucket made without moving
    // the clock defaults to CLASSIC.
    std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>(
        clock::WallTime(std::chrono::milliseconds(1'790'726'399'999)));
    // Held by the fixture as well as by the store, so what was saved is still there when a store
    // is closed and another opened.
    std::shared_ptr<clients::catalog::MemorySnapshotStore> catalog =
        std::make_shared<clients::catalog::MemorySnapshotStore>();
    std::shared_ptr<VectorStore> store;
};

// One text for the bucket, index, vector and document limits alike; a test tells them apart by its
// set-up, not by the message.
const std::string quota =
    "402 ServiceQuotaExceededException: Local S3 Vectors quota exceeded (100 buckets/region, 100 "
    "indexes/bucket, 100000 vectors/index, 64 MiB catalog)";

TEST_F(VectorStoreTest, ACallWithSeveralFaultsIsRefusedForTheFirstTheOperationMeets) {
    bucket("vecb");
    index("idx");
    const std::string member =
        "400 ValidationException: Missing, invalid, ambiguous or unsupported S3 Vectors request "
        "members";
    const std::string missing = "404 NotFoundException: Vector resource does not exist";
    // Each row has two faults or more, or a fault whose place in the order matters. A foreign
    // member (`topK` on GetIndex) beats the lookup, while a missing index beats an empty
    // `vectors`, and an existing name beats a dimension of 0. Vectors are judged one after
    // another: the wrong dimension of the first comes before the repeated key of the second, but
    // within the second the repeated key comes before its dimension.
    const std::vector<std::tuple<std::string, json, std::string>> calls = {
        {"Frobnicate",
         {{"vectorBucketName", 5}},
         "501 NotImplementedException: Unknown S3 Vectors operation"},
        {"GetIndex", at_index("none", {{"topK", 1}}), member},
        {"CreateIndex",
         {{"vectorBucketName", "none"}, {"indexName", "i"}, {"dimension", 0}},
         missing},
        {"CreateIndex",
         {{"vectorBucketName", "vecb"}, {"indexName", "idx"}, {"dimension", 0}},
         "409 ConflictException: Vector resource already exists"},
        {"PutVectors", at_index("none", {{"vectors", json::array()}}), missing},
        {"PutVectors", at_index("idx", {{"vectors", json::array()}}), member},
        {"PutVectors",
         at_index("idx", {{"vectors", {vector("a", {1, 2}), vector("a", {1, 2, 3})}}}),
         "400 ValidationException: Vector dimension 2 does not match the dimension 3 of index idx"},
        {"PutVectors",
         at_index("idx", {{"vectors", {vector("a", {1, 2, 3}), vector("a", {1, 2})}}}), member},
        {"QueryVectors", at_index("idx", {{"queryVector", {{"float32", {1}}}}, {"topK", 0}}),
         "400 ValidationException: Vector dimension 1 does not match the dimension 3 of index idx"},
        {"ListVectors", at_index("none", {{"segmentCount", 2}}), missing},
    };
    // Since each row is refused, none changes the catalog and the rows do not depend on their
    // order.
    for (const auto& [operation, input, expected] : calls) {
        EXPECT_EQ(outcome(operation, input), expected) << operation << " " << input.dump();
    }
}

TEST_F(VectorStoreTest, DefaultModeFollowsTheClockAndGuardsClassic) {
    // Created while the clock is still a millisecond before the cut-off; "new" is created at the
    // cut-off itself, which already counts as after.
    bucket("old");
    clock->set(clock::WallTime(std::chrono::seconds(1'790'726'400)));
    bucket("new");
    const auto mode_of = [&](const std::string& name) {
        return call("GetVectorBucket",
                    {{"vectorBucketName", name}})["vectorBucket"]["defaultIndexMode"]
            .get<std::string>();
    };
    EXPECT_EQ(mode_of("old"), "CLASSIC");
    EXPECT_EQ(mode_of("new"), "ENHANCED");
    const auto classic = [](const std::string& name) {
        return json{{"vectorBucketName", name}, {"defaultIndexMode", "CLASSIC"}};
    };
    // The clock now stands at the cut-off, yet "old" may still choose CLASSIC: the choice is
    // judged by when the bucket was created, not by the time of the call.
    EXPECT_EQ(outcome("PutVectorBucketDefaultIndexMode", classic("old")), "ok");
    EXPECT_EQ(outcome("PutVectorBucketDefaultIndexMode", classic("new")).substr(0, 3), "400");
    // An index created after the cut-off in a bucket created before it may still be CLASSIC.
    index("idx", "old");
    EXPECT_EQ(
        outcome("UpdateIndexMode",
                {{"vectorBucketName", "old"}, {"indexName", "idx"}, {"indexMode", "CLASSIC"}}),
        "ok");
}

TEST_F(VectorStoreTest, ExecuteRefusesBeforeTheOperation) {
    // Operation names are matched with their letter case, so a lower-case first letter makes the
    // name unknown.
    EXPECT_EQ(outcome("createVectorBucket", {{"vectorBucketName", "vecb"}}),
              "501 NotImplementedException: Unknown S3 Vectors operation");
    EXPECT_EQ(outcome("CreateVectorBucket", {{"vectorBucketArn", bucket_arn_vecb}}).substr(0, 3),
              "400");
    // `vectors` is absent too, but the index is looked up first, so the answer is 404 and not 400.
    EXPECT_EQ(outcome("PutVectors", {{"indexArn", bucket_arn_vecb + "/index/idx"}}),
              "404 NotFoundException: Vector resource does not exist");
    // None of the refused calls raised the revision, so the catalog is still the empty one it
    // started as.
    EXPECT_EQ(store->catalog().revision, 0u);
}

TEST_F(VectorStoreTest, QuotasAnswer402AfterTheNameCheck) {
    bucket("vecb");
    // Makes idx-0 to idx-99, which fills the bucket, so idx-100 would be index 101.
    for (int k = 0; k < 100; ++k) index("idx-" + std::to_string(k));
    EXPECT_EQ(outcome("CreateIndex", {{"vectorBucketName", "vecb"},
                                      {"indexName", "idx-100"},
                                      {"dataType", "float32"},
                                      {"dimension", 3},
                                      {"distanceMetric", "euclidean"}}),
              quota);
    // The bucket is full here as well, but a name already in use is reported before the quota.
    EXPECT_EQ(outcome("CreateIndex", {{"vectorBucketName", "vecb"},
                                      {"indexName", "idx-7"},
                                      {"dataType", "float32"},
                                      {"dimension", 3},
                                      {"distanceMetric", "euclidean"}}),
              "409 ConflictException: Vector resource already exists");
    // Starts at 1 because "vecb" is already the first bucket: with b-1 to b-99 the region holds
    // 100.
    for (int k = 1; k < 100; ++k) bucket("b-" + std::to_string(k));
    EXPECT_EQ(outcome("CreateVectorBucket", {{"vectorBucketName", "b-100"}}), quota);
    // Buckets are counted by region, so another region of the same account still has room.
    EXPECT_EQ(outcome("CreateVectorBucket", {{"vectorBucketName", "b-100"}}, "us-west-2"), "ok");
}

TEST_F(VectorStoreTest, ChangesSurviveARestartWithTheirRevision) {
    bucket("vecb");
    index("idx");
    call("TagResource", {{"resourceArn", bucket_arn_vecb + "/index/idx"}, {"tags", {{"k", "v"}}}});
    // Refused because "idx" still exists; it must not add to the revision counted below.
    EXPECT_EQ(outcome("DeleteVectorBucket", {{"vectorBucketName", "vecb"}}),
              "409 ConflictException: Vector bucket contains indexes");
    // Closes the old store before the new one opens the same log directory.
    store.reset();
    store = open();
    const auto seen = store->catalog();
    // Three changes were committed: the bucket, the index and the tag.
    EXPECT_EQ(seen.revision, 3u);
    const auto& stored = *seen.buckets.at("us-east-1/vecb");
    EXPECT_EQ(stored.indexes.at("idx")->tags.at("k"), "v");
    // The counted length must equal the size of the written document, because `execute` compares
    // the count, not a dump, with the catalog limit.
    EXPECT_EQ(models::s3vectors::catalog_length(seen),
              models::s3vectors::catalog_json(seen).dump().size());
    // The tag was set on the index and must not show up on its bucket.
    EXPECT_EQ(call("ListTagsForResource", {{"resourceArn", bucket_arn_vecb}})["tags"],
              json::object());
}

TEST_F(VectorStoreTest, ExhaustedRevisionStillReads) {
    bucket("vecb");
    // A real catalog is written out and only its revision replaced, so the document stays valid in
    // the rest.
    auto document = models::s3vectors::catalog_json(store->catalog());
    document["revision"] = std::numeric_limits<std::uint64_t>::max();
    // The order matters: close the store, save the edited document, take an empty log, open. The
    // old log belongs to the catalog before the edit, so it must not be replayed over this one.
    store.reset();
    catalog->save(document);
    fresh_log();
    store = open();
    EXPECT_EQ(outcome("GetVectorBucket", {{"vectorBucketName", "vecb"}}), "ok");
    // A raise from the largest 64-bit value would wrap to 0 and make old revisions valid again, so
    // the change is refused. The read after it shows that the bucket was not deleted.
    EXPECT_EQ(outcome("DeleteVectorBucket", {{"vectorBucketName", "vecb"}}),
              "500 InternalFailure: Vector revision exhausted");
    EXPECT_EQ(outcome("GetVectorBucket", {{"vectorBucketName", "vecb"}}), "ok");
}

TEST_F(VectorStoreTest, LoadRefusesInconsistentDocuments) {
    bucket("vecb");
    index("idx");
    auto good = models::s3vectors::catalog_json(store->catalog());
    store.reset();
    auto& idx = good["buckets"]["us-east-1/vecb"]["indexes"]["idx"];
    // Adds a vector straight to the document, so that rows can damage its data, and gives 0.1,
    // which a 32-bit float cannot hold exactly, for the check after the loop.
    idx["vectors"]["k"] = {{"data", {0.1, 0, 0}}, {"metadata", nullptr}};
    struct Case {
        std::function<void(json&)> edit;
        std::string expected;
    };
    // In a JSON pointer "~1" stands for a slash inside a key, so this leads to the key
    // "us-east-1/vecb".
    const std::string vb = "/buckets/us-east-1~1vecb";
    // Each edit damages one thing in a document that is otherwise good; the last row edits nothing
    // and must load, which proves that the refusals come from the edits. The creation time row
    // moves a CLASSIC bucket to the cut-off instant, from which that mode is no longer accepted.
    // Structural faults give InternalFailure, values judged by the member validators give
    // ValidationException.
    for (const auto& [edit, expected] : std::vector<Case>{
             {[](json& d) { d.erase("revision"); }, "InternalFailure: Invalid S3 Vectors catalog"},
             {[](json& d) { d["extra"] = 1; }, "InternalFailure: Invalid S3 Vectors catalog"},
             {[&](json& d) { d[json::json_pointer(vb + "/indexes/idx/vectors/k/x")] = 1; },
              "InternalFailure: Invalid S3 Vectors catalog"},
             {[](json& d) { d["format"] = 2; },
              "InternalFailure: Unknown S3 Vectors catalog format"},
             {[&](json& d) { d[json::json_pointer(vb + "/region")] = "us-west-2"; },
              "InternalFailure: Invalid S3 Vectors bucket identity"},
             {[&](json& d) {
                  d[json::json_pointer(vb + "/arn")] =
                      "arn:aws:s3vectors:us-east-1:210987654321:bucket/vecb";
              },
              "InternalFailure: Invalid S3 Vectors bucket identity"},
             {[&](json& d) { d[json::json_pointer(vb + "/indexes/idx/dimension")] = 4097; },
              "InternalFailure: Invalid S3 Vectors index catalog"},
             {[&](json& d) {
                  d[json::json_pointer(vb + "/indexes/idx/distance_metric")] = "EUCLIDEAN";
              },
              "InternalFailure: Invalid S3 Vectors index catalog"},
             {[&](json& d) { d[json::json_pointer(vb + "/creation_time")] = 1790726400; },
              "ValidationException: Missing, invalid, ambiguous or unsupported S3 Vectors "
              "request members"},
             {[&](json& d) {
                  d[json::json_pointer(vb + "/indexes/idx/vectors/k/data")] = {1, 2};
              },
              "ValidationException: Missing, invalid, ambiguous or unsupported S3 Vectors "
              "request members"},
             {[&](json& d) {
                  d[json::json_pointer(vb + "/indexes/idx/vectors")][std::string(1025, 'k')] = {
                      {"data", {1, 2, 3}}};
              },
              "ValidationException: Missing, invalid, ambiguous or unsupported S3 Vectors "
              "request members"},
             {[](json&) {}, ""},
         }) {
        // A copy for each row, so edits do not pile up.
        auto document = good;
        edit(document);
        catalog->save(document);
        fresh_log();
        std::string failure;
        try {
            // The opened store is dropped at once; whether the start throws is what counts.
            open();
        } catch (const AwsError& error) {
            failure = error.to_string();
        }
        EXPECT_EQ(failure, expected) << document.dump().substr(0, 300);
    }
    // 0.1 kept as a 32-bit float reads back as the same float.
    const auto loaded = open()->catalog();
    // The last row saved the unedited document, so this reads the vector added above. `loaded` has
    // to stay in scope, since `vector` is a reference into its records.
    const auto& vector = *loaded.buckets.at("us-east-1/vecb")->indexes.at("idx")->vectors.at("k");
    EXPECT_EQ(vector.data[0], 0.1F);
    EXPECT_EQ(models::s3vectors::vector_text(vector),
              R"({"data":[0.10000000149011612,0.0,0.0],"metadata":null})");
}

TEST_F(VectorStoreTest, UnsealedStoreIsRefused) {
    // A store of its own, because the fixture's one is already started on a catalog that seals.
    VectorStore made(vectors_account, clock, "x/s3vectors");
    auto plain = std::make_shared<clients::catalog::MemorySnapshotStore>(false);
    EXPECT_THROW(made.start(plain, nullptr), AwsError);
}

TEST_F(VectorStoreTest, TokensArePositionsInOneScope) {
    bucket("vecb");
    index("idx-a");
    index("idx-b");
    // A page size of 1 with two indexes forces a token that points at offset 1.
    const json first_request{{"vectorBucketName", "vecb"}, {"maxResults", 1}};
    const auto first = call("ListIndexes", first_request);
    ASSERT_EQ(first["indexes"].size(), 1u);
    const auto token = first["nextToken"].get<std::string>();
    // The token of offset 1 in the scope of the request without its paging members.
    const auto digest = scope_digest(
        json{{"vectorBucketName", "vecb"}},
        Listing{"indexes", 500, 500, false, "us-east-1", "ListIndexes", store->catalog().revision});
    EXPECT_EQ(token, page_token(1, digest));
    // Continues without `maxResults`: paging members are not part of the scope, so a caller may
    // change the page size between pages.
    auto next = first_request;
    next["nextToken"] = token;
    next.erase("maxResults");
    EXPECT_EQ(call("ListIndexes", next)["indexes"][0]["indexName"], "idx-b");

    const std::string stale =
        "400 ValidationException: Pagination token is stale or belongs to another query";
    const std::string invalid =
        "400 ValidationException: Missing, invalid, ambiguous or unsupported S3 Vectors request "
        "members";
    const auto with_token = [&](json input, std::string text) {
        input["nextToken"] = std::move(text);
        return input;
    };
    const auto by_arn = json{{"vectorBucketArn", bucket_arn_vecb}};
    struct Case {
        json input;
        std::string expected;
        std::string region = "us-east-1";
    };
    // With two indexes only offset 1 is a place to continue from: 0 is the start and 2 is past the
    // end, and both are invalid. Text that does not decode to a token is invalid, while one that
    // decodes to an unexpected form is stale. The same bucket named by ARN is another scope, since
    // the scope is made from the members as given.
    for (const auto& [input, expected, region] : std::vector<Case>{
             {with_token(first_request, token + "="), invalid},
             {with_token(first_request, page_token(0, digest)), invalid},
             {with_token(first_request, page_token(2, digest)), invalid},
             {with_token(first_request, models::base64::encode_url("[1]")), stale},
             // The earlier token of offset 1 in the same scope.
             {with_token(first_request,
                         models::base64::encode_url(json{{"offset", 1}, {"scope", digest}}.dump())),
              stale},
             {with_token(first_request, models::base64::encode_url("{")), invalid},
             {with_token(by_arn, token), stale},
             {with_token(first_request, token), "ok"},
         }) {
        EXPECT_EQ(outcome("ListIndexes", input, region), expected) << input.dump();
    }
    // Tagging the bucket leaves its indexes alone but raises the revision, which is part of the
    // digest, so the token that worked a moment ago is stale.
    call("TagResource", {{"resourceArn", bucket_arn_vecb}, {"tags", {{"k", "v"}}}});
    EXPECT_EQ(outcome("ListIndexes", with_token(first_request, token)), stale);
}

// A page's digest, from the scope text the request layer writes once, is the digest of the
// members themselves: the tokens of a listing are bound to the same scope either way.
TEST(S3VectorsPages, TheScopeTextGivesTheDigestOfTheMembers) {
    const Listing listing{"vectors", 100, 100, true, "eu-west-3", "QueryVectors", 42};
    // Covers what could make the two routes differ: no members, paging members that have to be
    // left out, text that needs escaping, nested values, and a byte that is not UTF-8. The JSON
    // library's default `dump` throws on such a byte, so the scope text must be written in a way
    // that accepts it.
    for (const auto& members : std::vector<json>{
             json::object(),
             {{"vectorBucketName", "vb"}, {"nextToken", "t"}, {"maxResults", 3}},
             {{"topK", 10},
              {"indexName", "i\"x\u00e9"},
              {"queryVector", {{"float32", {0.5, -1.25, 3}}}},
              {"filter", {{"z", {{"$in", {1, "a"}}}}, {"a", nullptr}}}},
             {{"prefix", std::string("bad \xff utf-8")}, {"returnData", true}},
         }) {
        // The page size and the absent token stand apart from the scope text and must not
        // influence the digest.
        const PageRequest page{std::uint64_t{100}, std::optional<std::string>(),
                               scope_text(members)};
        EXPECT_EQ(scope_digest(page, listing), scope_digest(members, listing)) << members.dump();
    }
}

TEST_F(VectorStoreTest, AuthorizationReadsPolicyAndTags) {
    bucket("vecb");
    index("idx");
    const auto policy = json{{"Version", "2012-10-17"},
                             {"Statement",
                              {{"Effect", "Deny"},
                               {"Principal", "*"},
                               {"Action", "s3vectors:GetIndex"},
                               {"Resource", bucket_arn_vecb + "/index/*"}}}}
                            .dump();
    call("PutVectorBucketPolicy", {{"vectorBucketName", "vecb"}, {"policy", policy}});
    call("TagResource", {{"resourceArn", bucket_arn_vecb}, {"tags", {{"team", "a"}}}});
    AwsRequest request;
    request.region = Region("us-east-1");
    // The index does not exist, but its bucket does: the policy still applies, while no resource
    // tag is given, not even the bucket's "team". A 404 is left to the operation itself.
    const auto on_index = routes::s3vectors::authorization(
        *store, request, json{{"tags", {{"k", "v"}}}}, bucket_arn_vecb + "/index/none");
    ASSERT_EQ(on_index.policies.size(), 1u);
    EXPECT_EQ(on_index.policies[0].source, bucket_arn_vecb + "/policy");
    // The policy is handed over as the text that was stored, not written anew from parsed JSON.
    EXPECT_EQ(on_index.policies[0].document, policy);
    EXPECT_EQ(on_index.context.count("aws:ResourceTag/team"), 0u);
    EXPECT_EQ(on_index.context.at("aws:TagKeys"), std::vector<std::string>{"k"});
    // The request built here does not say that it came over TLS.
    EXPECT_EQ(on_index.context.at("aws:SecureTransport"), std::vector<std::string>{"false"});
    const auto on_bucket =
        routes::s3vectors::authorization(*store, request, json::object(), bucket_arn_vecb);
    EXPECT_EQ(on_bucket.context.at("aws:ResourceTag/team"), std::vector<std::string>{"a"});
    // "*" stands for no single bucket, so there is no policy to return.
    EXPECT_TRUE(
        routes::s3vectors::authorization(*store, request, json::object(), "*").policies.empty());
    // The account matches, but the region is not the one of the request, so the ARN is foreign.
    EXPECT_THROW(
        routes::s3vectors::authorization(*store, request, json::object(),
                                         "arn:aws:s3vectors:us-west-2:123456789012:bucket/vecb"),
        AwsError);
}

}  // namespace
}  // namespace quoravin::services::s3vectors

namespace quoravin::services::s3vectors {
namespace {

TEST_F(VectorStoreTest, ReplayRebuildsWhatAChangeWrote) {
    bucket("vecb");
    index("idx");
    index("gone");
    const auto before = store->catalog();
    auto after = before;
    // Works on `after` in place while it collects the record, so `after` is the result that
    // replaying the record onto `before` must reproduce.
    Change change(after);
    // Stored buckets and indexes are shared and constant: `before` still points at the same ones.
    // An edit is therefore made on a copy, which then replaces the old record.
    auto edited = *after.buckets.at("us-east-1/vecb");
    auto idx = *edited.indexes.at("idx");
    idx.tags["k"] = "v";
    models::s3vectors::put_vector(idx, "a",
                                  std::make_shared<const models::s3vectors::Vector>(
                                      models::s3vectors::Vector{{1, 2, 3}, json{{"m", 1}}}));
    // Lengths are kept with the records, so the index is measured after its last edit and before
    // it goes into the bucket, and the bucket once its own edits are done. In another order the
    // catalog's length would not match its text.
    models::s3vectors::measure(idx);
    edited.indexes.insert_or_assign("idx", std::make_shared<const VectorIndex>(idx));
    edited.indexes.erase("gone");
    edited.policy = "{}";
    models::s3vectors::measure(edited);
    change.put_bucket("us-east-1/vecb", std::make_shared<const VectorBucket>(edited));
    // A null record for a bucket that the catalog does not hold; replay has to cope with it and
    // end in the same catalog.
    change.put_bucket("us-east-1/new", nullptr);
    // Jumps from 3 to 9, so a replay that counted records instead of taking the stored revision
    // would be noticed.
    change.set_revision(9);
    auto replayed = before;
    // Passes through text as the log would, with a new Book, so nothing but the record and the
    // account can feed the result.
    Book(vectors_account).replay(replayed, json::parse(change.record_text()));
    EXPECT_EQ(models::s3vectors::catalog_json(replayed), models::s3vectors::catalog_json(after));
    // Equal documents are not enough: replay must also keep the lengths right, as later changes
    // are held to the limit by them.
    EXPECT_EQ(models::s3vectors::catalog_length(replayed),
              models::s3vectors::catalog_json(after).dump().size());
    EXPECT_EQ(models::s3vectors::catalog_length(after),
              models::s3vectors::catalog_json(after).dump().size());
}

}  // namespace
}  // namespace quoravin::services::s3vectors

namespace quoravin::services::s3vectors {
namespace {

// A change that brings the document to exactly 64 MiB is committed; one byte more is refused and
// changes nothing.
TEST_F(VectorStoreTest, TheCatalogLimitIsExact) {
    bucket("big");
    auto document = models::s3vectors::catalog_json(store->catalog());
    auto& bucket_json = document["buckets"]["us-east-1/big"];
    const std::string arn = bucket_json["arn"];
    json vectors = json::object();
    json components = json::array();
    // Written as 0.10000000149011612, so a component takes 20 bytes with its comma and a vector
    // about 82 KB.
    for (int k = 0; k < 4096; ++k) components.push_back(static_cast<double>(0.1F));
    // 818 such vectors make about 67.04 million bytes of the 67,108,864 allowed, which leaves some
    // 70 KB for the tail and the padding. The keys 1000 to 1817 have the same width, so the
    // vectors have the same size.
    for (int n = 0; n < 818; ++n) {
        vectors[std::to_string(1000 + n)] = {{"data", components}, {"metadata", nullptr}};
    }
    // A last vector of short components ("1.0"), some of them made long to come near the limit.
    json tail = json::array();
    for (int k = 0; k < 4096; ++k) tail.push_back(1.0);
    vectors["9999"] = {{"data", tail}, {"metadata", nullptr}};
    bucket_json["indexes"]["idx"] = {{"arn", arn + "/index/idx"},
                                     {"creation_time", 1.0},
                                     {"dimension", 4096},
                                     {"distance_metric", "euclidean"},
                                     {"encryption", {{"sseType", "AES256"}}},
                                     {"mode", "ENHANCED"},
                                     {"name", "idx"},
                                     {"non_filterable_keys", json::array({"pad"})},
                                     {"tags", json::object()},
                                     {"vectors", std::move(vectors)}};
    // Padding in one vector's metadata brings the document near the limit: the tag "k" with a
    // value of `room` bytes then fills it exactly (`"k":"..."` and the raised revision's digits
    // staying the same).
    const std::size_t room = 100;
    {
        auto& long_tail = bucket_json["indexes"]["idx"]["vectors"]["9999"]["data"];
        const auto short_size = document.dump().size();
        // Also keeps the unsigned subtraction below from wrapping.
        ASSERT_LT(short_size + room + 2000, catalog_limit);
        // Each long component ("0.10000000149011612") is 16 bytes longer than a short one.
        const auto longer =
            std::min<std::size_t>(4096, (catalog_limit - short_size - room - 2000) / 16);
        // Closes the gap in steps of 16 bytes and leaves 2000 to 2015 bytes, besides `room`, for
        // the padding to fill to the byte.
        for (std::size_t k = 0; k < longer; ++k) long_tail[k] = static_cast<double>(0.1F);
    }
    const auto unpadded = document.dump().size();
    ASSERT_LT(unpadded, catalog_limit);
    // The padding replaces `null` (4 bytes) with `{"pad":""}` (10 bytes) and its x's, and the tag
    // to come needs 6 bytes for `"k":""` and `room` for its value. So the pad is the gap less 100,
    // 6 and 10, plus 4: between 1988 and 2003 bytes.
    const auto pad = catalog_limit - unpadded - room - 6 - std::string(R"({"pad":""})").size() + 4;
    ASSERT_LE(pad, 40000u);
    bucket_json["indexes"]["idx"]["vectors"]["1000"]["metadata"] = {{"pad", std::string(pad, 'x')}};
    // Proves the sum on the real text before the store is involved, so a later failure points at
    // the store and not at the set-up.
    ASSERT_EQ(document.dump().size() + room + 6, catalog_limit);
    store.reset();
    catalog->save(document);
    fresh_log();
    store = open();
    // Tags the bucket, whose tags are empty, so a value of n bytes adds n + 6 bytes to the
    // document.
    const auto tag = [&](std::size_t length) {
        return outcome("TagResource",
                       {{"resourceArn", arn}, {"tags", {{"k", std::string(length, 'v')}}}});
    };
    EXPECT_EQ(tag(room + 1), quota);
    // The refused tag left the revision at 1. The raise to 2 in the next call is also one digit,
    // so it adds no byte.
    EXPECT_EQ(store->catalog().revision, 1u);
    EXPECT_EQ(tag(room), "ok");
    const auto committed = store->catalog();
    // The limit is inclusive. The text and the counted length are both checked, since only the
    // count decides whether a change is accepted.
    EXPECT_EQ(models::s3vectors::catalog_json(committed).dump().size(), catalog_limit);
    EXPECT_EQ(models::s3vectors::catalog_length(committed), catalog_limit);
}

}  // namespace
}  // namespace quoravin::services::s3vectors

namespace quoravin::services::s3vectors {
namespace {

TEST_F(VectorStoreTest, OnePrincipalsRecordsHoldAtMostHalfTheCatalog) {
    const std::string narrow = "arn:aws:iam::123456789012:user/narrow";
    // Like `outcome`, but with the caller's ARN in the verified header, which is where the owner
    // of the records comes from.
    const auto as = [&](const std::string& caller, std::string_view operation, const json& input) {
        auto request = test_support::store_request("us-east-1", "s3vectors");
        if (!caller.empty())
            request.headers[std::string(models::request::verified_arn_header)] = caller;
        try {
            routes::s3vectors::execute(*store, request, operation, input);
        } catch (const AwsError& error) {
            return std::to_string(error.status) + " " + error.code + ": " + error.message;
        }
        return std::string("ok");
    };
    ASSERT_EQ(as(narrow, "CreateVectorBucket", {{"vectorBucketName", "vecb"}}), "ok");
    // The large metadata of the batches goes under "blob", which is declared non-filterable when
    // the index is created.
    ASSERT_EQ(as(narrow, "CreateIndex",
                 {{"vectorBucketName", "vecb"},
                  {"indexName", "idx"},
                  {"dataType", "float32"},
                  {"dimension", 1},
                  {"distanceMetric", "euclidean"},
                  {"metadataConfiguration", {{"nonFilterableMetadataKeys", {"blob"}}}}}),
              "ok");
    // 500 vectors of 30,000 bytes of metadata: about 15 MB a call.
    const auto batch = [&](const std::string& prefix) {
        // The prefix keeps the keys of different batches apart, so each batch adds 500 vectors
        // instead of overwriting earlier ones.
        json vectors = json::array();
        for (int n = 0; n < 500; ++n) {
            vectors.push_back(
                vector(prefix + std::to_string(n), {1.0}, {{"blob", std::string(30000, 'b')}}));
        }
        return at_index("idx", {{"vectors", std::move(vectors)}});
    };
    EXPECT_EQ(as(narrow, "PutVectors", batch("a")), "ok");
    EXPECT_EQ(as(narrow, "PutVectors", batch("b")), "ok");
    const std::string share =
        "402 ServiceQuotaExceededException: The records of this principal hold their share of the "
        "vector catalog";
    // Half of 64 MiB is 33,554,432 bytes: two batches hold about 30 million, a third would make
    // 45. That is still below the whole limit, so the refusal comes from the share and not from
    // the catalog quota.
    EXPECT_EQ(as(narrow, "PutVectors", batch("c")), share);
    // Another principal's vectors, in her index, still go in; so do the records of no principal.
    EXPECT_EQ(as("arn:aws:iam::123456789012:root", "PutVectors", batch("r")), "ok");
    // Counted again from the catalog at a start.
    store.reset();
    store = open();
    // The same refusal after the restart shows that the owner of each record is stored with it and
    // not just held in memory.
    EXPECT_EQ(as(narrow, "PutVectors", batch("c")), share);
    // Removes the whole first batch, about 15 MB, which is just what the third one needs; deleting
    // must give the share back.
    EXPECT_EQ(as(narrow, "DeleteVectors",
                 at_index("idx", {{"keys",
                                   [] {
                                       json keys = json::array();
                                       for (int n = 0; n < 500; ++n)
                                           keys.push_back("a" + std::to_string(n));
                                       return keys;
                                   }()}})),
              "ok");
    EXPECT_EQ(as(narrow, "PutVectors", batch("c")), "ok");
}

TEST_F(VectorStoreTest, PutVectorsRefusesBadBatchesWhole) {
    bucket("vecb");
    index("idx");
    index("cos", "vecb", 3, "cosine");
    // The keys are distinct, so the number of vectors is the only thing that can be wrong: 501 is
    // one too many, 500 fits.
    const auto many = [](std::size_t count) {
        json out = json::array();
        for (std::size_t i = 0; i < count; ++i)
            out.push_back(vector("k" + std::to_string(i), {1, 2, 3}));
        return out;
    };
    const auto refused = std::string("400 ValidationException");
    struct Case {
        const char* index;
        json vectors;
        std::string expected;
    };
    // 1e39 is a finite double but beyond the float32 range of about 3.4e38. A zero vector has no
    // direction, so the cosine index refuses it while the euclidean one takes it. Several refused
    // batches begin with a valid "a", which the last check looks for.
    const std::initializer_list<Case> cases{
        {"idx", many(501), refused},
        {"idx", json::array(), refused},
        {"idx", json::array({vector("a", {1, 2, 3}), vector("a", {1, 2, 4})}), refused},
        {"idx", json::array({vector("a", {1, 2, 3}), vector("b", {1, 2, 3, 4})}), refused},
        {"idx", json::array({vector("a", {1, 2, 1e39})}), refused},
        {"idx", json::array({vector("a", {1, 2, 3}, json::array())}), refused},
        {"idx", json::array({json{{"key", "a"}}}), refused},
        {"idx", json::array({json{{"key", "a"}, {"data", {{"float32", {1, 2, 3}}}}, {"x", 1}}}),
         refused},
        {"cos", json::array({vector("z", {0, 0, 0})}), refused},
        {"idx", json::array({vector("z", {0, 0, 0})}), "ok"},
        {"idx", many(500), "ok"},
    };
    for (const auto& [name, vectors, expected] : cases) {
        const auto revision = store->catalog().revision;
        const auto result = outcome("PutVectors", at_index(name, {{"vectors", vectors}}));
        // Compares only as much as the row gives, since the messages differ: a wrong dimension has
        // its own text.
        EXPECT_EQ(result.substr(0, expected.size()), expected) << vectors.dump().substr(0, 80);
        if (expected != "ok") {
            // A refused batch must not commit anything, not even a raised revision.
            EXPECT_EQ(store->catalog().revision, revision);
        }
    }
    // Kept in a variable because `stored` refers into its records.
    const auto catalog_now = store->catalog();
    const auto& stored = catalog_now.buckets.at("us-east-1/vecb")->indexes.at("idx")->vectors;
    // The zero vector "z" and the 500 of the last row. No "a" means that valid vectors in a
    // refused batch were not kept.
    EXPECT_EQ(stored.size(), 501u);
    EXPECT_FALSE(stored.contains("a"));
}

TEST_F(VectorStoreTest, OverwriteReplacesDataAndMetadataAndReadsBackExactly) {
    bucket("vecb");
    index("idx");
    put("idx",
        json::array({vector("a", {0.1, 2, 3}, {{"genre", "drama"}}), vector("b", {1, 1, 1})}));
    // Asks for "a" twice and for "x", which does not exist, to show how repeats and gaps are
    // answered.
    const auto get = [&] {
        return call("GetVectors", at_index("idx", {{"keys", {"a", "x", "a", "b"}},
                                                   {"returnData", true},
                                                   {"returnMetadata", true}}));
    };
    auto reply = get();
    // The reply follows the order of the request: a repeated key is answered again and a missing
    // one is left out without an error.
    EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"a", "a", "b"}));
    EXPECT_EQ(reply["vectors"][0]["data"]["float32"][0].dump(), "0.10000000149011612");
    EXPECT_EQ(reply["vectors"][0]["metadata"], (json{{"genre", "drama"}}));
    // "b" was put without metadata, so the member is absent rather than null.
    EXPECT_FALSE(reply["vectors"][2].contains("metadata"));
    // Puts "a" again without metadata: the whole vector is replaced, so the old genre has to
    // disappear as well.
    put("idx", json::array({vector("a", {4, 5, 6})}));
    reply = get();
    EXPECT_EQ(reply["vectors"][0], (json{{"data", {{"float32", {4.0, 5.0, 6.0}}}}, {"key", "a"}}));
    json keys = json::array();
    // 101 keys are one above the limit. With one removed the call is accepted although none of the
    // keys exists.
    for (int i = 0; i < 101; ++i) keys.push_back("k" + std::to_string(i));
    EXPECT_EQ(outcome("GetVectors", at_index("idx", {{"keys", keys}})).substr(0, 3), "400");
    keys.erase(keys.end() - 1);
    EXPECT_EQ(outcome("GetVectors", at_index("idx", {{"keys", keys}})), "ok");
    EXPECT_EQ(outcome("GetVectors", at_index("idx", {{"keys", {"a"}}, {"returnMetadata", "true"}}))
                  .substr(0, 3),
              "400");
    // An invalid key anywhere deletes nothing; a missing key is no error.
    EXPECT_EQ(outcome("DeleteVectors", at_index("idx", {{"keys", {"a", std::string(1025, 'k')}}}))
                  .substr(0, 3),
              "400");
    // Three items, with "a" counted twice, so the valid key beside the bad one was not deleted.
    EXPECT_EQ(keys_of(get()).size(), 3u);
    EXPECT_EQ(outcome("DeleteVectors", at_index("idx", {{"keys", {"a", "never"}}})), "ok");
    EXPECT_EQ(keys_of(get()), (std::vector<std::string>{"b"}));
    // After a restart the vectors read back the same.
    const auto before = get();
    // Stops the store explicitly before another is opened on the same catalog and log.
    store->stop();
    store = open();
    EXPECT_EQ(get(), before);
}

TEST_F(VectorStoreTest, TheVectorQuotaCountsOnlyNewKeys) {
    bucket("vecb");
    index("idx");
    // 200 puts of 500 new keys, k0 to k99999, fill the index to exactly 100,000. At some 50 bytes
    // each they stay far below 64 MiB, so the count is the limit that is met.
    for (int batch = 0; batch < 200; ++batch) {
        json vectors = json::array();
        for (int i = 0; i < 500; ++i) {
            vectors.push_back(vector("k" + std::to_string(batch * 500 + i), {1, 2, 3}));
        }
        put("idx", std::move(vectors));
    }
    // The index is full, but overwriting "k7" adds no key and is accepted.
    EXPECT_EQ(outcome("PutVectors",
                      at_index("idx", {{"vectors", json::array({vector("k7", {3, 2, 1})})}})),
              "ok");
    // One key exists and one is new, which would make 100,001, so the batch is refused as a whole.
    EXPECT_EQ(outcome("PutVectors",
                      at_index("idx",
                               {{"vectors", {vector("k8", {3, 2, 1}), vector("new", {1, 1, 1})}}})),
              quota);
    // "k8" still starts with 1.0 and not 3.0: its overwrite was dropped together with the new key.
    EXPECT_EQ(call("GetVectors",
                   at_index("idx", {{"keys", {"k8"}},
                                    {"returnData", true}}))["vectors"][0]["data"]["float32"][0],
              1.0);
}

TEST_F(VectorStoreTest, ListVectorsDividesTheKeysIntoSegments) {
    bucket("vecb");
    index("idx");
    json vectors = json::array();
    for (int i = 0; i < 100; ++i) vectors.push_back(vector("key" + std::to_string(i), {1, 2, 3}));
    put("idx", vectors);
    // A multiset keeps repeats. With 100 keys returned and 100 distinct ones, each key lies in
    // exactly one segment.
    std::multiset<std::string> seen;
    for (int segment = 0; segment < 4; ++segment) {
        const auto reply =
            call("ListVectors", at_index("idx", {{"segmentCount", 4}, {"segmentIndex", segment}}));
        const auto keys = keys_of(reply);
        // Dividing the keys must not disturb their order within a segment.
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
        EXPECT_GT(keys.size(), 0u);
        seen.insert(keys.begin(), keys.end());
    }
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 100u);
    // The segment index has to be below the count, which is at most 16, and neither member may be
    // given without the other. 1001 is one above the largest page.
    for (const auto& bad : std::initializer_list<json>{
             {{"segmentCount", 17}, {"segmentIndex", 0}},
             {{"segmentCount", 4}, {"segmentIndex", 4}},
             {{"segmentCount", 16}, {"segmentIndex", 16}},
             {{"segmentIndex", 0}},
             {{"segmentCount", 2}},
             {{"maxResults", 1001}},
             {{"returnData", "true"}},
         }) {
        EXPECT_EQ(outcome("ListVectors", at_index("idx", bad)).substr(0, 3), "400") << bad.dump();
    }
    EXPECT_EQ(outcome("ListVectors", at_index("idx", {{"maxResults", 1000}})), "ok");
}

TEST_F(VectorStoreTest, ListVectorsKeepsAPageWithinOneMebibyte) {
    bucket("vecb");
    index("wide", "vecb", 4096);
    json components = json::array();
    // Fractions that a float holds inexactly are written with many digits, which makes each vector
    // large as text.
    for (int i = 0; i < 4096; ++i) components.push_back(0.1 + i);
    json vectors = json::array();
    // The keys v100 to v139 have one width, so their byte order is the order of the numbers and
    // the first key of the next page can be worked out from the size of this one.
    for (int i = 0; i < 40; ++i)
        vectors.push_back(vector("v" + std::to_string(100 + i), components));
    put("wide", vectors);
    const auto first = call("ListVectors", at_index("wide", {{"returnData", true}}));
    const auto size = first["vectors"].size();
    // All 40 would fit by number, so the page was cut short by its size.
    EXPECT_LT(size, 40u);
    std::size_t bytes = 0;
    for (const auto& item : first["vectors"]) bytes += item.dump().size();
    EXPECT_LE(bytes, 1'048'576u);
    // The items are equally long, so one more like the first would pass the limit: the page is as
    // full as it can be.
    EXPECT_GT(bytes + first["vectors"][0].dump().size(), 1'048'576u);
    // `returnData` is repeated because the token belongs to the request that produced it, apart
    // from the paging members.
    const auto second = call(
        "ListVectors", at_index("wide", {{"returnData", true}, {"nextToken", first["nextToken"]}}));
    EXPECT_EQ(second["vectors"][0]["key"], "v" + std::to_string(100 + size));
}

TEST(S3VectorsDistance, EuclideanAndCosineScores) {
    // The sides 3 and 4 give 5. Cosine distance is 1 minus the cosine of the angle: 2 for opposite
    // vectors, 1 for a right angle, and 0 for (3,4) and (6,8), which differ in length alone.
    EXPECT_EQ(distance({0, 0}, {3, 4}, "euclidean"), 5.0);
    EXPECT_EQ(distance({1, 2}, {1, 2}, "euclidean"), 0.0);
    EXPECT_EQ(distance({1, 0}, {-2, 0}, "cosine"), 2.0);
    EXPECT_EQ(distance({1, 0}, {0, 3}, "cosine"), 1.0);
    EXPECT_EQ(distance({3, 4}, {6, 8}, "cosine"), 0.0);
    // The norm kept at put time gives the same bits as recomputing it.
    const std::vector<float> query{0.1F, 0.7F, -0.3F};
    const auto stored = models::s3vectors::make_vector("k", {0.3F, -0.2F, 0.9F}, std::nullopt);
    // Compared exactly and not within a tolerance: a difference in the last bit could reorder
    // vectors that should tie.
    EXPECT_EQ(distance(query, models::s3vectors::norm(query), *stored, false),
              distance(query, stored->data, "cosine"));
}

TEST_F(VectorStoreTest, QueryRanksScansAndPages) {
    bucket("vecb");
    index("idx");
    // "a" lies at the origin, where the queries are made, and the other three at distance 5. "d"
    // is put before "c", so the order of insertion cannot be mistaken for the order by key.
    put("idx", json::array({vector("a", {0, 0, 0}, {{"genre", "drama"}, {"year", 2005}}),
                            vector("b", {3, 4, 0}), vector("d", {0, 0, 5}),
                            vector("c", {0, 5, 0}, {{"genre", "comedy"}})}));
    // Sets the origin as query vector and a `topK` of 3 unless the caller gives one. It works on
    // its own copy, so the caller's document does not gain the query vector.
    const auto query = [&](json more) {
        more["queryVector"] = {{"float32", {0, 0, 0}}};
        if (!more.contains("topK")) more["topK"] = 3;
        return call("QueryVectors", at_index("idx", std::move(more)));
    };
    auto reply = query({{"returnDistance", true}});
    EXPECT_EQ(reply["distanceMetric"], "euclidean");
    // b, c and d all lie at 5: by key.
    EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(reply["vectors"][1]["distance"], 5.0);
    EXPECT_FALSE(reply.contains("nextToken"));
    EXPECT_EQ(keys_of(query({{"filter", {{"year", {{"$gte", 2000}, {"$lt", 2010}}}}}})),
              (std::vector<std::string>{"a"}));
    // "b" and "d" have no metadata and still match: a missing value counts as not equal to
    // "drama". For the range on "year" above, a missing value does not match.
    EXPECT_EQ(keys_of(query({{"filter", {{"genre", {{"$ne", "drama"}}}}}, {"topK", 10}})),
              (std::vector<std::string>{"b", "c", "d"}));
    reply = query({{"filter", {{"genre", "none"}}}});
    EXPECT_TRUE(reply["vectors"].empty());
    EXPECT_FALSE(reply.contains("nextToken"));
    reply = query({{"returnMetadata", true}, {"topK", 1}});
    // Compares the whole item, so a distance or data that was not asked for would fail here.
    EXPECT_EQ(reply["vectors"][0],
              (json{{"key", "a"}, {"metadata", {{"genre", "drama"}, {"year", 2005}}}}));
    for (const auto& bad : std::initializer_list<json>{
             {{"topK", 0}},
             {{"topK", 10001}},
             {{"queryMode", "enhanced"}},
             {{"filter", nullptr}},
             {{"returnDistance", "true"}},
             {{"queryVector", {{"float32", {0, 0}}}}},
         }) {
        EXPECT_EQ(
            outcome("QueryVectors",
                    at_index("idx",
                             [&] {
                                 json input{{"queryVector", {{"float32", {0, 0, 0}}}}, {"topK", 1}};
                                 // Lays the bad member over a valid request, replacing one of the
                                 // same name, so it is the sole fault.
                                 input.update(bad);
                                 return input;
                             }()))
                .substr(0, 3),
            "400")
            << bad.dump();
    }
    json many = json::array();
    // The distance of (1, 1, i) from the origin is the root of 2 + i², which grows with i, so the
    // ranking is m1000 to m1149.
    for (int i = 0; i < 150; ++i)
        many.push_back(
            vector("m" + std::to_string(1000 + i), {1, 1, static_cast<double>(i)}, {{"tag", "m"}}));
    put("idx", many);
    // `topK` covers the 150 matches, and the reply still comes in pages of 100; the filter keeps
    // the earlier four vectors out.
    const json paged{{"topK", 10000}, {"filter", {{"tag", "m"}}}};
    const auto first = query(paged);
    ASSERT_EQ(first["vectors"].size(), 100u);
    EXPECT_EQ(first["vectors"][0]["key"], "m1000");
    auto next = paged;
    next["nextToken"] = first["nextToken"];
    const auto second = query(next);
    EXPECT_EQ(second["vectors"].size(), 50u);
    EXPECT_EQ(second["vectors"][49]["key"], "m1149");
    EXPECT_FALSE(second.contains("nextToken"));
    // The new vector does not even match the filter, but the put raises the revision, and with it
    // the scope of the token changes.
    put("idx", json::array({vector("late", {9, 9, 9})}));
    // The next call does not go through `query`, so the query vector has to be added here.
    next["queryVector"] = {{"float32", {0, 0, 0}}};
    EXPECT_EQ(outcome("QueryVectors", at_index("idx", next)),
              "400 ValidationException: Pagination token is stale or belongs to another query");
}

TEST_F(VectorStoreTest, QueryModesFollowTheIndex) {
    bucket("vecb");  // before the cut-off: CLASSIC
    index("idx");
    clock->set(clock::WallTime(std::chrono::seconds(1'790'726'400)));
    bucket("newer");
    index("enh", "newer");
    const json prefix{{"name", {{"$startsWith", "ab"}}}};
    // Both indexes are empty, so the outcome depends on the mode and the filter alone.
    const auto query = [&](const std::string& bucket_name, const std::string& name, json more) {
        more["vectorBucketName"] = bucket_name;
        more["indexName"] = name;
        more["queryVector"] = {{"float32", {0, 0, 0}}};
        more["topK"] = 1;
        return outcome("QueryVectors", more).substr(0, 3);
    };
    // A query takes the mode of its index unless it names one. `$startsWith` is refused in
    // CLASSIC, but a CLASSIC index may be queried as ENHANCED.
    EXPECT_EQ(query("vecb", "idx", {{"filter", prefix}}), "400");
    EXPECT_EQ(query("vecb", "idx", {{"filter", prefix}, {"queryMode", "ENHANCED"}}), "ok");
    EXPECT_EQ(query("vecb", "idx", {{"queryMode", "CLASSIC"}}), "ok");
    EXPECT_EQ(query("newer", "enh", {{"filter", prefix}}), "ok");
    // The reverse is refused: an ENHANCED index cannot be queried as CLASSIC.
    EXPECT_EQ(query("newer", "enh", {{"queryMode", "CLASSIC"}}), "400");
}

TEST_F(VectorStoreTest, CosineQueriesScoreByAngle) {
    bucket("vecb");
    index("cos", "vecb", 3, "cosine");
    // The names sort in the reverse order of the distances, so a reply ordered by key would be
    // noticed. The lengths 1, 2 and 3 must not matter.
    put("cos", json::array({vector("opposite", {-1, 0, 0}), vector("right", {0, 2, 0}),
                            vector("same", {3, 0, 0})}));
    const auto reply =
        call("QueryVectors", at_index("cos", {{"queryVector", {{"float32", {1, 0, 0}}}},
                                              {"topK", 3},
                                              {"returnDistance", true}}));
    EXPECT_EQ(reply["distanceMetric"], "cosine");
    EXPECT_EQ(reply["vectors"], (json{{{"distance", 0.0}, {"key", "same"}},
                                      {{"distance", 1.0}, {"key", "right"}},
                                      {{"distance", 2.0}, {"key", "opposite"}}}));
    // A zero query vector has no angle to anything, so a cosine index refuses it as it refuses a
    // stored one.
    EXPECT_EQ(outcome("QueryVectors",
                      at_index("cos", {{"queryVector", {{"float32", {0, 0, 0}}}}, {"topK", 1}}))
                  .substr(0, 3),
              "400");
}

// The scan reads a layout of the index built on its first query; after each put, overwrite and
// delete it ranks as the stored vectors do, scored and filtered one by one (near ties included:
// the components come from a few small values).
TEST_F(VectorStoreTest, QueryFollowsTheIndexThroughPutsAndDeletes) {
    bucket("vecb");
    // Calls the operation directly because `index` has no way to declare a non-filterable key.
    call("CreateIndex", {{"vectorBucketName", "vecb"},
                         {"indexName", "idx"},
                         {"dataType", "float32"},
                         {"dimension", 4},
                         {"distanceMetric", "euclidean"},
                         {"metadataConfiguration", {{"nonFilterableMetadataKeys", {"note"}}}}});
    const auto batch = [](int from, int to, int salt) {
        json out = json::array();
        for (int i = from; i < to; ++i) {
            // Halves from 0 to 2, exact in a float: i = 3 with salt 0 gives 1.5, 2, 0.5 and 1.5.
            // The values depend only on i % 5, so a batch has just five different positions and
            // many ties that the key must decide.
            const auto v = [&](int k) { return static_cast<double>((i * k + salt) % 5) * 0.5; };
            json metadata{{"n", (i + salt) % 7}, {"note", "x"}};
            // A third of the vectors have no tags, and those with i % 10 equal to 9 have no
            // metadata at all, so the filters meet both kinds of absence.
            if (i % 3 != 0) metadata["tags"] = {"t" + std::to_string(i % 4), "all"};
            out.push_back(vector("k" + std::to_string(i), {v(1), v(3), v(7), v(11)},
                                 i % 10 == 9 ? json(nullptr) : metadata));
        }
        return out;
    };
    // Null stands for a query without a filter. The others cover a range, an alternative over a
    // list, an absent field, and two conditions together.
    const std::vector<json> filters{
        nullptr,
        {{"n", {{"$lt", 3}}}},
        {{"$or", {{{"tags", {{"$in", {"t1", "t2"}}}}}, {{"n", 6}}}}},
        {{"tags", {{"$exists", false}}}},
        {{"n", {{"$nin", {0, 1}}}}, {"tags", "all"}},
    };
    // The ranking the stored vectors give, read back with ListVectors.
    const auto expected = [&](const json& query_vector, const json& filter, std::size_t top_k) {
        // Reads a single page, so the index has to stay small enough for one; it holds at most 250
        // vectors here.
        const auto listed =
            call("ListVectors", at_index("idx", {{"returnData", true}, {"returnMetadata", true}}));
        std::optional<filters::Filter> compiled;
        // CLASSIC is the mode of this index, as its bucket was created before the cut-off.
        if (!filter.is_null()) compiled = filters::validate(filter, {"note"}, "CLASSIC");
        std::vector<std::pair<double, std::string>> scored;
        for (const auto& item : listed.at("vectors")) {
            const json* metadata = item.contains("metadata") ? &item.at("metadata") : nullptr;
            if (compiled && !filters::matches(*compiled, metadata)) continue;
            scored.emplace_back(
                distance(query_vector.get<std::vector<float>>(),
                         item.at("data").at("float32").get<std::vector<float>>(), "euclidean"),
                item.at("key"));
        }
        // Sorts pairs, so equal distances fall back to the key, the same rule that the query
        // follows.
        std::sort(scored.begin(), scored.end());
        scored.resize(std::min(scored.size(), top_k));
        json out = json::array();
        for (const auto& [d, key] : scored) out.push_back({{"distance", d}, {"key", key}});
        return out;
    };
    const auto check = [&](const std::string& step) {
        for (const auto& filter : filters) {
            for (const json& query_vector : {json{0.5, 1, 0, 1.5}, json{2, 2, 2, 2}}) {
                json input{{"queryVector", {{"float32", query_vector}}},
                           {"topK", 30},
                           {"returnDistance", true}};
                if (!filter.is_null()) input["filter"] = filter;
                // Distances are compared exactly, so the scan has to compute the same bits as the
                // plain function does.
                EXPECT_EQ(call("QueryVectors", at_index("idx", input))["vectors"],
                          expected(query_vector, filter, 30))
                    << step << " " << filter.dump() << " " << query_vector.dump();
            }
        }
    };
    put("idx", batch(0, 200, 0));
    // Besides comparing, this makes the scan's layout exist before the later steps, so those test
    // that it follows changes and not just that it can be built.
    check("first put");
    put("idx", batch(150, 250, 2));  // 50 overwritten with new data and metadata, 50 new
    check("overwrite");
    // Takes the first keys, one from the middle, one that was overwritten and the last one added,
    // so gaps arise at both ends and within.
    call("DeleteVectors", at_index("idx", {{"keys", {"k0", "k1", "k151", "k249", "k77"}}}));
    check("delete");
}

}  // namespace
}  // namespace quoravin::services::s3vectors
