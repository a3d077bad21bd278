/*
 * Tests the path of a verified call's use from record_verified_use() into in-memory notes and, on
 * a flush, into the directory's stored state. The tests on a bare Ledger fix how notes for one key
 * merge and how a drained batch is either settled or restored. Those on Account apply such rules
 * to real files: they record uses, write them through flush_activity(), stop() or a background
 * runner, and read the result from the live directory or from one reopened on the same files. A
 * clock set by the tests decides which use is the later one.
 */
#include "services/iam/authentication/activity.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "services/iam/authentication/activity_component.hpp"
#include "services/iam/credentials/component.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/principals/component.hpp"
#include "services/iam/roles/component.hpp"
#include "services/iam/sessions/component.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/manual_background.hpp"
#include "test_support/stored_iam.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::iam::authentication::activity {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* account = test_support::StoredIam::account;
// Both ARNs have to match the names and the path "/" used in Account, since expected access notes
// are compared whole, ARN included.
const std::string alice_arn = std::string("arn:aws:iam::") + account + ":user/alice";
const std::string app_arn = std::string("arn:aws:iam::") + account + ":role/app";
const std::string root_key = "AKIAROOTEXAMPLE00001";
// The stored clock's start, as the notes write it.
constexpr const char* start_text = "2026-03-14T15:09:26.250+00:00";

// An account with alice and her key, the role "app" and one of its sessions, and the root key
// pair, over the sealed store and change log of a fresh directory.
struct Account {
    // The steps build on each other: alice exists before her key is made, and the role before root
    // assumes it by ARN.
    Account() {
        // The test keeps its own pointer to the file layer it hands to the store, so that it can
        // make a later sync fail.
        stored.files = files;
        iam = stored.open();
        iam->with_root_credentials({root_key, "root-secret"});
        iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
        // The generated id is kept because a principal's usage entries are filed under its id,
        // while the ARN is part of the note's value.
        alice_id = iam->principals().principal("user", "alice")["id"].get<std::string>();
        alice_key = iam->credentials().create_access_key("alice")["id"].get<std::string>();
        models::iam::NewRole role;
        role.name = "app";
        role.path = "/";
        // The trust policy names the account root because root is the identity that assumes the
        // role a few lines below.
        role.assume_role_policy =
            R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"AWS":"arn:aws:iam::)" +
            std::string(account) + R"(:root"},"Action":"sts:AssumeRole"}]})";
        role.max_session_duration = 3600;
        role_id = iam->roles().create_role_with_boundary(std::move(role), std::nullopt).id;
        const VerifiedIdentity root{"", std::string("arn:aws:iam::") + account + ":root",
                                    root_key};
        session_key = iam->sessions().assume_role(root, app_arn, "s1", 3600, std::nullopt, std::nullopt, {})
                          .key;
    }

    json notes() const { return notes_of(*iam); }
    // The notes in a directory's state: the "usage:" records, "root_last_used" and alice's key's
    // "last_used" (null when a setting or the key is missing).
    json notes_of(const directory::Iam& directory) const {
        // The json is built from copies inside the callback, so no pointer into the catalog's
        // state is used after the read ends.
        return directory.catalog().read([&](const catalog::IamState& state) {
            json usage = json::object();
            // The settings are ordered by name, so all entries with the prefix stand together: the
            // scan starts at the first one and stops at the first name without it.
            for (auto it = state.account_settings.lower_bound(usage_prefix);
                 it != state.account_settings.end() && it->first.starts_with(usage_prefix); ++it) {
                usage[it->first] = *it->second;
            }
            const auto* root = state.account_settings.find(root_last_used_key);
            const auto* key = state.credentials.find(alice_key);
            return json{{"usage", usage},
                        {"root", root ? *root : json(nullptr)},
                        {"key", key && key->last_used ? json(*key->last_used) : json(nullptr)}};
        });
    }

    // Maps each file name to its content, so comparing two results shows added and removed files
    // as well as changed bytes.
    std::map<std::string, std::string> files_on_disk() const {
        std::map<std::string, std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(stored.directory())) {
            out[entry.path().filename().string()] = test_support::read_file(entry.path());
        }
        return out;
    }

    std::shared_ptr<test_support::FailingLogFiles> files =
        std::make_shared<test_support::FailingLogFiles>();
    test_support::StoredIam stored;
    // Declared after `stored`, so the directory pointer is released before the store it was opened
    // from.
    std::shared_ptr<directory::Iam> iam;
    std::string alice_id, alice_key, role_id, session_key;
};

// The date is fixed to the clock's start, so this fits only uses recorded before a test moves the
// clock.
json last_use(const std::string& service, const std::string& region) {
    return {{"LastUsedDate", start_text}, {"Region", region}, {"ServiceName", service}};
}

json access(const std::string& arn, const std::string& service, const std::string& region,
            const std::string& action) {
    return {{"action", action}, {"arn", arn},         {"region", region},
            {"service", service}, {"time", start_text}};
}

// Runs 15 combinations, five callers by three service spellings, each on a fresh Account so that
// no note carries over. A user's call marks both the key and the user's usage, a session's call
// marks the usage of its role, and root's call marks the root setting alone.
TEST(VerifiedUse, EachCallerLeavesItsOwnNotesAndOnlyIamHidesTheRegion) {
    // A key that was created but never used already has a "last_used" value, with "N/A" in both
    // fields and no date.
    const json unused_key = {{"Region", "N/A"}, {"ServiceName", "N/A"}};
    enum class Caller { user, session, root, unknown, deleted_key };
    for (const auto caller :
         {Caller::user, Caller::session, Caller::root, Caller::unknown, Caller::deleted_key}) {
        for (const std::string service : {"iam", "IAM", "sts"}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(caller)) + " " + service);
            Account made;
            // The match on "iam" is exact and case-sensitive: "IAM" and "sts" keep "us-west-2",
            // while "iam" is expected to give "N/A".
            const std::string region = service == "iam" ? "N/A" : "us-west-2";
            const std::string key = caller == Caller::session ? made.session_key
                                    : caller == Caller::root  ? root_key
                                    : caller == Caller::unknown ? "AKIAUNKNOWN000000001"
                                                                : made.alice_key;
            const auto before = made.files_on_disk();
            made.iam->activity().record_verified_use(key, service, "us-west-2", "ListUsers");
            // Deleting the key between the note and the flush shows that the two notes are
            // independent: the key's last use has nowhere to go, yet alice's access is still
            // written under her id.
            if (caller == Caller::deleted_key) {
                made.iam->credentials().delete_credential("alice", "access", made.alice_key);
            }
            made.iam->activity().flush_activity();

            // Starts from the state in which nothing was noted; each case below changes just the
            // parts its caller should touch.
            json expected = {{"usage", json::object()}, {"root", nullptr}, {"key", unused_key}};
            const auto usage_key = [&](const std::string& principal) {
                return "usage:" + principal + ":" + service + ":ListUsers";
            };
            switch (caller) {
                case Caller::user:
                    expected["key"] = last_use(service, region);
                    expected["usage"][usage_key(made.alice_id)] =
                        access(alice_arn, service, region, "ListUsers");
                    break;
                case Caller::session:
                    expected["usage"][usage_key(made.role_id)] =
                        access(app_arn, service, region, "ListUsers");
                    break;
                case Caller::root:
                    expected["root"] = last_use(service, region);
                    break;
                case Caller::unknown:
                    break;
                case Caller::deleted_key:
                    expected["key"] = nullptr;
                    expected["usage"][usage_key(made.alice_id)] =
                        access(alice_arn, service, region, "ListUsers");
                    break;
            }
            EXPECT_EQ(made.notes(), expected);
            // A key IAM does not know leaves every file as it was.
            if (caller == Caller::unknown) {
                EXPECT_EQ(made.files_on_disk(), before);
            }
            // What was written is durable.
            EXPECT_EQ(made.notes_of(*made.stored.open()), expected);
        }
    }
}

// Covers merging without any store: the newest time wins within an entry, and an entry is told
// apart by principal, service and action, not by region or ARN.
TEST(VerifiedUse, LedgerKeepsTheNewestNotePerKey) {
    const clock::WallTime t0{std::chrono::seconds(1'000)};
    const auto t1 = t0 + 1s;
    Ledger ledger;
    // One service and action twice: one entry, the later one whole.
    ledger.note_access("AIDA1", "arn:old", t0, "sts", "us-east-1", "GetCallerIdentity");
    ledger.note_access("AIDA1", "arn:new", t1, "sts", "eu-west-1", "GetCallerIdentity");
    // An older note than the one held changes nothing.
    ledger.note_access("AIDA1", "arn:late", t0, "sts", "ap-south-1", "GetCallerIdentity");
    // Another action is another entry.
    EXPECT_EQ(ledger.note_access("AIDA1", "arn:new", t0, "sts", "us-east-1", "AssumeRole"), 2u);
    ledger.note_key("AKIA1", t1, "sts", "eu-west-1");
    // The returned count spans both kinds of note: two accesses and one key use make 3. The older
    // "s3" use adds nothing and does not replace "sts".
    EXPECT_EQ(ledger.note_key("AKIA1", t0, "s3", "us-east-1"), 3u);

    auto batch = ledger.drain();
    EXPECT_EQ(ledger.size(), 0u);
    ASSERT_EQ(batch.accesses.size(), 2u);
    const auto& kept = batch.accesses.at("usage:AIDA1:sts:GetCallerIdentity");
    EXPECT_EQ(kept.at, t1);
    EXPECT_EQ(kept.arn, "arn:new");
    EXPECT_EQ(kept.region, "eu-west-1");
    EXPECT_TRUE(batch.accesses.contains("usage:AIDA1:sts:AssumeRole"));
    EXPECT_EQ(batch.keys.at("AKIA1").service, "sts");

    // A batch put back yields to what was noted meanwhile, and fills in the rest.
    ledger.note_key("AKIA1", t1 + 1s, "iam", "N/A");
    ledger.restore(std::move(batch));
    // The two accesses come back from the batch and AKIA1 is held once, which makes 3 and not 4.
    EXPECT_EQ(ledger.size(), 3u);
    EXPECT_EQ(ledger.key_use("AKIA1")->service, "iam");
    EXPECT_EQ(ledger.drain().accesses.at("usage:AIDA1:sts:GetCallerIdentity").arn, "arn:new");
}

// Between drain() and the end of the write, a key's use is in neither the pending notes nor the
// store. key_use() has to cover that gap, and the two cases check both ways out of it: settle()
// after a write, restore() after a failure.
TEST(VerifiedUse, AKeyUseInAFlushStaysVisibleUntilItIsWritten) {
    const clock::WallTime t0{std::chrono::seconds(1'000)};
    struct Case {
        const char* name;
        bool written;
    };
    for (const auto& c : {Case{"written", true}, Case{"put back", false}}) {
        SCOPED_TRACE(c.name);
        Ledger ledger;
        ledger.note_key("AKIA1", t0, "sts", "us-west-2");
        ledger.note_key("AKIA2", t0, "sts", "us-west-2");
        auto batch = ledger.drain();
        // size() counts pending notes only, so it is 0 here although key_use() still answers for
        // the drained keys.
        EXPECT_EQ(ledger.size(), 0u);
        // Taken out for the flush, not yet stored: still the key's last use.
        ASSERT_TRUE(ledger.key_use("AKIA1"));
        EXPECT_EQ(ledger.key_use("AKIA1")->service, "sts");
        // A use noted meanwhile is the newer one.
        ledger.note_key("AKIA2", t0 + 1s, "iam", "N/A");
        EXPECT_EQ(ledger.key_use("AKIA2")->service, "iam");
        if (c.written) {
            // Once settled, the ledger forgets the drained batch. AKIA1 has no other note and
            // vanishes, while AKIA2 keeps the use noted after the drain.
            ledger.settle();
            EXPECT_FALSE(ledger.key_use("AKIA1"));
        } else {
            // AKIA1 returns from the batch with its old use; for AKIA2 the batch's use at t0 loses
            // to the one at t0 + 1s.
            ledger.restore(std::move(batch));
            ASSERT_TRUE(ledger.key_use("AKIA1"));
            EXPECT_EQ(ledger.key_use("AKIA1")->service, "sts");
        }
        EXPECT_EQ(ledger.key_use("AKIA2")->service, "iam");
    }
}

// The later call's use stays the key's last use wherever it is when the note of an earlier call
// comes late: beside it in a flush, or written already.
TEST(VerifiedUse, ALateNoteOfAnEarlierCallNeverHidesALaterUse) {
    const clock::WallTime t0{std::chrono::seconds(1'000)};
    Ledger ledger;
    ledger.note_key("AKIA1", t0 + 1s, "iam", "N/A");
    auto batch = ledger.drain();
    // The pending use at t0 is older than the drained one at t0 + 1s, so key_use() must compare
    // the two places by time and not simply prefer the pending note.
    ledger.note_key("AKIA1", t0, "sts", "us-west-2");
    EXPECT_EQ(ledger.key_use("AKIA1")->service, "iam");
    ledger.settle();
    EXPECT_EQ(ledger.key_use("AKIA1")->service, "sts");  // the stored use decides from here

    Account made;
    auto& activity = made.iam->activity();
    // Taken before the first uses are recorded, so setting the clock to `later - 1s` stamps the
    // next ones exactly one second older.
    const auto later = made.stored.clock->now();
    activity.record_verified_use(made.alice_key, "iam", "us-west-2", "ListUsers");
    activity.record_verified_use(root_key, "iam", "us-west-2", "ListUsers");
    activity.record_verified_use(made.session_key, "sqs", "us-east-1", "SendMessage");
    activity.flush_activity();
    const auto written = made.notes();
    // The earlier calls' notes are stamped before the written ones.
    made.stored.clock->set(later - 1s);
    activity.record_verified_use(made.alice_key, "sts", "us-west-2", "GetCallerIdentity");
    activity.record_verified_use(root_key, "s3", "us-east-1", "ListBuckets");
    // Same role, service and action as the written note, so it competes for the same usage entry;
    // only the region differs and would reveal an overwrite.
    activity.record_verified_use(made.session_key, "sqs", "eu-west-1", "SendMessage");
    const json shown{{"LastUsedDate", start_text}, {"Region", "N/A"}, {"ServiceName", "iam"}};
    // The pending "sts" use is one second older than the stored "iam" use, so the answer must come
    // from the store even though a note is pending.
    EXPECT_EQ(activity.key_last_use(made.alice_key)["last_used"], shown);
    // Writing the late notes must compare them with the stored ones as well; without that, this
    // flush would move the last uses back in time.
    activity.flush_activity();
    const auto stored = made.notes_of(*made.stored.open());
    EXPECT_EQ(stored["key"], shown);
    EXPECT_EQ(stored["root"], written["root"]);
    const auto session_access = "usage:" + made.role_id + ":sqs:SendMessage";
    EXPECT_EQ(stored["usage"][session_access], written["usage"][session_access]);
    EXPECT_EQ(activity.key_last_use(made.alice_key)["last_used"], shown);
    EXPECT_EQ(activity.key_last_use(made.alice_key)["user_name"], "alice");
}

TEST(VerifiedUse, AFailedFlushKeepsEveryNoteForTheNext) {
    Account made;
    made.iam->activity().record_verified_use(made.alice_key, "sts", "us-west-2", "GetCallerIdentity");
    made.iam->activity().record_verified_use(root_key, "s3", "us-east-1", "ListBuckets");
    made.iam->activity().record_verified_use(made.session_key, "sqs", "us-east-1", "SendMessage");
    // Taken after recording but before any flush, so it holds the state without the three uses.
    const auto unchanged = made.notes();
    const auto before = made.files_on_disk();

    made.files->fail_next(test_support::FailingLogFiles::Fault::sync);
    EXPECT_THROW(made.iam->activity().flush_activity(), AwsError);
    // A failed write must not show in the live directory either, or readers would see notes that
    // were never stored.
    EXPECT_EQ(made.notes(), unchanged);
    // The pending use still shows, and a newer one noted meanwhile wins over the failed one.
    EXPECT_EQ(made.iam->activity().pending_key_use(made.alice_key)->service_name, "sts");
    // Without the extra second both uses of alice's key would carry the same time, and the test
    // could not tell which is newer. The later one is stamped 15:09:27.250.
    made.stored.clock->advance(1s);
    made.iam->activity().record_verified_use(made.alice_key, "iam", "us-west-2", "GetCallerIdentity");

    made.iam->activity().flush_activity();
    // After a successful flush the ledger holds no use for the key, so its last use now comes from
    // the store.
    EXPECT_FALSE(made.iam->activity().pending_key_use(made.alice_key));
    const auto notes = made.notes_of(*made.stored.open());
    EXPECT_EQ(notes["key"],
              (json{{"LastUsedDate", "2026-03-14T15:09:27.250+00:00"},
                    {"Region", "N/A"},
                    {"ServiceName", "iam"}}));
    EXPECT_EQ(notes["root"], last_use("s3", "us-east-1"));
    EXPECT_EQ(notes["usage"].size(), 3u);  // alice under sts and iam, the role under sqs
    EXPECT_TRUE(notes["usage"].contains("usage:" + made.role_id + ":sqs:SendMessage"));
    EXPECT_NE(made.files_on_disk(), before);
}

TEST(VerifiedUse, StopWritesThePendingNotes) {
    Account made;
    made.iam->activity().record_verified_use(made.alice_key, "sts", "us-west-2", "GetCallerIdentity");
    // No flush_activity() call comes before this, so the note found after reopening was written by
    // the shutdown.
    made.iam->stop();
    made.iam.reset();
    EXPECT_EQ(made.notes_of(*made.stored.open())["key"], last_use("sts", "us-west-2"));
}

// The flush starts when the count of pending entries exceeds early_flush_entries, not when it
// reaches it. The runner holds queued work until run_all(), so the test can count requests before
// anything is written.
TEST(VerifiedUse, ManyPendingNotesStartAFlushAtOnce) {
    Account made;
    const auto runner = std::make_shared<test_support::ManualBackground>();
    made.iam->with_background(runner);
    // Each action name is distinct because repeats would merge into one entry. A session's call
    // adds a usage entry and no key use, so the loop ends at exactly early_flush_entries.
    for (std::size_t i = 0; i < early_flush_entries; ++i) {
        made.iam->activity().record_verified_use(made.session_key, "sqs", "us-east-1",
                                      "Action" + std::to_string(i));
    }
    EXPECT_EQ(runner->pending(), 0u);
    // A user's call adds two entries, the access and the key use, which takes the count past the
    // limit.
    made.iam->activity().record_verified_use(made.alice_key, "sts", "us-east-1", "GetCallerIdentity");
    made.iam->activity().record_verified_use(made.alice_key, "sts", "us-east-1", "GetSessionToken");
    // One flush is asked for, however many notes follow before it runs.
    EXPECT_EQ(runner->pending(), 1u);
    runner->run_all();
    EXPECT_FALSE(made.iam->activity().pending_key_use(made.alice_key));
    // The two extra entries are alice's two actions; her key's use is stored with the key and not
    // under "usage:".
    EXPECT_EQ(made.notes()["usage"].size(), early_flush_entries + 2);
}

// A note that arrives while a batch is being drained, written or settled must land in that flush
// or a later one. Losing a single note makes the final count fall short.
TEST(VerifiedUse, NotesMadeWhileFlushesRunAreAllWritten) {
    Account made;
    constexpr int writers = 8;
    constexpr int per_writer = 200;
    std::atomic<bool> done{false};
    std::thread flusher([&] {
        while (!done) made.iam->activity().flush_activity();
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < per_writer; ++i) {
                // The number differs for every call: writer 0 covers 0 to 199 and writer 7 covers
                // 1400 to 1599, so 1600 separate entries are due.
                made.iam->activity().record_verified_use(made.session_key, "sqs", "us-east-1",
                                              "A" + std::to_string(w * per_writer + i));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Set after the writers are joined, so that flushes keep overlapping with the writing until
    // the last note is made.
    done = true;
    flusher.join();
    // The flusher may have drained for the last time before the final notes came in; this flush
    // picks up what was left.
    made.iam->activity().flush_activity();
    EXPECT_EQ(made.notes_of(*made.stored.open())["usage"].size(),
              static_cast<std::size_t>(writers * per_writer));
}

}  // namespace
}  // namespace quoravin::services::iam::authentication::activity
