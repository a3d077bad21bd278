/*
 * Exercises Catalogs on real files, with a new temporary directory for each test or table case, so
 * every one starts without a master key. Most tests follow one pattern: prepare or write files,
 * construct Catalogs (often a second time, as a restart would), then compare the failure text or
 * what is on disk. The last tests attach an observer and follow a save through the hub into an
 * in-memory journal.
 */
#include "main/catalogs.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/catalog/disk_snapshot_store.hpp"
#include "clients/catalog/protection.hpp"
#include "main/services.hpp"
#include "services/observability/catalog/observed_store.hpp"
#include "services/observability/observability.hpp"
#include "test_support/failure_text.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin {
namespace {

using clients::catalog::DiskSnapshotStore;
using clients::catalog::SnapshotStore;
using test_support::TempDirectory;
using test_support::write_file;

const std::string account = "123456789012";

// "no error" is the text for an action that does not throw, so table cases can expect success and
// failure with one comparison.
std::string failure_of(const std::function<void()>& action) {
    return test_support::failure_text<std::runtime_error>(action, "no error");
}

TEST(Catalogs, AcceptsOnlyTwelveDecimalDigits) {
    // In order: 11 digits, a letter, 13 digits, nothing, a trailing space, a sign, and a
    // full-width first digit. The letter, space and sign cases are 12 bytes long, so the digit
    // check has to reject them; the last is 3 + 11 = 14 bytes and fails on its length.
    for (const char* bad : {"12345678901", "12345678901a", "1234567890123", "", "12345678901 ",
                            "-12345678901", "１23456789012"}) {
        TempDirectory temp;
        EXPECT_EQ(failure_of([&] { Catalogs(bad, temp.path(), service_rules()); }),
                  "account_id must contain exactly 12 decimal digits")
            << bad;
        // The account is checked before anything touches the disk, so a refused start leaves no
        // directory behind.
        EXPECT_FALSE(std::filesystem::exists(temp / "catalogs")) << bad;
    }
    TempDirectory temp;
    const Catalogs catalogs("000000000000", temp.path(), service_rules());
    EXPECT_EQ(catalogs.directory(), temp / "catalogs" / "000000000000");
    // The constructor creates the key itself; no store has been opened yet.
    EXPECT_EQ(std::filesystem::file_size(catalogs.directory() / "master.key"), 32u);
}

TEST(Catalogs, OpeningRemovesSavesAKillLeftUnfinished) {
    TempDirectory temp;
    {
        // Creates the key and one real document. The scope ends before the leftovers are written,
        // as the next constructor is the one that must remove them.
        const Catalogs first(account, temp.path(), service_rules());
        first.store("iam")->save(nlohmann::json{{"users", 1}});
    }
    const auto directory = temp / "catalogs" / account;
    const auto write = [&](const std::string& name) {
        std::ofstream(directory / name) << "partial";
    };
    // A leftover is ".catalog-", at least one character, then ".tmp"; what stands between need not
    // be a UUID.
    const std::vector<std::string> unfinished = {
        ".catalog-1b4e28ba-2fa1-11d2-883f-0016d3cca427.tmp", ".catalog-x.tmp"};
    // Each name misses one part of that pattern: the prefix, the text in the middle, the right
    // prefix, the ".tmp" ending.
    const std::vector<std::string> kept = {"notes.tmp", ".catalog-.tmp", ".other-1.tmp",
                                           ".catalog-1.json"};
    for (const auto& name : unfinished) write(name);
    // The master key exists by now, so ".catalog-1.json" does not count as an orphaned catalog
    // despite its extension.
    for (const auto& name : kept) write(name);

    const Catalogs reopened(account, temp.path(), service_rules());
    for (const auto& name : unfinished) EXPECT_FALSE(std::filesystem::exists(directory / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(directory / name)) << name;
    EXPECT_EQ(reopened.store("iam")->load(), (nlohmann::json{{"users", 1}}));
}

TEST(Catalogs, RefusesToReplaceALostMasterKey) {
    const std::string catalogs_message =
        "Master key is missing for existing catalogs; restore master.key from backup";
    const std::string monitoring_message =
        "Master key is missing for the monitoring database; restore master.key from backup";
    struct Case {
        const char* name;
        std::vector<std::string> files;  // relative to the data directory
        std::string message;
    };
    // With "both", the service's sealed file is reported because it is looked for before the
    // catalog directory is listed. The names under "only temporary files" come close to a document
    // or segment but are neither: "sqs.log.03" has a leading zero, "sqs.log." no generation,
    // ".log.7" no catalog name. Another account's document does not matter, as only the account's
    // own directory is listed.
    const Case cases[] = {
        {"a catalog document", {"catalogs/" + account + "/iam.json"}, catalogs_message},
        {"a directory named like a document",
         {"catalogs/" + account + "/x.json/"},
         catalogs_message},
        {"a change log segment", {"catalogs/" + account + "/sqs.log.3"}, catalogs_message},
        {"an IAM log segment alone", {"catalogs/" + account + "/iam.log.12"}, catalogs_message},
        {"the metric store", {"monitoring/metrics.sqlite"}, monitoring_message},
        {"both", {"catalogs/" + account + "/iam.json", "monitoring/metrics.sqlite"},
         monitoring_message},
        {"only temporary files",
         {"catalogs/" + account + "/.catalog-0f8fad5b-d9cb-469f-a165-70867728950e.tmp",
          "catalogs/" + account + "/.json", "catalogs/" + account + "/notes.JSON",
          "catalogs/" + account + "/sqs.log.03", "catalogs/" + account + "/sqs.log.",
          "catalogs/" + account + "/.log.7"},
         "no error"},
        {"another account's document", {"catalogs/210987654321/iam.json"}, "no error"},
    };
    for (const auto& c : cases) {
        TempDirectory temp;
        for (const auto& file : c.files) {
            std::filesystem::create_directories((temp / file).parent_path());
            // A trailing slash asks for a directory. parent_path() of "x.json/" is "x.json", so
            // the call above has already made it and this one changes nothing.
            if (file.ends_with('/')) {
                std::filesystem::create_directories(temp / file);
            } else {
                write_file(temp / file, "{}");
            }
        }
        const auto key = temp / "catalogs" / account / "master.key";
        EXPECT_EQ(failure_of([&] { Catalogs(account, temp.path(), service_rules()); }), c.message)
            << c.name;
        // The key must exist exactly when the start succeeded: a refusal has to come before the
        // key is created, or the next start would find a new key and go ahead.
        EXPECT_EQ(std::filesystem::exists(key), c.message == "no error") << c.name;
    }
}

TEST(Catalogs, PassesKeyFailuresOnAsTheirDisplayText) {
    TempDirectory temp;
    const auto key = temp / "catalogs" / account / "master.key";
    std::filesystem::create_directories(key.parent_path());
    // The length is right, 32 bytes, so the group's read permission in 0640 is the only reason
    // left to refuse the key.
    write_file(key, std::string(32, 'k'));
    ASSERT_EQ(::chmod(key.c_str(), 0640), 0);
    EXPECT_EQ(failure_of([&] { Catalogs(account, temp.path(), service_rules()); }),
              "InternalFailure: Master key must have owner-only permissions");
}

TEST(Catalogs, HandsOutSealedStoresThatSurviveARestart) {
    TempDirectory temp;
    {
        const Catalogs catalogs(account, temp.path(), service_rules());
        const auto store = catalogs.store("iam");
        EXPECT_TRUE(store->encrypted());
        store->save({{"users", {"alice"}}});
        // No observer is attached, so the store is the disk store itself and the cast must
        // succeed.
        const auto* disk = dynamic_cast<const DiskSnapshotStore*>(store.get());
        ASSERT_NE(disk, nullptr);
        EXPECT_EQ(disk->path(), temp / "catalogs" / account / "iam.json");
    }
    // The document is sealed under this account's key and names the catalog.
    const std::string bytes = test_support::read_file(temp / "catalogs" / account / "iam.json");
    // The envelope names its catalog in clear text, while the user name saved above must not
    // appear anywhere in the bytes.
    EXPECT_TRUE(bytes.starts_with(R"({"format":1,"namespace":"123456789012/iam","protected":")"));
    EXPECT_EQ(bytes.find("alice"), std::string::npos);

    const Catalogs restarted(account, temp.path(), service_rules());
    EXPECT_EQ(restarted.store("iam")->load(), nlohmann::json({{"users", {"alice"}}}));
    // A catalog that was never saved loads as nullopt, not as an empty document or an error.
    EXPECT_EQ(restarted.store("route53")->load(), std::nullopt);
}

TEST(Catalogs, HandsOutChangeLogsSealedUnderTheCatalogsNamespace) {
    TempDirectory temp;
    {
        const Catalogs catalogs(account, temp.path(), service_rules());
        const auto log = catalogs.change_log("sqs");
        EXPECT_TRUE(log->encrypted());
        log->replay(false, [](std::string_view) { ADD_FAILURE() << "a record in a new log"; });
        log->wait(log->stage(R"({"queue":"alice"})"));
    }
    // The first segment of a new log has generation 1.
    const auto segment = temp / "catalogs" / account / "sqs.log.1";
    EXPECT_EQ(test_support::read_file(segment).find("alice"), std::string::npos);
    // Another catalog's namespace does not open the records: that log refuses to start.
    std::filesystem::copy_file(segment, temp / "catalogs" / account / "sns.log.1");
    // The account and key are the same as before, so the copied segment differs from the original
    // only in its name space: "123456789012/sns" instead of "123456789012/sqs".
    const Catalogs restarted(account, temp.path(), service_rules());
    std::vector<std::string> records;
    restarted.change_log("sqs")->replay(
        false,
        [&](std::string_view record) { records.emplace_back(record); });
    EXPECT_EQ(records, std::vector<std::string>{R"({"queue":"alice"})"});
    // Emptied so that the last check proves the refused replay delivered no record at all.
    records.clear();
    try {
        restarted.change_log("sns")->replay(
            false,
            [&](std::string_view record) { records.emplace_back(record); });
        ADD_FAILURE() << "replayed another catalog's log";
    } catch (const AwsError& error) {
        // replay() is called on the log itself, outside the conversion in Catalogs, so AwsError
        // arrives unchanged. Offset 0 means the very first record already failed to open.
        EXPECT_EQ(error.message, "Catalog log is corrupt: sns.log.1 at offset 0");
    }
    EXPECT_TRUE(records.empty());
}

TEST(Catalogs, WrapsOnlyTheObservedCatalogs) {
    TempDirectory temp;
    Catalogs catalogs(account, temp.path(), service_rules());
    std::vector<std::string> wrapped;
    // Records the name and returns the store as it came, so the list shows which calls went
    // through the observer.
    catalogs.with_observer([&](std::unique_ptr<SnapshotStore> store, const std::string& name) {
        wrapped.push_back(name);
        return store;
    });
    for (const char* name : {"iam", "sqs", "events", "secretsmanager", "ssm", "acm", "efs", "sns",
                             "ses", "route53"}) {
        EXPECT_NE(catalogs.store(name), nullptr);
    }
    // Seven of the ten names, in the order of the loop; "iam", "events" and "route53" are not
    // observed.
    EXPECT_EQ(wrapped, (std::vector<std::string>{"sqs", "secretsmanager", "ssm", "acm", "efs",
                                                 "sns", "ses"}));
}

TEST(Catalogs, ObservedCatalogsReportEachCommitToTheHub) {
    TempDirectory temp;
    auto journal = services::observability::journal::Journal::memory(account, 10'000'000);
    auto hub = services::observability::Observability::create(
        {}, account, RegionCatalog({Region("us-east-1")}),
        std::make_shared<services::clock::ManualClock>(),
        std::make_shared<services::ids::SequentialIds>(), journal);
    Catalogs catalogs(account, temp.path(), service_rules());
    catalogs.with_observer(services::observability::catalog::store_observer(hub));
    for (const char* name : {"secretsmanager", "ssm", "acm", "efs", "sns", "sqs", "ses"}) {
        auto store = catalogs.store(name);
        // The cast tells a wrapped store from a plain disk store, which would give null here as
        // "iam" does below.
        auto* observed =
            dynamic_cast<services::observability::catalog::ObservedStore*>(store.get());
        ASSERT_NE(observed, nullptr) << name;
        EXPECT_EQ(observed->name(), name);
        EXPECT_TRUE(observed->encrypted());
    }
    EXPECT_EQ(
        dynamic_cast<services::observability::catalog::ObservedStore*>(catalogs.store("iam").get()),
        nullptr);

    const std::string queue = "arn:aws:sqs:us-east-1:" + account + ":orders";
    catalogs.store("sqs")->save({{"queues", {{{"QueueArn", queue}, {"delay", 0}}}}});
    // Deliveries are run by hand before the journal is read.
    hub->deliver_due();
    const auto records = journal->reads().records();
    // The stores opened in the loop saved nothing, so the one save accounts for the one record.
    // ASSERT stops the test before records[0] is read from an empty list.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->kind, "resource");
    EXPECT_EQ(records[0]->payload["source"], "quoravin.sqs");
    EXPECT_EQ(records[0]->payload["detail-type"], "Catalog Configuration Changed");
    EXPECT_EQ(records[0]->payload["resources"], nlohmann::json({queue}));
}

TEST(Catalogs, PassesStoreFailuresOnAsTheirDisplayText) {
    TempDirectory temp;
    const Catalogs catalogs(account, temp.path(), service_rules());
    // Made after construction, which creates the directory. The target does not exist, and merely
    // opening the store must fail, before any load or save.
    std::filesystem::create_symlink(temp / "elsewhere.json", catalogs.directory() / "iam.json");
    EXPECT_EQ(failure_of([&] { catalogs.store("iam"); }),
              "InternalFailure: Symlinks are not allowed in catalog paths");
}

}  // namespace
}  // namespace quoravin
