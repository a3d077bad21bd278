/*
 * Runs the four namespace operations by name against a store in which the fixture has made one
 * bucket. JSON inputs go through `call` for a reply or `refusal` for the error text, and refusals
 * are compared word for word, so a changed message or status breaks a test. Creation takes the
 * namespace as a list of one name, while reading and deletion take plain text. The cases go from
 * names and input shapes through bucket errors and paging to deletion and reopening.
 */
#include "services/s3tables/namespaces.hpp"

#include <gtest/gtest.h>

#include <string>

#include "routes/s3tables/validate_input.hpp"
#include "services/s3tables/metadata_provider.hpp"
#include "test_support/s3tables_table_store_fixture.hpp"

namespace quoravin::services::s3tables {
namespace {

using nlohmann::json;

// Error, message and status are compared as one text, the form `checked_refusal` builds too, so
// both ways of calling share these constants.
constexpr const char* bad = "BadRequestException: Invalid S3 Tables request (400)";
constexpr const char* missing = "NotFoundException: Table resource does not exist (404)";
constexpr const char* exists =
    "ConflictException: Resource exists or version token does not match (409)";

// GoogleTest builds a new fixture object for each test, so the bucket made in the constructor
// exists before the body runs and `arn` is set anew each time.
class S3TablesNamespaces : public S3TablesStoreFixture {
  protected:
    S3TablesNamespaces() { arn = create("demo"); }

    json make(const std::string& name) {
        return call("CreateNamespace", {{"tableBucketARN", arn}, {"namespace", {name}}});
    }
    std::string make_refusal(const std::string& name) {
        return refusal("CreateNamespace", {{"tableBucketARN", arn}, {"namespace", {name}}});
    }
    // As a request is run: the API model check first.
    std::string checked_refusal(std::string_view operation, const json& input) {
        // A refusal by the model check ends the call here and the operation is not run. Input that
        // passes goes on to the operation, whose own refusal is returned.
        try {
            quoravin::routes::s3tables::check_input(operation, input);
        } catch (const AwsError& error) {
            return std::string(error.what()) + " (" + std::to_string(error.status) + ")";
        }
        return refusal(operation, input);
    }
    json listing(const json& extra = json::object()) {
        json input = {{"tableBucketARN", arn}};
        // `update` overwrites members of the same name, so `extra` can replace the bucket ARN as
        // well as add to it.
        input.update(extra);
        return call("ListNamespaces", input);
    }
    // Keeps the order of the reply, which the listing test compares.
    static std::vector<std::string> names(const json& reply) {
        std::vector<std::string> out;
        for (const auto& item : reply.at("namespaces"))
            out.push_back(item.at("namespace")[0].get<std::string>());
        return out;
    }

    std::string arn;
};

TEST_F(S3TablesNamespaces, CreateAnswersTheBucketAndTheNameAndGetDescribesIt) {
    EXPECT_EQ(make("ns"), (json{{"namespace", {"ns"}}, {"tableBucketARN", arn}}));
    const auto got = call("GetNamespace", {{"tableBucketARN", arn}, {"namespace", "ns"}});
    const auto bucket = call("GetTableBucket", {{"tableBucketARN", arn}});
    EXPECT_EQ(got.at("namespace"), json::array({"ns"}));
    EXPECT_EQ(got.at("createdBy"), tables_account);
    EXPECT_EQ(got.at("ownerAccountId"), tables_account);
    EXPECT_EQ(got.at("tableBucketId"), bucket.at("tableBucketId"));
    EXPECT_EQ(got.at("namespaceId").get<std::string>().size(), 36u);
    EXPECT_TRUE(got.at("createdAt").get<std::string>().ends_with("+00:00"));
    // The count closes the set: a seventh member would fail here even if the checks above pass.
    EXPECT_EQ(got.size(), 6u);

    // A second creation is refused and keeps the first record.
    clock->advance(std::chrono::seconds(5));
    EXPECT_EQ(make_refusal("ns"), exists);
    // The clock has moved five seconds since the first creation, so a record written anew would
    // show another "createdAt" and differ from `got`.
    EXPECT_EQ(call("GetNamespace", {{"tableBucketARN", arn}, {"namespace", "ns"}}), got);
}

// The length limit is tried on both sides: 256 characters are a bad request, 255 are not. "awsome"
// shows that starting with "aws" is enough to be refused, and the reserved name meets a 403 where
// the other bad names meet a 400.
TEST_F(S3TablesNamespaces, TheNameRule) {
    const std::pair<std::string, std::string> cases[] = {
        {std::string(255, 'n'), ""},
        {"a_1", ""},
        {std::string(256, 'n'), bad},
        {"Ns", bad},
        {"n-s", bad},
        {"n.s", bad},
        {"aws", bad},
        {"awsome", bad},
        {"aws_s3_metadata",
         "AccessDeniedException: Resource belongs to another account or "
         "region (403)"},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name.substr(0, 20));
        EXPECT_EQ(make_refusal(name), expected);
    }
    // The metadata-table reports may create the reserved namespace.
    {
        // The block ends the scope before the flag is checked below, which shows that the
        // permission does not outlast it.
        metadata_provider::MetadataScope scope;
        EXPECT_EQ(make_refusal("aws_s3_metadata"), "");
    }
    EXPECT_FALSE(metadata_provider::METADATA_SERVICE);
}

TEST_F(S3TablesNamespaces, TheModelCheckComesFirst) {
    // In turn a text in place of the list, no name, two names and an empty name.
    const json forms[] = {json("ns"), json::array(), json::array({"a", "b"}), json::array({""})};
    for (const auto& form : forms) {
        SCOPED_TRACE(form.dump());
        EXPECT_EQ(
            checked_refusal("CreateNamespace", {{"tableBucketARN", arn}, {"namespace", form}}),
            bad);
    }
    // The list form that creation takes is refused here, as these two operations read the
    // namespace as text.
    for (const char* operation : {"GetNamespace", "DeleteNamespace"}) {
        SCOPED_TRACE(operation);
        EXPECT_EQ(checked_refusal(operation, {{"tableBucketARN", arn}, {"namespace", {"ns"}}}),
                  bad);
    }
    EXPECT_EQ(checked_refusal("ListNamespaces", {{"tableBucketARN", arn}, {"maxNamespaces", 0}}),
              bad);
    // Looks in the catalog itself to show that none of the refused creations left a record.
    EXPECT_EQ(catalog_now().buckets.at(arn)->namespaces.size(), 0u);
}

TEST_F(S3TablesNamespaces, BucketRefusals) {
    const json input = {{"namespace", {"ns"}}};
    const std::pair<json, std::string> cases[] = {
        {{{"tableBucketARN", bucket_arn("absent")}}, missing},
        {{{"tableBucketARN", bucket_arn("demo", "us-west-2")}},
         "AccessDeniedException: Resource belongs to another account or region (403)"},
        {{{"tableBucketARN", ""}}, bad},
    };
    for (const auto& [named, expected] : cases) {
        SCOPED_TRACE(named.dump());
        auto whole = input;
        // Each case supplies just the bucket ARN and the namespace stays valid, so the refusal can
        // come from the bucket alone.
        whole.update(named);
        EXPECT_EQ(refusal("CreateNamespace", whole), expected);
        EXPECT_EQ(refusal("GetNamespace",
                          {{"tableBucketARN", named.at("tableBucketARN")}, {"namespace", "ns"}}),
                  expected);
    }
}

TEST_F(S3TablesNamespaces, ListingsByPrefixInByteOrderAndPages) {
    for (const char* name : {"b", "a2", "a1", "c"}) make(name);
    EXPECT_EQ(names(listing()), (std::vector<std::string>{"a1", "a2", "b", "c"}));
    EXPECT_EQ(names(listing({{"prefix", "a"}})), (std::vector<std::string>{"a1", "a2"}));
    // A prefix that is not a text counts as absent, so 7 filters nothing and all four names come
    // back.
    EXPECT_EQ(names(listing({{"prefix", 7}})).size(), 4u);
    EXPECT_FALSE(listing().contains("continuationToken"));

    // Two names match "a" and a page holds one, so this page must carry a token. The second page
    // holds the last match and carries none.
    const auto first = listing({{"prefix", "a"}, {"maxNamespaces", 1}});
    EXPECT_EQ(names(first), (std::vector<std::string>{"a1"}));
    const auto token = first.at("continuationToken");
    // A read leaves the revision, and the token, alone.
    call("GetNamespace", {{"tableBucketARN", arn}, {"namespace", "b"}});
    const auto second =
        listing({{"prefix", "a"}, {"maxNamespaces", 1}, {"continuationToken", token}});
    EXPECT_EQ(names(second), (std::vector<std::string>{"a2"}));
    EXPECT_FALSE(second.contains("continuationToken"));
    // Another listing does not take it.
    EXPECT_EQ(refusal("ListNamespaces", {{"tableBucketARN", arn}, {"continuationToken", token}}),
              bad);
    // Any change makes it stale.
    make("d");
    EXPECT_EQ(refusal("ListNamespaces",
                      {{"tableBucketARN", arn}, {"prefix", "a"}, {"continuationToken", token}}),
              bad);
}

TEST_F(S3TablesNamespaces, DeleteWaitsForTheTables) {
    make("ns");
    make("ns2");
    put_table(arn, "ns", "t", "t-1");
    const json input = {{"tableBucketARN", arn}, {"namespace", "ns"}};
    EXPECT_EQ(refusal("DeleteNamespace", input),
              "ConflictException: Namespace contains tables (409)");
    // "ns2" shares the prefix but holds none.
    EXPECT_EQ(call("DeleteNamespace", {{"tableBucketARN", arn}, {"namespace", "ns2"}}),
              json::object());
    store->transact([&](Change& change) {
        // A null table under the key "ns/t" takes the record out, which empties "ns" and lets the
        // deletion refused above go through.
        change.put_table(arn, "ns/t", nullptr);
        return json();
    });
    EXPECT_EQ(call("DeleteNamespace", input), json::object());
    // A repeated deletion is an error and not a silent success: the namespace is gone, so it
    // answers 404 just as a read does.
    EXPECT_EQ(refusal("DeleteNamespace", input), missing);
    EXPECT_EQ(refusal("GetNamespace", input), missing);
}

TEST_F(S3TablesNamespaces, NamespacesSurviveAReopen) {
    make("kept");
    const auto before = call("GetNamespace", {{"tableBucketARN", arn}, {"namespace", "kept"}});
    const auto revision = catalog_now().revision;
    reopen();
    EXPECT_EQ(call("GetNamespace", {{"tableBucketARN", arn}, {"namespace", "kept"}}), before);
    // Loading the saved catalog must not count as a change, so the revision stays what it was
    // before the reopen.
    EXPECT_EQ(catalog_now().revision, revision);
}

}  // namespace
}  // namespace quoravin::services::s3tables
