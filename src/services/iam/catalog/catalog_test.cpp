/*
 * Exercises the catalog over real files in a temporary directory, with a log file layer that can
 * hold or fail a sync and an in-memory journal for the events. Most tests commit through one
 * catalog and then open a second one on the same directory, which starts empty and so shows just
 * what reached the disk. Others save a document directly through the store and check how it loads.
 * The checkpoint threshold is set out of reach, so the document appears only when a test stops the
 * catalog, checkpoints the log or saves it itself.
 */
#include "services/iam/catalog/catalog.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/disk_snapshot_store.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "clients/catalog/protection.hpp"
#include "services/iam/catalog/book.hpp"
#include "models/error.hpp"
#include "services/iam/catalog/changes.hpp"
#include "test_support/iam_stored_fixture.hpp"
#include "services/observability/observability.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/iam_records.hpp"
#include "test_support/internal_failure.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::iam::catalog {
namespace {

using clients::catalog::ChangeLog;
using clients::catalog::DiskSnapshotStore;
using clients::catalog::protection::SecretProtector;
using nlohmann::json;

constexpr const char* account = "123456789012";

// The key is the same in each run, so files sealed by one store or log of a test can be opened by
// the next.
std::shared_ptr<const SecretProtector> test_protector() {
    std::array<unsigned char, SecretProtector::key_size> key{};
    key.fill(7);
    return SecretProtector::from_key(key);
}

// A record of `kind` named `name` under "/", its ID `id_prefix` and the name.
template <class Record>
Record named(const std::string& kind, const std::string& id_prefix, const std::string& name) {
    // For kind "role", prefix "AROA" and name "r" this gives the ID "AROAr" and the ARN
    // "arn:aws:iam::123456789012:role/r". The expected event resources below are spelled out in
    // that form.
    Record record;
    record.name = name;
    record.id = id_prefix + name;
    record.arn = std::string("arn:aws:iam::") + account + ":" + kind + "/" + name;
    record.path = "/";
    return record;
}

models::iam::Role role(const std::string& name) {
    auto role = named<models::iam::Role>("role", "AROA", name);
    role.assume_role_policy = "{}";
    return role;
}

models::iam::User user(const std::string& name) {
    auto user = named<models::iam::User>("user", "AIDA", name);
    // A fixed time and not the clock's, so two calls with the same name give equal records.
    user.created = "2026-03-14T15:09:26.250+00:00";
    return user;
}

models::iam::Group group(const std::string& name) {
    auto group = named<models::iam::Group>("group", "AGPA", name);
    group.created = "2026-03-14T15:09:26.250+00:00";
    return group;
}

models::iam::Credential access_key(const std::string& id, const std::string& user_name) {
    // The last argument repeats the ID that `user` builds, so the key for "alice" carries
    // "AIDAalice" and matches her record.
    return test_support::credential("access", id, user_name, "AIDA" + user_name);
}

// A catalog over the real sealed catalog file and change log, and the journal its events reach.
// A catalog opened again while the first lives only reads what the first made durable.
class IamCatalogTest : public ::testing::Test {
  protected:
    // Each call gives a new store object on the same file and name, so nothing held in memory by
    // an earlier store can stand in for what was written.
    std::shared_ptr<DiskSnapshotStore> store() {
        return std::make_shared<DiskSnapshotStore>(directory / "iam.json",
                                                   std::string(account) + "/iam", protector);
    }
    std::shared_ptr<ChangeLog> new_log() {
        ChangeLog::Options options;
        // 2^40 bytes is 1 TiB, far more than these tests log.
        options.checkpoint_bytes = std::uint64_t{1} << 40;  // checkpoints only when a test asks
        // The log shares the fixture's `files`, so a fault or hold set there also reaches logs
        // that are already open.
        return std::make_shared<ChangeLog>(directory.path(), "iam", std::string(account) + "/iam",
                                           protector, options, files);
    }

    // Keeps the log of the catalog opened last, so that a test can checkpoint it.
    std::unique_ptr<IamCatalog> open() {
        // The catalog starts with an empty state, so entries seen after this came from the
        // document or the log. A later `open` replaces `log`; a test that wants to checkpoint its
        // first catalog must do so before it opens another.
        auto catalog = std::make_unique<IamCatalog>(account, IamState{});
        log = new_log();
        catalog->with_store(store(), log);
        return catalog;
    }

    // Every file of the catalog directory with its bytes.
    std::map<std::string, std::string> files_on_disk() {
        // Keyed by file name, so two listings compare equal whatever order the directory iterator
        // gives. A file added or removed shows up as a difference too, not just changed bytes.
        std::map<std::string, std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
            out[entry.path().filename().string()] = test_support::read_file(entry.path());
        }
        return out;
    }

    // The plain text of the stored document, opened from the file as anyone with the key would.
    std::string stored_text() {
        const auto envelope = json::parse(test_support::read_file(directory / "iam.json"));
        // The context string must equal the name given in `store`, or the sealed text does not
        // open.
        return protector->unprotect(envelope.at("protected").get<std::string>(),
                                    std::string(account) + "/iam");
    }

    std::vector<json> events() {
        std::vector<json> out;
        // Payloads come in the journal's order, so `back()` is the event of the latest reporting
        // transaction.
        for (const auto& record : journal->reads().records()) out.push_back(record->payload);
        return out;
    }

    // Members are destroyed in reverse order: the observer scope ends before the hub it refers to,
    // and the directory goes last, after the log that writes into it.
    test_support::TempDirectory directory;
    std::shared_ptr<const SecretProtector> protector = test_protector();
    std::shared_ptr<test_support::FailingLogFiles> files =
        std::make_shared<test_support::FailingLogFiles>();
    std::shared_ptr<ChangeLog> log;
    // The hub below appends to this same journal, so the tests read events from it directly.
    std::shared_ptr<observability::journal::Journal> journal =
        observability::journal::Journal::memory(account, 10'000'000);
    std::shared_ptr<observability::Observability> hub = observability::Observability::create(
        {}, account, RegionCatalog({Region("us-east-1")}), std::make_shared<clock::ManualClock>(),
        std::make_shared<ids::SequentialIds>(), journal);
    observability::ObserverScope scope{hub};
};

TEST_F(IamCatalogTest, StoredDocumentKeepsByteOrderedSectionsAndTheIntegerSchema) {
    auto catalog = open();
    catalog->transact([](IamState& state) {
        // Added in the opposite of the expected order: by bytes "Z" (0x5A) sorts before "a"
        // (0x61), so neither insertion order nor a case-blind sort would pass.
        state.roles.put("alpha", role("alpha"));
        state.roles.put("Zeta", role("Zeta"));
    });
    // A commit writes its log record; the document is the checkpoint, here the stop's.
    EXPECT_FALSE(std::filesystem::exists(directory / "iam.json"));
    catalog->stop();
    const std::string text = stored_text();
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with the prefix. It pins the key order of the envelope and of the sections, the
    // empty sections included.
    EXPECT_EQ(text.rfind(std::string(R"({"account":")") + account +
                             R"(","schema":1,"state":{"account_settings":{},"credentials":{},)"
                             R"("groups":{},"instance_profiles":{},"policies":{},)"
                             R"("policy_metadata":{},"providers":{},"role_metadata":{},)"
                             R"("roles":{"Zeta":{"arn":)",
                         0),
              0u)
        << text;
    EXPECT_LT(text.find(R"("Zeta":)"), text.find(R"("alpha":)"));
    // After the empty users section, two braces close the state and the document, so no section
    // follows users.
    EXPECT_NE(text.find(R"("sessions":{},"users":{}}})"), std::string::npos) << text;

    // A second catalog over the same file reads the same state back.
    auto reopened = open();
    EXPECT_EQ(reopened->read([](const IamState& state) { return state.roles.size(); }), 2u);
    EXPECT_EQ(reopened->read([](const IamState& state) { return *state.roles.find("Zeta"); }),
              role("Zeta"));
}

TEST_F(IamCatalogTest, FailingTransactionLeavesTheFileByteIdenticalAndReportsNothing) {
    auto catalog = open();
    catalog->transact([](IamState& state) { state.users.put("alice", user("alice")); });
    // The checkpoint puts alice in the document and carol's record follows in the log, so the
    // comparison below covers both kinds of file.
    log->checkpoint();
    catalog->transact([](IamState& state) { state.users.put("carol", user("carol")); });
    const auto before = files_on_disk();
    const auto reported = journal->reads().records().size();

    struct Case {
        const char* name;
        std::function<void(IamState&)> change;
        std::string message;
    };
    // Both functions change the state before they throw, so a change that was not taken back would
    // show up in the checks.
    const std::vector<Case> cases = {
        {"service error",
         [](IamState& state) {
             state.users.put("bob", user("bob"));
             throw AwsError("LimitExceeded", "too many", 409);
         },
         "too many"},
        {"any other exception",
         [](IamState& state) {
             state.users.erase("alice");
             throw std::runtime_error("boom");
         },
         "IAM catalog lock failed"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        try {
            // The change is a std::function returning void, so this goes through the branch of
            // `transact` that keeps no result.
            catalog->transact(item.change);
            ADD_FAILURE() << "the transaction succeeded";
        } catch (const AwsError& error) {
            EXPECT_EQ(error.message, item.message);
        }
        // Checked inside the loop, so the second case also starts from a catalog that a failure
        // has already passed through.
        EXPECT_EQ(files_on_disk(), before);
        EXPECT_EQ(journal->reads().records().size(), reported);
        // Each half belongs to one case: bob would remain from the first, alice would be missing
        // after the second.
        EXPECT_TRUE(catalog->read([](const IamState& state) {
            return state.users.contains("alice") && !state.users.contains("bob");
        }));
    }
}

TEST_F(IamCatalogTest, ReportsOneEventNamingTheChangedEntities) {
    auto catalog = open();
    // A function with a result: its 42 is held in an optional while the commit runs and handed out
    // afterwards.
    const auto result = catalog->transact([](IamState& state) {
        state.users.put("alice", user("alice"));
        return 42;
    });
    EXPECT_EQ(result, 42);
    ASSERT_EQ(journal->reads().records().size(), 1u);
    const json event = events().back();
    EXPECT_EQ(event["source"], "quoravin.iam");
    EXPECT_EQ(event["detail-type"], "IAM Configuration Changed");
    EXPECT_EQ(event["region"], "us-east-1");
    EXPECT_EQ(event["account"], account);
    EXPECT_EQ(event["resources"], json::array({"arn:aws:iam::123456789012:user/alice"}));
    EXPECT_EQ(event["detail"], (json{{"committed", true}}));

    // Changes outside the six reported sections, and no change at all, report nothing.
    catalog->transact([](IamState& state) {
        // Credentials and account settings are not among the sections `changed_entities` compares,
        // so this commits with an empty resource list and the event is skipped.
        state.credentials.put("AKIAEXAMPLE", access_key("AKIAEXAMPLE", "alice"));
        state.account_settings.put("alias", "example");
    });
    // An untouched state counts as an empty change, which leaves the list empty as well.
    catalog->transact([](IamState&) {});
    EXPECT_EQ(journal->reads().records().size(), 1u);

    // A changed role and a new policy in section order; a removed user by its name.
    catalog->transact([](IamState& state) {
        state.roles.put("r", role("r"));
        models::iam::ManagedPolicy policy;
        policy.name = "p";
        policy.arn = "arn:aws:iam::123456789012:policy/p";
        // Policies are keyed by their ARN, unlike roles and users, which are keyed by name.
        state.policies.put(policy.arn, policy);
        // The removed user is reported as "alice" and not by ARN, since the callback gets no
        // record for a removed key.
        state.users.erase("alice");
    });
    EXPECT_EQ(events().back()["resources"],
              json::array({"arn:aws:iam::123456789012:role/r", "arn:aws:iam::123456789012:policy/p",
                           "alice"}));
}

TEST_F(IamCatalogTest, TransactionOutsideARequestCommitsWithoutReporting) {
    auto catalog = open();
    // Hides the fixture's hub for the rest of the test, so `observer()` gives null here although
    // the hub still exists.
    observability::ObserverScope outside{nullptr};
    catalog->transact([](IamState& state) { state.users.put("alice", user("alice")); });
    EXPECT_TRUE(journal->reads().records().empty());
    // Read through a second catalog, which shows that the commit became durable and that only the
    // event was left out.
    EXPECT_TRUE(open()->read([](const IamState& state) { return state.users.contains("alice"); }));
}

TEST_F(IamCatalogTest, FailedFlushKeepsTheInstalledStateAndAnswersTheLogsError) {
    auto catalog = open();
    catalog->transact([](IamState& state) { state.users.put("alice", user("alice")); });
    // Holding the pointer keeps this state alive, so the later comparison cannot be fooled by a
    // new state at the same address.
    const auto installed = catalog->snapshot();
    const auto reported = journal->reads().records().size();

    // The fault hits the flush, after the function ran and its change was staged, unlike the
    // failures thrown by the function itself.
    files->fail_next(test_support::FailingLogFiles::Fault::sync);
    const auto error = test_support::internal_failure_of(
        [&] { catalog->transact([](IamState& state) { state.users.put("bob", user("bob")); }); });
    // The log's own message reaches the caller: `guarded` wraps the step and the index build, not
    // the flush.
    EXPECT_EQ(error, "Cannot sync catalog transaction");
    // Compares pointers: not just an equal state but the very same one must still be installed.
    EXPECT_EQ(catalog->snapshot(), installed);
    EXPECT_EQ(journal->reads().records().size(), reported);

    // The next transaction builds on the state without the failed change, and a restart sees
    // exactly what was acknowledged.
    catalog->transact([](IamState& state) {
        // The live state had held bob until the flush failed, so his absence shows that the
        // rollback reached the engine and not only the readers.
        EXPECT_FALSE(state.users.contains("bob"));
        state.users.put("carol", user("carol"));
    });
    // One more event, for carol; the failed transaction added none.
    EXPECT_EQ(journal->reads().records().size(), reported + 1);
    const auto names = [](const IamState& state) {
        std::vector<std::string> out;
        for (const auto& [name, record] : state.users) out.push_back(name);
        return out;
    };
    EXPECT_EQ(catalog->read(names), (std::vector<std::string>{"alice", "carol"}));
    EXPECT_EQ(open()->read(names), (std::vector<std::string>{"alice", "carol"}));
}

TEST_F(IamCatalogTest, AnOutcomeRestingOnAFailedChangeIsReachedAgain) {
    auto catalog = open();
    const auto create = [](IamState& state) {
        // Makes the outcome depend on what is staged: with alice present the answer is an error,
        // without her a new user.
        if (state.users.contains("alice")) throw AwsError("EntityAlreadyExists", "taken", 409);
        state.users.put("alice", user("alice"));
    };
    // Holds the first flush so that alice stays staged but not durable while the second
    // transaction runs.
    files->hold();
    std::string first;
    std::thread creator(
        [&] { first = test_support::internal_failure_of([&] { catalog->transact(create); }); });
    files->await_held();
    // Set once the first flush is known to be held, so the fault meets that flush and not an
    // earlier one.
    files->fail_next(test_support::FailingLogFiles::Fault::sync);
    // This one sees alice staged; the flush that fails takes her back, and it runs again.
    std::thread again([&] { catalog->transact(create); });
    // Gives the second thread time to run against the staged alice. If it comes later, it finds
    // her already taken back and creates her at once, so the expectations hold either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    files->release();
    creator.join();
    // An exception leaving a thread function ends the process, so getting past this join means the
    // second transaction did not answer EntityAlreadyExists.
    again.join();
    EXPECT_EQ(first, "Cannot sync catalog transaction");
    EXPECT_TRUE(catalog->read([](const IamState& state) { return state.users.contains("alice"); }));
    EXPECT_TRUE(open()->read([](const IamState& state) { return state.users.contains("alice"); }));
}

TEST_F(IamCatalogTest, AReadReturnsWhileAFlushIsHeld) {
    auto catalog = open();
    files->hold();
    std::thread writer([&] {
        catalog->transact([](IamState& state) { state.users.put("alice", user("alice")); });
    });
    // Without this wait the read could run before the transaction had staged anything and would
    // prove nothing.
    files->await_held();
    // Reads take the installed state: no lock, no wait for the flush.
    EXPECT_FALSE(
        catalog->read([](const IamState& state) { return state.users.contains("alice"); }));
    // The flush must be released before the join, or the writer would wait for it forever.
    files->release();
    writer.join();
    EXPECT_TRUE(catalog->read([](const IamState& state) { return state.users.contains("alice"); }));
}

TEST_F(IamCatalogTest, CheckpointIsTheWholeStateEncodingAndReplayRebuildsTheState) {
    auto catalog = open();
    catalog->transact([](IamState& state) {
        state.roles.put("r", role("r"));
        state.users.put("alice", user("alice"));
        // Bob is added here and erased by the next transaction, so the checkpoint must reflect a
        // removal as well as additions.
        state.users.put("bob", user("bob"));
        state.account_settings.put("alias", "example");
    });
    catalog->transact([](IamState& state) {
        state.users.erase("bob");
        state.credentials.put("AKIAEXAMPLE", access_key("AKIAEXAMPLE", "alice"));
    });
    log->checkpoint();
    // The expected text is encoded from the installed state, so the file must match what readers
    // see, byte for byte.
    EXPECT_EQ(stored_text(), stored_document(account, *catalog->snapshot()).dump());

    // After the checkpoint: a change on top of the document, another in a later segment.
    catalog->transact([](IamState& state) { state.roles.erase("r"); });
    catalog->transact([](IamState& state) {
        state.users.put("dave", user("dave"));
        // Changes an existing entry in place, where the other lines add or remove whole ones.
        state.users.edit("alice")->groups = {"devs"};
        // A null inside a free record must survive as a member with the value null, not be read as
        // a removal.
        state.role_metadata.put("x", {{"permissions_boundary", nullptr}});
    });
    const auto reopened = open();
    // Compares by value, since the two catalogs hold separate states.
    EXPECT_TRUE(*reopened->snapshot() == *catalog->snapshot());
}

TEST_F(IamCatalogTest, ConcurrentTransactionsShareFlushesAndAllSurvive) {
    auto catalog = open();
    constexpr int threads = 16;
    constexpr int each = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // `t` is captured by value because the loop goes on changing it while the workers run.
        workers.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) {
                // Thread and turn together make the name unique, as in "u3-7", so no transaction
                // overwrites another's user and the expected count is 16 * 25 = 400.
                const auto name = "u" + std::to_string(t) + "-" + std::to_string(i);
                catalog->transact([&](IamState& state) { state.users.put(name, user(name)); });
            }
        });
    }
    for (auto& worker : workers) worker.join();
    // A change lost between two transactions would leave fewer than 400 users here; one lost on
    // the way to disk shows in the reopened catalog below.
    EXPECT_EQ(catalog->read([](const IamState& state) { return state.users.size(); }),
              std::size_t{threads * each});
    EXPECT_EQ(open()->read([](const IamState& state) { return state.users.size(); }),
              std::size_t{threads * each});
    // Fewer than 400 syncs for 400 durable transactions means that at least one sync carried
    // several records.
    EXPECT_LT(files->syncs(), std::size_t{threads * each});
}

// A catalog loading in the background holds its readers and writers until the stored state and
// what the load's own step added (run on the loading thread, which its gate lets through) are
// installed; a load that fails gives every later caller its error.
TEST_F(IamCatalogTest, ABackgroundLoadHoldsCallersUntilTheStoredStateIsInstalled) {
    // This catalog is gone at the end of the statement without a `stop`, so alice is only in the
    // change log and the background load has to replay her.
    open()->transact([](IamState& state) { state.users.put("alice", user("alice")); });

    IamCatalog catalog(account, IamState{});
    log = new_log();
    std::promise<std::exception_ptr> ended;
    catalog.start_loading(
        store(), log,
        [&] { catalog.transact([](IamState& state) { state.roles.put("r", role("r")); }); },
        [&](std::exception_ptr failure) { ended.set_value(failure); },
        std::chrono::milliseconds(200));
    // Started during the 200 ms pause, when the catalog is still empty. Without the gate it would
    // read neither alice nor the role.
    auto reader = std::async(std::launch::async, [&] {
        return catalog.read([](const IamState& state) {
            return state.users.contains("alice") && state.roles.contains("r");
        });
    });
    auto writer = std::async(std::launch::async, [&] {
        // The loaded user, not the empty state's absence of it.
        return catalog.transact([](IamState& state) { return state.users.contains("alice"); });
    });
    EXPECT_TRUE(reader.get());
    EXPECT_TRUE(writer.get());
    // A null exception pointer is how `finished` reports success.
    EXPECT_EQ(ended.get_future().get(), nullptr);

    // Schema and account match but the state is missing, so the load gets past the first checks
    // and fails as corrupt.
    store()->save(json{{"account", account}, {"schema", 1}});
    IamCatalog failing(account, IamState{});
    std::promise<std::exception_ptr> failed;
    failing.start_loading(
        store(), new_log(), [] {}, [&](std::exception_ptr failure) { failed.set_value(failure); });
    // Waits for the load to end, so the calls below meet a load that has already failed.
    EXPECT_NE(failed.get_future().get(), nullptr);
    // The failure stays: reads and transactions after the load get its error and not the empty
    // starting state.
    EXPECT_EQ(test_support::internal_failure_of([&] { failing.snapshot(); }),
              "IAM catalog is corrupt");
    EXPECT_EQ(test_support::internal_failure_of([&] { failing.transact([](IamState&) {}); }),
              "IAM catalog is corrupt");
}

TEST_F(IamCatalogTest, StoredDocumentsThatDoNotLoad) {
    // Used in the cases with a wrong schema or account, so that nothing but the envelope can be
    // the reason for the refusal.
    const json good_state = {{"users", json::object()}};
    // Taken from the real encoder, so each edited record below differs from a readable one by its
    // edit alone.
    const json good_role = json(role("r"));
    const std::string corrupt = "IAM catalog is corrupt";
    // A document of this account and schema around `state`.
    const auto stored = [](json state) {
        return json{{"account", account}, {"schema", 1}, {"state", std::move(state)}};
    };
    // `record` as JSON, changed by `edit`.
    const auto edited = [](json record, const auto& edit) {
        // `record` is a copy, so `good_role` stays whole for other uses.
        edit(record);
        return record;
    };
    struct Case {
        const char* name;
        json document;
        std::string message;
    };
    // The cases go inwards: first the envelope, answered as a mismatch, then the state and its
    // sections, then single records, all answered as corrupt.
    const std::vector<Case> cases = {
        {"schema 1.0",
         {{"account", account}, {"schema", 1.0}, {"state", good_state}},
         "IAM catalog schema or account does not match"},
        {"schema \"1\"",
         {{"account", account}, {"schema", "1"}, {"state", good_state}},
         "IAM catalog schema or account does not match"},
        {"schema 2",
         {{"account", account}, {"schema", 2}, {"state", good_state}},
         "IAM catalog schema or account does not match"},
        {"no schema",
         {{"account", account}, {"state", good_state}},
         "IAM catalog schema or account does not match"},
        {"another account",
         {{"account", "111111111111"}, {"schema", 1}, {"state", good_state}},
         "IAM catalog schema or account does not match"},
        {"not an object", json::array({account, 1}),
         "IAM catalog schema or account does not match"},
        {"no state", {{"account", account}, {"schema", 1}}, corrupt},
        {"users null", stored({{"users", nullptr}}), corrupt},
        {"users an array", stored({{"users", json::array()}}), corrupt},
        {"role without arn",
         stored({{"roles", {{"r", edited(good_role, [](json& r) { r.erase("arn"); })}}}}), corrupt},
        {"role a string", stored({{"roles", {{"r", "r"}}}}), corrupt},
        {"user without its group list",
         stored(
             {{"users", {{"alice", edited(user("alice"), [](json& u) { u.erase("groups"); })}}}}),
         corrupt},
        {"user a string", stored({{"users", {{"alice", "alice"}}}}), corrupt},
        {"user inline policies not an object",
         stored({{"users",
                  {{"alice",
                    edited(user("alice"), [](json& u) { u["inline"] = "not an object"; })}}}}),
         corrupt},
        {"user tag value not text",
         stored({{"users",
                  {{"alice", edited(user("alice"),
                                    [](json& u) {
                                        // The outer braces make an array with one tag object,
                                        // whose value is the number 1 where text is required.
                                        u["tags"] = {{{"key", "a"}, {"value", 1}}};
                                    })}}}}),
         corrupt},
        {"group an array", stored({{"groups", {{"ops", json::array()}}}}), corrupt},
        {"group member not text",
         stored(
             {{"groups",
               {{"devs", edited(group("devs"), [](json& g) { g["users"] = json::array({1}); })}}}}),
         corrupt},
        {"credential without status",
         stored({{"credentials",
                  {{"AKIA1", edited(access_key("AKIA1", "alice"),
                                    [](json& key) { key.erase("status"); })}}}}),
         corrupt},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // Replaces the document of the case before. No case commits a transaction, so no change
        // records carry over to the next.
        store()->save(item.document);
        // A new catalog for each case, so each load starts from the same empty state.
        IamCatalog catalog(account, IamState{});
        EXPECT_EQ(
            test_support::internal_failure_of([&] { catalog.with_store(store(), new_log()); }),
            item.message);
    }
}

TEST_F(IamCatalogTest, LenientReadingOfWhatTheOwnersKeep) {
    // Unknown members are dropped at the next checkpoint; free records keep any JSON type.
    store()->save(
        {{"account", account},
         {"schema", 1},
         {"state", {{"account_settings", {{"odd", "just a string"}}}, {"future", {{"x", 1}}}}}});
    auto catalog = open();
    // The record is a bare string and not an object, which a free section must hand back
    // unchanged.
    EXPECT_EQ(
        catalog->read([](const IamState& state) { return *state.account_settings.find("odd"); }),
        "just a string");
    // No transaction ran, so the rewritten document differs from the saved one only by what
    // loading dropped or filled in.
    log->checkpoint();
    const std::string text = stored_text();
    EXPECT_EQ(text.find("future"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("account_settings":{"odd":"just a string"})"), std::string::npos)
        << text;
}

TEST_F(IamCatalogTest, UsersGroupsAndKeysLoadAndSaveByteForByte) {
    // A document the directory wrote: loaded into records, checkpointed again, the same bytes.
    store()->save(json::parse(fixture::document));
    // Parsing sorts object keys, so the byte comparisons below need the fixture to have its keys
    // in that order already.
    auto catalog = open();
    const auto state = catalog->snapshot();
    EXPECT_EQ(state->users.size(), 3u);
    // Members are a list and keep their stored order, unlike the sections, which are sorted by
    // key.
    EXPECT_EQ(state->groups.find("devs")->users, (std::vector<std::string>{"alice", "bob"}));
    EXPECT_EQ(state->credentials.size(), 3u);
    // Checks the encoder alone; the comparison after the checkpoint adds the way through the log's
    // checkpoint and the sealed file.
    EXPECT_EQ(stored_document(account, *state).dump(), fixture::document);
    log->checkpoint();
    EXPECT_EQ(stored_text(), fixture::document);
}

TEST_F(IamCatalogTest, ChangeRecordsOfUsersKeepTheirEncoding) {
    // The cases start from the finished state and undo one step, so the fixture document also
    // fixes what each record has to lead to.
    const IamState full = state_from_json(json::parse(fixture::document).at("state"));
    struct Case {
        const char* name;
        std::function<void(IamState&)> undo;  // turns the full state into the one before
        const char* record;
    };
    const std::vector<Case> cases = {
        {"created with tags in the order given and a boundary",
         [](IamState& state) { state.users.erase("alice"); }, fixture::create_alice},
        {"tagged", [](IamState& state) { state.users.edit("alice")->tags.pop_back(); },
         fixture::tag_alice},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        IamState before = full;
        item.undo(before);
        // A copy of its own: if replaying onto `after` also altered `before`, the record derived
        // from the two would not match.
        IamState after = before;
        apply_change_record(after, item.record);
        // Checks both directions at once: the fixed text is replayed, and the difference it made
        // must encode to the same text again.
        EXPECT_EQ(change_record(before, after), item.record);
    }
    // The tag record ends in the full state.
    IamState tagged = full;
    // Takes off the last tag, so the record has to put it back in the last place for the states to
    // be equal.
    tagged.users.edit("alice")->tags.pop_back();
    apply_change_record(tagged, fixture::tag_alice);
    EXPECT_TRUE(tagged == full);
}

}  // namespace
}  // namespace quoravin::services::iam::catalog
