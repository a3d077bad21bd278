/*
 * Runs S3 Tables maintenance, replication and bucket metrics through a whole table store, and
 * tests the bare rules for settings, tokens and destinations directly. The fixture creates three
 * buckets, one of them in another region, and a table with a metadata file. A test then changes
 * settings by operation or writes the catalog directly, moves the clock and calls `run_pending`,
 * the worker's pass, before reading the outcome from the catalog, the stored files or a status
 * operation. The region link and role judge are shared with the store, so a test can steer or
 * count between passes.
 */
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "services/s3/object_versions.hpp"
#include "services/s3tables/iceberg.hpp"
#include "services/s3tables/maintenance/settings.hpp"
#include "services/s3tables/metadata_files.hpp"
#include "test_support/s3tables_table_store_fixture.hpp"

namespace quoravin::services::s3tables {
namespace {

using nlohmann::json;
using partitions::link::Passage;

const std::string maint_bad_input = "BadRequestException: Invalid S3 Tables request (400)";
const std::string maint_conflicting =
    "ConflictException: Resource exists or version token does not match (409)";
constexpr const char* maint_role = "arn:aws:iam::123456789012:role/replicator";

// A link whose answer between two regions the test sets; counts the drops noted.
class MaintenanceTestLink final : public partitions::link::RegionLink {
  public:
    // Answers depend on direction: the key is source, then target. A pair without an entry is
    // open, so a new fixture replicates freely and `answers.clear()` opens every pair again.
    Passage admits(const Region& source, const Region& target) const override {
        const auto found = answers.find({source.name(), target.name()});
        return found == answers.end() ? Passage::Open : found->second;
    }
    Passage carry(const Region&, const Region&, background::Work) override { return Passage::Open; }
    void drop_noted(const Region&, const Region&) override { ++drops; }

    std::map<std::pair<std::string, std::string>, Passage> answers;
    int drops = 0;
};

// Allows every role every action, except the actions in `refused`.
class MaintenanceTestJudge final : public ReplicationAuthorizer {
  public:
    void authorize(std::string_view, std::string_view action, std::string_view) const override {
        // Counted before the decision, so a refused request adds to the number as well.
        ++calls;
        if (refused.contains(std::string(action)))
            throw AwsError("AccessDenied", "Service role permission denied", 403);
    }
    std::set<std::string> refused;
    mutable int calls = 0;
};

class S3TablesMaintenance : public S3TablesStoreFixture {
  protected:
    S3TablesMaintenance() {
        equip();
        source = create("src");
        target = create("dst");
        west = create("far", "us-west-2");
        call("CreateNamespace", {{"tableBucketARN", source}, {"namespace", {"ns"}}});
        call("CreateTable",
             {{"tableBucketARN", source},
              {"namespace", "ns"},
              {"name", "t1"},
              {"format", "ICEBERG"},
              {"metadata",
               {{"iceberg", {{"schema", {{"fields", {{{"name", "id"}, {"type", "long"}}}}}}}}}}});
    }
    void equip() { store->with_region_link(link).with_replication_authorizer(judge); }
    // An empty bucket stands for `source`, because a default argument can't read a member of the
    // object. The other helpers with a `bucket` default follow the same convention.
    json named(const std::string& bucket = "", const std::string& name = "t1") {
        return {{"tableBucketARN", bucket.empty() ? source : bucket},
                {"namespace", "ns"},
                {"name", name}};
    }
    // An unknown bucket throws from `at`, a missing table gives null. The pointer keeps its table
    // alive, and the helpers below store changed copies, so one taken before a pass can be
    // compared with the state after it.
    TablePtr table(const std::string& bucket, const std::string& key = "ns/t1") {
        const auto held = catalog_now().buckets.at(bucket);
        const auto* found = held->tables.find(key);
        return found ? *found : nullptr;
    }
    void put_at(const std::string& location, const std::string& body) {
        const auto [name, key] = iceberg::s3_location(location);
        s3->objects().put_object(name, key, body, {}, {});
    }
    void remove_at(const std::string& location) {
        const auto [name, key] = iceberg::s3_location(location);
        s3->objects().delete_object(name, key, std::nullopt);
    }
    // Makes the current file of ns/t1 in `bucket` one with `snapshots` (id, timestamp-ms) and
    // the given current snapshot and refs.
    void with_snapshots(const std::vector<json>& snapshots, json current = -1,
                        json refs = json::object(), const std::string& bucket = "") {
        const auto held = table(bucket.empty() ? source : bucket);
        const auto [name, key] = iceberg::s3_location(*held->metadata);
        // Starting from the current document keeps the schema, specs and sort orders as they were;
        // the members replaced are those about snapshots.
        auto document = json::parse(s3->objects().fetch_version(name, key, std::nullopt).body);
        json listed = json::array();
        json log = json::array();
        std::int64_t sequence = 0;
        for (auto snapshot : snapshots) {
            // The pre-increment makes the first file `snap-1.avro` and keeps sequence numbers in
            // step with the file names, so `sequence` ends as the highest number and fits
            // `last-sequence-number`. The file is placed under the table's warehouse, where file
            // references must stay.
            const auto list =
                held->warehouse + "/metadata/snap-" + std::to_string(++sequence) + ".avro";
            put_at(list, "avro");
            snapshot["manifest-list"] = list;
            snapshot["sequence-number"] = sequence;
            if (snapshot.contains("snapshot-id"))
                log.push_back({{"snapshot-id", snapshot["snapshot-id"]}, {"timestamp-ms", 1}});
            listed.push_back(std::move(snapshot));
        }
        document["snapshots"] = std::move(listed);
        document["snapshot-log"] = std::move(log);
        document["last-sequence-number"] = sequence;
        document["current-snapshot-id"] = current;
        // A current snapshot without a `main` ref gets one pointing at it, while a `main` from the
        // caller stands. With -1 there is no snapshot to point at and the refs stay as given.
        if (current != -1 && !refs.contains("main"))
            refs["main"] = {{"snapshot-id", current}, {"type", "branch"}};
        document["refs"] = std::move(refs);
        store->transact([&](Change& change) {
            // The table is copied because the stored one may still be held elsewhere, such as in a
            // test's `before`. Writing the file first yields the location that the copy then
            // names, and both happen inside one transaction.
            auto next = std::make_shared<Table>(*held);
            next->metadata = store->metadata_files().write_metadata(*held, document);
            change.put_table(bucket.empty() ? source : bucket, "ns/t1", std::move(next));
            return json();
        });
    }
    // Stores ns/t1 of `bucket` with `edit` applied, past the operations' checks.
    template <class Edit>
    void edit_table(const std::string& bucket, Edit&& edit) {
        auto next = std::make_shared<Table>(*table(bucket));
        edit(*next);
        store->transact([&](Change& change) {
            change.put_table(bucket, "ns/t1", next);
            return json();
        });
    }
    json current_document(const std::string& bucket = "") {
        const auto held = table(bucket.empty() ? source : bucket);
        const auto [name, key] = iceberg::s3_location(*held->metadata);
        return json::parse(s3->objects().fetch_version(name, key, std::nullopt).body);
    }
    // Unlike `edit_table` this goes through the operation, so the settings must pass its checks.
    // The lambda runs at once and exists to build the input in place.
    void enable_expiry(json settings) {
        call("PutTableMaintenanceConfiguration", [&] {
            auto input = named();
            input["type"] = "icebergSnapshotManagement";
            input["value"] = {{"status", "enabled"},
                              {"settings", {{"icebergSnapshotManagement", std::move(settings)}}}};
            return input;
        }());
    }
    // Sends no version token, so it works while the bucket has no replication stored; a later
    // change needs the token returned here. The destinations share a single rule because a
    // configuration with two rules is refused.
    std::string replicate_bucket(const std::vector<std::string>& destinations) {
        json list = json::array();
        for (const auto& arn : destinations) list.push_back({{"destinationTableBucketARN", arn}});
        return call("PutTableBucketReplication",
                    {{"tableBucketARN", source},
                     {"configuration",
                      {{"role", maint_role}, {"rules", {{{"destinations", std::move(list)}}}}}}})
            .at("versionToken")
            .get<std::string>();
    }
    json destination_status(std::size_t index = 0) {
        return call("GetTableReplicationStatus", named()).at("destinations").at(index);
    }
    std::size_t metadata_files(const std::string& bucket = "") {
        const auto held = catalog_now().buckets.at(bucket.empty() ? source : bucket);
        const auto backing = s3->bucket(held->warehouse);
        std::size_t count = 0;
        for (const auto& [key, object] : backing->objects) {
            if (key.ends_with(".metadata.json")) ++count;
        }
        return count;
    }

    std::shared_ptr<MaintenanceTestLink> link = std::make_shared<MaintenanceTestLink>();
    std::shared_ptr<MaintenanceTestJudge> judge = std::make_shared<MaintenanceTestJudge>();
    std::string source;
    std::string target;
    std::string west;
    // Equals 2023-11-14T22:13:20 UTC, the text the tests expect in `lastRunTimestamp` and
    // `measuredAt`.
    static constexpr std::int64_t now_ms = 1'700'000'000'000;
    static constexpr std::int64_t hour_ms = 3'600'000;
};

TEST(S3TablesMaintenanceRules, TheConfigurationMergesOverTheDefaults) {
    // The level decides which types are filled in: a bucket shows unreferenced file removal, a
    // table compaction and snapshot management.
    EXPECT_EQ(
        maintenance_configuration({}, MaintenanceLevel::bucket),
        json::parse(
            R"({"icebergUnreferencedFileRemoval":{"settings":{"icebergUnreferencedFileRemoval":
                  {"nonCurrentDays":10,"unreferencedDays":3}},"status":"disabled"}})"));
    const std::map<std::string, json> stored = {
        {"icebergCompaction",
         json::parse(
             R"({"status":"disabled","settings":{"icebergCompaction":{"strategy":"sort"},"other":1}})")},
        {"icebergSnapshotManagement",
         json::parse(
             R"({"status":"enabled","settings":{"icebergSnapshotManagement":{"minSnapshotsToKeep":5}}})")},
        {"custom", json("kept")}};
    // Stored values win member by member: `strategy` stays `sort` beside the default
    // `targetFileSizeMB` of 512, and a stored count of 5 sits beside the default age of 120 hours.
    // The stray `other` next to the inner settings object disappears, while the unknown type
    // `custom` is passed through as it is.
    EXPECT_EQ(maintenance_configuration(stored, MaintenanceLevel::table), json::parse(R"({
        "custom":"kept",
        "icebergCompaction":{"settings":{"icebergCompaction":{"strategy":"sort","targetFileSizeMB":512}},"status":"disabled"},
        "icebergSnapshotManagement":{"settings":{"icebergSnapshotManagement":{"maxSnapshotAgeHours":120,"minSnapshotsToKeep":5}},"status":"enabled"}})"));
}

TEST(S3TablesMaintenanceRules, VersionTokensAndTargets) {
    struct TokenCase {
        std::optional<std::string> current;
        json input;
        bool accepted;
    };
    // An absent token is right when nothing is stored, but an explicit null is refused even then.
    // Once a token is stored the input must carry that same string: leaving it out, sending
    // another or sending a number fails.
    const TokenCase tokens[] = {
        {std::nullopt, json::object(), true},
        {std::nullopt, {{"versionToken", nullptr}}, false},
        {std::nullopt, {{"versionToken", "v1"}}, false},
        {"v1", json::object(), false},
        {"v1", {{"versionToken", "v2"}}, false},
        {"v1", {{"versionToken", 1}}, false},
        {"v1", {{"versionToken", "v1"}}, true},
    };
    for (const auto& [current, input, accepted] : tokens) {
        SCOPED_TRACE(input.dump());
        if (accepted) {
            EXPECT_NO_THROW(check_replication_token(
                current, quoravin::routes::s3tables::decode::version_token(input)));
        } else {
            // Decoding sits inside the macro so that a malformed token, such as a number, may be
            // refused there or by the comparison; either way an `AwsError` has to come out.
            EXPECT_THROW(check_replication_token(
                             current, quoravin::routes::s3tables::decode::version_token(input)),
                         AwsError);
        }
    }
    const auto rule = [](json destinations) {
        return json{{"rules", {{{"destinations", std::move(destinations)}}}}};
    };
    const auto one = json{{"destinationTableBucketARN", "a"}};
    const auto two = json{{"destinationTableBucketARN", "b"}};
    EXPECT_EQ(replication_targets(rule({one, two})), (std::vector<std::string>{"a", "b"}));
    // A configuration needs exactly one rule with at least one destination, and a destination
    // needs a non-empty text ARN that occurs once. Two rules are refused even though their
    // destinations differ.
    for (const auto& refused :
         {json::object(), json{{"rules", json::array()}},
          json{{"rules", {{{"destinations", {one}}}, {{"destinations", {two}}}}}},
          rule(json::array()), rule({one, one}), rule({json{{"destinationTableBucketARN", ""}}}),
          rule({json{{"destinationTableBucketARN", 3}}}), rule(json("a"))}) {
        SCOPED_TRACE(refused.dump());
        EXPECT_THROW(replication_targets(refused), AwsError);
    }
}

TEST_F(S3TablesMaintenance, SettingsOperations) {
    auto put = [&](const std::string& type, json value) {
        auto input = named();
        input["type"] = type;
        input["value"] = std::move(value);
        return refusal("PutTableMaintenanceConfiguration", input);
    };
    const auto enabled_min = [](int keep) {
        return json{{"status", "enabled"},
                    {"settings", {{"icebergSnapshotManagement", {{"minSnapshotsToKeep", keep}}}}}};
    };
    EXPECT_EQ(put("icebergSnapshotManagement", enabled_min(0)), maint_bad_input);
    EXPECT_EQ(put("icebergSnapshotManagement",
                  {{"status", "enabled"},
                   {"settings", {{"icebergSnapshotManagement", {{"maxSnapshotAgeHours", 0}}}}}}),
              maint_bad_input);
    // Removal belongs to the bucket level, so a table refuses the type even when it would merely
    // be disabled.
    EXPECT_EQ(put("icebergUnreferencedFileRemoval", {{"status", "disabled"}}), maint_bad_input);
    EXPECT_EQ(put("icebergSnapshotManagement", {{"status", "Enabled"}}), maint_bad_input);
    EXPECT_EQ(put("icebergCompaction", {{"status", "enabled"}}),
              "NotImplementedException: Compaction requires a Parquet rewrite provider; no "
              "configuration was committed (501)");
    // The same 0 that fails above passes here, since the limit applies to an enabled setting.
    EXPECT_EQ(put("icebergSnapshotManagement",
                  {{"status", "disabled"},
                   {"settings", {{"icebergSnapshotManagement", {{"minSnapshotsToKeep", 0}}}}}}),
              "");
    EXPECT_EQ(put("icebergSnapshotManagement", enabled_min(5)), "");
    const auto configuration =
        call("GetTableMaintenanceConfiguration", named()).at("configuration");
    // The put named the count alone, and the answer fills in the default age of 120.
    EXPECT_EQ(configuration["icebergSnapshotManagement"]["settings"]["icebergSnapshotManagement"],
              json::parse(R"({"maxSnapshotAgeHours":120,"minSnapshotsToKeep":5})"));
    EXPECT_EQ(configuration["icebergCompaction"]["status"], "disabled");
    // Enabling a type moves its job to `Not_Yet_Run` until a pass runs it; types that are off
    // report `Disabled`.
    EXPECT_EQ(call("GetTableMaintenanceJobStatus", named()).at("status"), json::parse(R"({
        "icebergCompaction":{"status":"Disabled"},"icebergSnapshotManagement":{"status":"Not_Yet_Run"},
        "icebergUnreferencedFileRemoval":{"status":"Disabled"}})"));

    const json bucket_put = {{"tableBucketARN", source},
                             {"type", "icebergUnreferencedFileRemoval"},
                             {"value", {{"status", "enabled"}}}};
    EXPECT_EQ(refusal("PutTableBucketMaintenanceConfiguration", bucket_put),
              "NotImplementedException: Unreferenced file removal requires an Avro reference "
              "scanner; disabled settings remain supported (501)");
    auto compaction = bucket_put;
    compaction["type"] = "icebergCompaction";
    compaction["value"]["status"] = "disabled";
    // A type on the wrong level gives 400 even with the status disabled, whereas the bucket's own
    // type gave 501 for being enabled.
    EXPECT_EQ(refusal("PutTableBucketMaintenanceConfiguration", compaction), maint_bad_input);

    // Replication records and their tokens.
    EXPECT_EQ(refusal("DeleteTableBucketReplication", {{"tableBucketARN", source}}), "");
    const json configuration_of = {
        {"role", maint_role},
        {"rules", {{{"destinations", {{{"destinationTableBucketARN", target}}}}}}}};
    EXPECT_EQ(refusal("PutTableBucketReplication", {{"tableBucketARN", source},
                                                    {"versionToken", nullptr},
                                                    {"configuration", configuration_of}}),
              maint_conflicting);
    const auto first = replicate_bucket({target});
    // With a configuration now stored, leaving the token out is a conflict, so a writer can't
    // overwrite a change it hasn't seen. The put further down sends the current token and gets a
    // new one, although the configuration is the same.
    EXPECT_EQ(refusal("PutTableBucketReplication",
                      {{"tableBucketARN", source}, {"configuration", configuration_of}}),
              maint_conflicting);
    EXPECT_EQ(call("GetTableBucketReplication", {{"tableBucketARN", source}}).at("versionToken"),
              first);
    const auto second = call("PutTableBucketReplication", {{"tableBucketARN", source},
                                                           {"versionToken", first},
                                                           {"configuration", configuration_of}})
                            .at("versionToken");
    EXPECT_NE(second, first);
    for (const auto& [destination, expected] : std::vector<std::pair<std::string, std::string>>{
             {source, maint_bad_input},
             {bucket_arn("missing"), "NotFoundException: Table resource does not exist (404)"}}) {
        SCOPED_TRACE(destination);
        auto input = named();
        input["configuration"] = {
            {"role", maint_role},
            {"rules", {{{"destinations", {{{"destinationTableBucketARN", destination}}}}}}}};
        EXPECT_EQ(refusal("PutTableReplication", input), expected);
    }
    // A destination policy that denies the role.
    call("PutTableBucketPolicy", {{"tableBucketARN", target},
                                  {"resourcePolicy", json{{"Version", "2012-10-17"},
                                                          {"Statement",
                                                           {{{"Effect", "Deny"},
                                                             {"Principal", "*"},
                                                             {"Action", "s3tables:PutTableData"},
                                                             {"Resource", "*"}}}}}
                                                         .dump()}});
    // The judge still allows the role, so the 403 comes from the policy on `target`. Its principal
    // and resource are wildcards, which cover the replication role and the replica to be written.
    auto denied = named();
    denied["configuration"] = configuration_of;
    EXPECT_EQ(refusal("PutTableReplication", denied),
              "AccessDeniedException: Table resource policy denies replication (403)");
    EXPECT_FALSE(table(source)->replication);
    // Without a role authorizer.
    store->with_replication_authorizer(nullptr);
    // The input has no `configuration`, and the answer is still 501: the missing authorizer is
    // reported ahead of the missing member.
    EXPECT_EQ(
        refusal("PutTableReplication", named()),
        "NotImplementedException: Table replication requires a configured role authorizer (501)");
}

TEST_F(S3TablesMaintenance, SnapshotExpiry) {
    clock->set(clock::WallTime(std::chrono::milliseconds(now_ms)));
    const auto old = now_ms - 2 * hour_ms;
    struct ExpiryCase {
        const char* name;
        std::vector<json> snapshots;
        json current;
        json refs;
        json settings;
        std::vector<std::int64_t> remaining;
    };
    const auto snap = [](std::int64_t id, std::int64_t at) {
        return json{{"snapshot-id", id}, {"timestamp-ms", at}};
    };
    // A snapshot goes when it is older than the age limit, is not among the newest
    // `minSnapshotsToKeep` and is named by neither a ref nor the current id. In the second case 1
    // is held by the tag, 2 by being current and 4 by being newest, which leaves 3 to expire. In
    // the third the cutoff is `now_ms - hour_ms`: equal stays, one millisecond older goes. In the
    // fourth the snapshot 121 hours old exceeds the fallback of 120.
    const std::vector<ExpiryCase> cases = {
        {"three newest of five old stay",
         {snap(1, old), snap(2, old + 1), snap(3, old + 2), snap(4, old + 3), snap(5, old + 4)},
         5,
         json::object(),
         {{"minSnapshotsToKeep", 3}, {"maxSnapshotAgeHours", 1}},
         {3, 4, 5}},
        {"refs and the current one are kept",
         {snap(1, old), snap(2, old + 1), snap(3, old + 2), snap(4, now_ms)},
         2,
         {{"audit", {{"snapshot-id", 1}, {"type", "tag"}}}},
         {{"minSnapshotsToKeep", 1}, {"maxSnapshotAgeHours", 1}},
         {1, 2, 4}},
        {"a snapshot at the cutoff stays",
         {snap(1, now_ms - hour_ms), snap(2, now_ms - hour_ms - 1), snap(3, now_ms)},
         3,
         json::object(),
         {{"maxSnapshotAgeHours", 1}},
         {1, 3}},
        {"a text age and a negative count fall back to 120 hours and 1",
         {snap(1, now_ms - 121 * hour_ms), snap(2, old), snap(3, old + 1)},
         -1,
         json::object(),
         {{"minSnapshotsToKeep", -4}, {"maxSnapshotAgeHours", "1"}},
         {2, 3}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        with_snapshots(each.snapshots, each.current, each.refs);
        // The fallbacks are stored directly: the operation refuses nothing here but the model
        // would refuse a text.
        edit_table(source, [&](Table& next) {
            next.maintenance["icebergSnapshotManagement"] = {
                {"status", "enabled"},
                {"settings", {{"icebergSnapshotManagement", each.settings}}}};
            // The clock stands still between cases, so the previous case's run record is replaced
            // to make the job look as though it had never run.
            next.jobs["icebergSnapshotManagement"] = {{"status", "Not_Yet_Run"}};
        });
        const auto before = table(source);
        // The pass counts the expiry as one piece of work. In the part below, where nothing
        // expires, it returns 0 although the job status is updated.
        EXPECT_EQ(store->run_pending(), 1u);
        const auto after = table(source);
        std::vector<std::int64_t> ids;
        const auto document = current_document();
        for (const auto& snapshot : document["snapshots"]) ids.push_back(snapshot["snapshot-id"]);
        EXPECT_EQ(ids, each.remaining);
        // `with_snapshots` wrote one log entry per snapshot here, so equal sizes mean the entries
        // of expired snapshots went too.
        EXPECT_EQ(document["snapshot-log"].size(), each.remaining.size());
        EXPECT_EQ(document["last-updated-ms"], now_ms);
        EXPECT_NE(after->metadata, before->metadata);
        // Expiry writes a new file instead of changing the old one, whose location is kept at the
        // end of `retained_metadata`.
        EXPECT_EQ(after->retained_metadata.back(), *before->metadata);
        EXPECT_NE(after->version, before->version);
        EXPECT_EQ(after->jobs.at("icebergSnapshotManagement")["status"], "Successful");
    }

    // Nothing to expire: only the job status; no file, the same version.
    with_snapshots({snap(1, now_ms)}, 1);
    // The settings of the last case are still on the table, so expiry stays enabled and a single
    // fresh snapshot gives it nothing to do.
    edit_table(source, [](Table& next) {
        next.jobs["icebergSnapshotManagement"] = {{"status", "Not_Yet_Run"}};
    });
    const auto files = metadata_files();
    const auto before = table(source);
    EXPECT_EQ(store->run_pending(), 0u);
    EXPECT_EQ(metadata_files(), files);
    EXPECT_EQ(table(source)->version, before->version);
    EXPECT_EQ(table(source)->jobs.at("icebergSnapshotManagement")["lastRunTimestamp"],
              "2023-11-14T22:13:20+00:00");

    // Within 3,599 s the file is not read again: a pass over a removed file still succeeds.
    remove_at(*before->metadata);
    // The missing file makes reading visible, because a pass that opens it throws. At 3,599 s
    // after the last run the pass succeeds; one more second completes the hour, the file is read
    // again and the error appears.
    clock->advance(std::chrono::seconds(3599));
    EXPECT_NO_THROW(store->run_pending());
    clock->advance(std::chrono::seconds(1));
    EXPECT_THROW(store->run_pending(), AwsError);
}

TEST_F(S3TablesMaintenance, ReplicationStatuses) {
    replicate_bucket({target});
    EXPECT_EQ(refusal("GetTableReplicationStatus", named()),
              "NotFoundException: Table resource does not exist (404)")
        << "the table follows the bucket only after a pass";
    // The pass creates the replica and marks the source table as following its bucket's
    // configuration (`inherited_replication`), after which the status operation has a destination
    // to report.
    EXPECT_EQ(store->run_pending(), 1u);
    const auto replica = table(target);
    ASSERT_TRUE(replica);
    const auto original = table(source);
    EXPECT_EQ(replica->replica_source, original->arn);
    // The replica names the source's own metadata file and warehouse, not copies of them. Its id
    // and ARN are its own, under the target bucket, and maintenance settings, job records and the
    // policy stay behind.
    EXPECT_EQ(replica->metadata, original->metadata);
    EXPECT_EQ(replica->warehouse, original->warehouse);
    EXPECT_EQ(replica->arn, target + "/table/" + replica->id);
    EXPECT_TRUE(replica->maintenance.empty() && replica->jobs.empty() && !replica->policy);
    auto status = destination_status();
    EXPECT_EQ(status["replicationStatus"], "completed");
    EXPECT_EQ(status["destinationTableArn"], replica->arn);
    EXPECT_EQ(status["lastSuccessfulReplicatedUpdate"]["metadataLocation"], *original->metadata);
    EXPECT_TRUE(original->inherited_replication);

    // An unchanged second pass stages nothing, even an hour later.
    const auto revision = catalog_now().revision;
    // Taken after the first pass, so the later count shows what one idle pass asks: permission is
    // decided anew in that pass even though nothing is staged.
    const auto calls = judge->calls;
    clock->advance(std::chrono::hours(1));
    EXPECT_EQ(store->run_pending(), 0u);
    EXPECT_EQ(catalog_now().revision, revision);
    EXPECT_EQ(judge->calls, calls + 2) << "one decision per (role, action, resource) a pass";

    // A conflict keeps the last successful update.
    edit_table(target, [](Table& other) { other.replica_source.reset(); });
    store->run_pending();
    const auto conflicted = destination_status();
    EXPECT_EQ(conflicted["replicationStatus"], "failed");
    EXPECT_EQ(conflicted["failureMessage"],
              "Local replication dependency, authorization or destination conflict");
    EXPECT_EQ(conflicted["lastSuccessfulReplicatedUpdate"],
              status["lastSuccessfulReplicatedUpdate"]);
}

TEST_F(S3TablesMaintenance, PartitionsHoldAndDrop) {
    auto own = named();
    own["configuration"] = {
        {"role", maint_role},
        {"rules", {{{"destinations", {{{"destinationTableBucketARN", west}}}}}}}};
    EXPECT_EQ(call("PutTableReplication", own)["status"], "pending");
    EXPECT_EQ(destination_status(),
              json({{"destinationTableBucketArn", west}, {"replicationStatus", "pending"}}));
    // A hold leaves the destination pending and creates no table; unlike a drop it records no
    // failure.
    link->answers[{"us-east-1", "us-west-2"}] = Passage::Held;
    store->run_pending();
    EXPECT_EQ(destination_status(),
              json({{"destinationTableBucketArn", west}, {"replicationStatus", "pending"}}));
    EXPECT_FALSE(table(west));
    // The first held pass may store a status, but the next one finds it unchanged and writes
    // nothing, so the revision stays put during a long partition.
    const auto revision = catalog_now().revision;
    store->run_pending();
    EXPECT_EQ(catalog_now().revision, revision) << "a lasting hold stages nothing";

    link->answers[{"us-east-1", "us-west-2"}] = Passage::Dropped;
    // Two passes but a single noted drop: the first records the lost metadata location in
    // `partition_drops` under the destination, and the second sees that the same file was already
    // dropped.
    store->run_pending();
    store->run_pending();
    EXPECT_EQ(link->drops, 1);
    const auto dropped = destination_status();
    EXPECT_EQ(dropped["replicationStatus"], "failed");
    EXPECT_EQ(dropped["failureMessage"], "Region partition dropped replication");
    EXPECT_EQ(table(source)->partition_drops.at(west), table(source)->metadata);

    // Opening the link doesn't revive the lost update: the current file is still the one recorded
    // as dropped, so the destination stays failed.
    link->answers.clear();
    store->run_pending();
    EXPECT_EQ(destination_status()["replicationStatus"], "failed") << "dropped before";
    EXPECT_EQ(link->drops, 1);
    EXPECT_FALSE(table(west));

    with_snapshots({}, -1);  // a new current file: replicated again
    // The current metadata location no longer equals the one in `partition_drops`, so this pass
    // tries the destination again and creates the table there.
    store->run_pending();
    EXPECT_EQ(destination_status()["replicationStatus"], "completed");
    EXPECT_TRUE(table(west));
}

TEST_F(S3TablesMaintenance, ReplicasAreDeletableOnceNoReplicationNamesTheirBucket) {
    const auto other = create("other");
    const auto token = replicate_bucket({target, other});
    store->run_pending();
    const std::string managed =
        "AccessDeniedException: Replica tables are managed by replication (403)";
    EXPECT_EQ(refusal("DeleteTable", named(target)), managed);
    // The configuration no longer names `target`: its replica may go, the other's not.
    call("PutTableBucketReplication",
         {{"tableBucketARN", source},
          {"versionToken", token},
          {"configuration",
           {{"role", maint_role},
            {"rules", {{{"destinations", {{{"destinationTableBucketARN", other}}}}}}}}}});
    // No pass runs between the put and this call, so the right to delete follows the stored
    // configuration at once. `other` is still named as a destination and keeps its protection.
    EXPECT_EQ(refusal("DeleteTable", named(target)), "");
    EXPECT_EQ(refusal("DeleteTable", named(other)), managed);
    EXPECT_TRUE(table(source)) << "the source keeps its table";
    // The source gone: its last replica may go too.
    call("DeleteTable", named());
    // The configuration still names `other`, but with the source table deleted nothing replicates
    // into this table any more.
    EXPECT_EQ(refusal("DeleteTable", named(other)), "");
}

TEST_F(S3TablesMaintenance, Metrics) {
    // Created without a schema, `bare` raises `tableCount` to 2 and adds nothing to the record and
    // file counts.
    call(
        "CreateTable",
        {{"tableBucketARN", source}, {"namespace", "ns"}, {"name", "bare"}, {"format", "ICEBERG"}});
    // Snapshot 1 is current, so the 99 records of snapshot 2 don't count. The totals are texts,
    // and `+12` reads as 12.
    with_snapshots(
        {{{"snapshot-id", 1},
          {"timestamp-ms", now_ms},
          {"summary",
           {{"operation", "append"}, {"total-records", "+12"}, {"total-data-files", "3"}}}},
         {{"snapshot-id", 2},
          {"timestamp-ms", now_ms},
          {"summary", {{"operation", "append"}, {"total-records", "99"}}}}},
        1);
    call("PutTableBucketMetricsConfiguration", {{"tableBucketARN", source}});
    EXPECT_EQ(store->run_pending(), 1u);
    const auto backing = catalog_now().buckets.at(source)->warehouse;
    const auto read_metrics = [&] {
        return json::parse(
            s3->objects().fetch_version(backing, "metrics/latest.json", std::nullopt).body);
    };
    EXPECT_EQ(read_metrics(), json({{"dataFileCount", 3},
                                    {"measuredAt", "2023-11-14T22:13:20+00:00"},
                                    {"recordCount", 12},
                                    {"tableBucketARN", source},
                                    {"tableCount", 2}}));
    // The bucket is measured again once a full minute has passed: 59 s is not enough, 60 s is.
    clock->advance(std::chrono::seconds(59));
    EXPECT_EQ(store->run_pending(), 0u);
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(store->run_pending(), 1u);

    // A negative count stops the pass, and with it the snapshot expiry it had done: nothing is
    // kept, and no file of the pass stays behind.
    with_snapshots({{{"snapshot-id", 1}, {"timestamp-ms", 1}},
                    {{"snapshot-id", 2},
                     {"timestamp-ms", now_ms},
                     {"summary", {{"operation", "append"}, {"total-records", "-5"}}}}},
                   2);
    // Snapshot 1 dates from millisecond 1 and is not current, so expiry has work to do in the very
    // pass whose record count of -5 is refused.
    enable_expiry({{"maxSnapshotAgeHours", 1}});
    clock->advance(std::chrono::seconds(60));
    // Both baselines come after the setup, since writing snapshots adds a metadata file and
    // enabling expiry changes the catalog.
    const auto revision = catalog_now().revision;
    const auto files = metadata_files();
    // The second round shows that the failure repeats with the same error and that the first left
    // no half-done work for it to build on.
    for (int pass = 0; pass < 2; ++pass) {
        try {
            store->run_pending();
            ADD_FAILURE() << "the pass succeeded";
        } catch (const AwsError& error) {
            EXPECT_EQ(std::string(error.what()) + " (" + std::to_string(error.status) + ")",
                      maint_bad_input);
        }
    }
    EXPECT_EQ(catalog_now().revision, revision);
    EXPECT_EQ(metadata_files(), files);
}

}  // namespace
}  // namespace quoravin::services::s3tables
