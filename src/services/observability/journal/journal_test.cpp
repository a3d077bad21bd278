#include "services/observability/journal/journal.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "test_support/captured_log.hpp"
#include "test_support/refusal.hpp"
#include "test_support/repeated_lines.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::observability::journal {
namespace {

namespace fs = std::filesystem;
using quoravin::test_support::TempDirectory;

constexpr std::uint64_t kLimit = 1'000'000;
const char* const kAccount = "123456789012";

Record record(std::string id, std::int64_t created = 1000,
              std::vector<DeliveryReceipt> receipts = {}, bool intent = false) {
    Record r;
    r.id = std::move(id);
    r.created_ms = created;
    r.kind = "audit";
    r.payload = nlohmann::json{{"eventID", r.id}};
    r.intent = intent;
    r.receipts = std::move(receipts);
    return r;
}

DeliveryReceipt receipt(std::string destination, bool delivered = false, bool dead = false) {
    DeliveryReceipt r;
    r.destination = std::move(destination);
    r.delivered = delivered;
    r.dead_letter = dead;
    return r;
}

std::string error_message(const std::function<void()>& action) {
    return test_support::outcome_line(action, {.form = "{message}", .passed = "(no error)"});
}

fs::path segment(const TempDirectory& dir, int number, const char* extension = ".journal") {
    char name[32];
    std::snprintf(name, sizeof name, "%020d", number);
    return dir / (std::string(name) + extension);
}

std::vector<std::string> ids(const Journal& journal) {
    std::vector<std::string> out;
    for (const auto& r : journal.reads().records())
        out.push_back(r->id + "@" + std::to_string(r->sequence));
    return out;
}

std::vector<std::string> segment_files(const TempDirectory& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.path().extension() == ".journal")
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Journal, FirstAppendCreatesTheFirstSegmentAndRecordsSurviveReopening) {
    TempDirectory dir;
    auto root = dir / "observability" / kAccount;
    {
        auto journal = Journal::open(root, kAccount, kLimit);
        struct stat info {};
        ASSERT_EQ(::stat(root.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700);
        EXPECT_TRUE(fs::exists(root / "owner.lock"));
        EXPECT_FALSE(fs::exists(root / "checkpoint.json"));
        EXPECT_EQ(journal->status(0)["bytes"], 0);
        journal->append(record("e1"));
        journal->append(record("e2", 1000, {receipt("cloudwatch")}));
        ASSERT_TRUE(fs::exists(root / "00000000000000000001.journal"));
        EXPECT_EQ(journal->status(0)["bytes"],
                  fs::file_size(root / "00000000000000000001.journal"));
        auto text = quoravin::test_support::read_file(root / "00000000000000000001.journal");
        EXPECT_NE(text.find(R"({"frame":"Header","schema":1,"account":"123456789012"})"),
                  std::string::npos);
        EXPECT_NE(
            text.find(
                R"({"frame":"Put","record":{"sequence":1,"id":"e1","created_ms":1000,)"
                R"("kind":"audit","payload":{"eventID":"e1"},"intent":false,"receipts":[]}})"),
            std::string::npos);
        EXPECT_EQ(error_message([&] { Journal::open(root, kAccount, kLimit); }),
                  "Audit journal already has an active owner");
    }
    auto journal = Journal::open(root, kAccount, kLimit);
    EXPECT_EQ(ids(*journal), (std::vector<std::string>{"e1@1", "e2@2"}));
    journal->append(record("e3"));
    EXPECT_EQ(ids(*journal).back(), "e3@3");
}

TEST(Journal, AppendsAreIdempotentAndIntentsAreReplacedInPlace) {
    auto journal = Journal::memory(kAccount, kLimit);
    journal->append(record("a"));
    auto bytes = journal->status(0)["bytes"].get<std::uint64_t>();
    journal->append(record("a", 5));
    EXPECT_EQ(journal->status(0)["bytes"], bytes);
    journal->append(record("b", 1000, {}, true));
    journal->append(record("c"));
    journal->append(record("b", 2000));
    EXPECT_EQ(ids(*journal), (std::vector<std::string>{"a@1", "b@2", "c@3"}));
    EXPECT_FALSE(journal->reads().records()[1]->intent);
    EXPECT_EQ(journal->reads().records()[1]->created_ms, 2000);
    EXPECT_EQ(journal->status(0)["incompleteIntents"], 0);
}

TEST(Journal, BoundsAndBudgets) {
    // A record's Put frame costs its body plus 8; measure one to set a tight limit.
    auto probe = Journal::memory(kAccount, kLimit);
    probe->append(record("x1", 1000, {}, true));
    const auto cost = probe->status(0)["bytes"].get<std::uint64_t>();

    auto journal = Journal::memory(kAccount, 2 * cost);
    journal->append(record("x1", 1000, {}, true));
    journal->append(record("x2", 1000, {}, true));  // exactly at the limit: admitted
    EXPECT_EQ(error_message([&] { journal->append(record("x3")); }),
              "Audit journal byte limit reached");
    try {
        journal->append(record("x3"));
    } catch (const AwsError& error) {
        EXPECT_EQ(error.code, "AuditCapacityExceeded");
        EXPECT_EQ(error.status, 503);
    }
    // Completing an intent has twice the budget.
    journal->append(record("x1", 1000));
    EXPECT_EQ(journal->status(0)["rejectedAdmissions"], 2);

    Record big = record("big");
    big.payload = std::string(kMaxFrameBody, 'a');
    auto roomy = Journal::memory(kAccount, 100'000'000);
    EXPECT_EQ(error_message([&] { roomy->append(big); }), "Audit frame exceeds bound");
    EXPECT_TRUE(roomy->reads().records().empty());
}

TEST(Journal, TornTailIsCutAndEarlierRecordsKept) {
    TempDirectory dir;
    Journal::open(dir.path(), kAccount, kLimit)->append(record("a"));
    Journal::open(dir.path(), kAccount, kLimit)->append(record("b"));
    auto path = segment(dir, 1);
    auto full = fs::file_size(path);
    fs::resize_file(path, full - 3);
    auto journal = Journal::open(dir.path(), kAccount, kLimit);
    EXPECT_EQ(ids(*journal), std::vector<std::string>{"a@1"});
    EXPECT_EQ(journal->status(0)["tailRepairs"], 1);
    EXPECT_LT(fs::file_size(path), full - 3);
    journal->append(record("c"));
    EXPECT_EQ(ids(*journal).back(), "c@2");
}

struct Damage {
    const char* name;
    std::function<void(const fs::path&)> apply;
    const char* message;
    bool quarantined;
};

void flip_last_byte(const fs::path& path) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(-2, std::ios::end);
    char c;
    file.get(c);
    file.seekp(-2, std::ios::end);
    file.put(static_cast<char>(c ^ 0x01));
}

TEST(Journal, DamageRefusesTheStart) {
    const Damage cases[] = {
        {"flipped byte in the last segment", flip_last_byte,
         "Audit journal corruption quarantined; operator recovery required", true},
        {"length field over the bound",
         [](const fs::path& path) {
             std::ofstream out(path, std::ios::binary | std::ios::app);
             const unsigned char frame[8] = {0x01, 0x00, 0x20, 0x00, 0, 0, 0, 0};  // 2097153
             out.write(reinterpret_cast<const char*>(frame), 8);
             out << std::string(2'097'153, ' ');
         },
         "Audit journal corruption quarantined; operator recovery required", true},
        {"header of another account",
         [](const fs::path& path) {
             auto text = quoravin::test_support::read_file(path);
             auto body = std::string(R"({"frame":"Header","schema":1,"account":"999999999999"})");
             auto at = text.find(R"({"frame":"Header")");
             ASSERT_NE(at, std::string::npos);
             text.replace(at, body.size(), body);
             // Keep the CRC honest so that only the account differs.
             auto crc = crc32_of(body);
             for (int i = 0; i < 4; ++i) text[4 + i] = static_cast<char>((crc >> (8 * i)) & 0xff);
             std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
         },
         "Audit schema or account mismatch", false},
        {"empty segment", [](const fs::path& path) { fs::resize_file(path, 0); },
         "Empty audit segment", false},
        {"partial header only", [](const fs::path& path) { fs::resize_file(path, 5); },
         "Empty audit segment", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory dir;
        Journal::open(dir.path(), kAccount, kLimit)->append(record("a"));
        c.apply(segment(dir, 1));
        EXPECT_EQ(error_message([&] { Journal::open(dir.path(), kAccount, kLimit); }), c.message);
        EXPECT_EQ(fs::exists(segment(dir, 1, ".quarantine")), c.quarantined);
        if (c.quarantined) {
            EXPECT_EQ(error_message([&] { Journal::open(dir.path(), kAccount, kLimit); }),
                      "Audit journal corruption requires operator recovery");
            fs::remove(segment(dir, 1, ".quarantine"));
            EXPECT_NO_THROW(Journal::open(dir.path(), kAccount, kLimit));
        }
    }
}

// A crash tears only the end of what was written: a frame whose length runs past the end while
// sound frames follow it had its length damaged, and cutting there would drop those frames.
TEST(Journal, ALengthRunningPastTheEndBeforeSoundFramesIsDamageNotATornTail) {
    TempDirectory dir;
    {
        auto journal = Journal::open(dir.path(), kAccount, kLimit);
        for (const char* id : {"a", "b", "c"}) journal->append(record(id));
    }
    const auto path = segment(dir, 1);
    std::string bytes = quoravin::test_support::read_file(path);
    std::vector<std::size_t> frames;
    for (std::size_t at = 0; at + kFrameOverhead <= bytes.size();
         at += kFrameOverhead + frame_field(bytes.data() + at)) {
        frames.push_back(at);
    }
    ASSERT_EQ(frames.size(), 4u);  // the header and the three records
    bytes[frames[2] + 1] ^= 0x20;  // b's length grows by 8 KiB, past the end of the segment
    ASSERT_GT(frame_field(bytes.data() + frames[2]), bytes.size());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    EXPECT_EQ(error_message([&] { Journal::open(dir.path(), kAccount, kLimit); }),
              "Audit journal corruption quarantined; operator recovery required");
    EXPECT_EQ(quoravin::test_support::read_file(segment(dir, 1, ".quarantine")), bytes);
}

// Where each frame of the last segment starts, the header first.
std::vector<std::size_t> frame_starts(const std::string& bytes) {
    std::vector<std::size_t> frames;
    for (std::size_t at = 0; at + kFrameOverhead <= bytes.size();
         at += kFrameOverhead + frame_field(bytes.data() + at)) {
        frames.push_back(at);
    }
    return frames;
}

// Posts write their frames concurrently: a process killed while one was writing leaves it
// unfinished (zeros where its bytes never came) with whole, answered frames after it. Near the
// end of the last segment that becomes a filler and the frames after it are kept; a tail of
// nothing but such frames is cut; the same far from the end is damage.
TEST(Journal, AFrameLeftUnfinishedByAPostBecomesAFillerAndTheFramesAfterItAreKept) {
    struct Case {
        const char* name;
        std::size_t padding;  // records of 2 KiB appended after the four
        std::function<void(std::string&, const std::vector<std::size_t>&)> damage;
        std::vector<std::string> expected;  // empty: quarantined
        const char* next = "e@5";           // the record appended after the repair
    };
    const auto zero = [](std::string& bytes, std::size_t from, std::size_t to) {
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                  bytes.begin() + static_cast<std::ptrdiff_t>(to), '\0');
    };
    const Case cases[] = {
        {"nothing of b written",
         0,
         [&](std::string& bytes, const std::vector<std::size_t>& at) { zero(bytes, at[2], at[3]); },
         {"a@1", "c@3", "d@4"}},
        {"b's second half not written",
         0,
         [&](std::string& bytes, const std::vector<std::size_t>& at) {
             zero(bytes, (at[2] + at[3]) / 2, at[3]);
         },
         {"a@1", "c@3", "d@4"}},
        {"b and d unfinished",
         0,
         [&](std::string& bytes, const std::vector<std::size_t>& at) {
             zero(bytes, at[2] + 4, at[3]);
             zero(bytes, at[4] + 20, bytes.size());
         },
         {"a@1", "c@3"},
         "e@4"},
        {"nothing after a written",
         0,
         [&](std::string& bytes, const std::vector<std::size_t>& at) {
             zero(bytes, at[2], bytes.size());
         },
         {"a@1"},
         "e@2"},
        {"b unfinished a megabyte and more from the end",
         600,
         [&](std::string& bytes, const std::vector<std::size_t>& at) { zero(bytes, at[2], at[3]); },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory dir;
        {
            auto journal = Journal::open(dir.path(), kAccount, 100'000'000);
            for (const char* id : {"a", "b", "c", "d"}) journal->append(record(id));
            for (std::size_t i = 0; i < c.padding; ++i) {
                auto r = record("p" + std::to_string(i));
                r.payload["padding"] = std::string(2048, 'x');
                journal->append(std::move(r));
            }
        }
        const auto path = segment(dir, 1);
        auto bytes = quoravin::test_support::read_file(path);
        const auto at = frame_starts(bytes);
        ASSERT_EQ(at.size(), 5 + c.padding);
        c.damage(bytes, at);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        if (c.expected.empty()) {
            EXPECT_EQ(error_message([&] { Journal::open(dir.path(), kAccount, 100'000'000); }),
                      "Audit journal corruption quarantined; operator recovery required");
            continue;
        }
        {
            auto journal = Journal::open(dir.path(), kAccount, 100'000'000);
            EXPECT_EQ(ids(*journal), c.expected);
            EXPECT_GE(journal->status(0)["tailRepairs"], 1);
            journal->append(record("e"));
        }
        // The repair is in the file: the next opening finds nothing to repair.
        auto journal = Journal::open(dir.path(), kAccount, 100'000'000);
        auto expected = c.expected;
        expected.push_back(c.next);
        EXPECT_EQ(ids(*journal), expected);
        EXPECT_EQ(journal->status(0)["tailRepairs"], 0);
    }
}

// A segment written by hand: the header, then one Put frame per record (with its sequence).
void write_segment(const fs::path& path, const std::vector<Record>& records) {
    std::string bytes = encode_frame(encode_frame_body(HeaderFrame{1, kAccount}));
    for (const auto& r : records)
        bytes += encode_frame(encode_frame_body(PutFrame{std::make_shared<Record>(r)}));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

Record numbered(std::string id, std::uint64_t sequence, bool intent = false) {
    auto r = record(std::move(id), 1000, {}, intent);
    r.sequence = sequence;
    return r;
}

// A roll does not wait for the flush of the segment it leaves: after a crash the segments before
// the last may end in a partial frame. Each is cut when the segments after it hold only frames
// written after it (new records, or the completion of an intent replayed before); any other
// partial frame outside the last segment moves that segment aside.
TEST(Journal, APartialFrameBeforeTheLastSegmentIsCutOnlyWhenEverythingAfterItCameLater) {
    struct Case {
        const char* name;
        std::vector<std::vector<Record>> segments;  // the first is torn in its last frame
        std::vector<std::string> expected;          // empty: the first segment is quarantined
        int torn_too = 0;                           // another segment torn in its last frame
    };
    const Case cases[] = {
        {"new records after the tear",
         {{numbered("a", 1), numbered("b", 2)}, {numbered("c", 3), numbered("d", 4)}},
         {"a@1", "c@3", "d@4"}},
        {"an intent completed after the tear",
         {{numbered("i", 1, true), numbered("a", 2), numbered("b", 3)},
          {numbered("i", 1), numbered("c", 4)}},
         {"i@1", "a@2", "c@4"}},
        {"a replayed record moved forward after the tear",
         {{numbered("a", 1), numbered("b", 2)}, {numbered("a", 1), numbered("c", 3)}},
         {"a@1", "c@3"}},
        {"a sequence below the tear",
         {{numbered("a", 1), numbered("b", 2), numbered("x", 3)}, {numbered("c", 2)}},
         {}},
        {"two segments after the tear",
         {{numbered("a", 1), numbered("b", 2)}, {numbered("c", 3)}, {numbered("d", 4)}},
         {"a@1", "c@3", "d@4"}},
        {"tears in two segments",
         {{numbered("a", 1), numbered("b", 2)},
          {numbered("c", 3), numbered("e", 4)},
          {numbered("f", 5)}},
         {"a@1", "c@3", "f@5"},
         2},
        {"a sequence below the second tear",
         {{numbered("a", 1), numbered("b", 2)},
          {numbered("c", 3), numbered("e", 4)},
          {numbered("g", 3)}},
         {},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory dir;
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            write_segment(segment(dir, static_cast<int>(i + 1)), c.segments[i]);
        }
        const auto torn = segment(dir, 1);
        fs::resize_file(torn, fs::file_size(torn) - 3);
        if (c.torn_too)
            fs::resize_file(segment(dir, c.torn_too), fs::file_size(segment(dir, c.torn_too)) - 3);
        // Unrelated names play no part.
        std::ofstream(dir / "notes.txt") << "x";
        std::ofstream(dir / "abc.journal") << "x";
        std::ofstream(dir / "7.quarantined") << "x";
        if (c.expected.empty()) {
            EXPECT_EQ(error_message([&] { Journal::open(dir.path(), kAccount, kLimit); }),
                      "Audit journal corruption quarantined; operator recovery required");
            EXPECT_TRUE(fs::exists(segment(dir, c.torn_too ? c.torn_too : 1, ".quarantine")));
            continue;
        }
        const auto torn_size = fs::file_size(torn);
        {
            auto journal = Journal::open(dir.path(), kAccount, kLimit);
            EXPECT_EQ(ids(*journal), c.expected);
            EXPECT_EQ(journal->status(0)["tailRepairs"], c.torn_too ? 2 : 1);
            EXPECT_LT(fs::file_size(torn), torn_size);
            journal->append(record("next"));
        }
        auto expected = c.expected;
        expected.push_back("next@" + std::to_string(c.segments.back().back().sequence + 1));
        auto journal = Journal::open(dir.path(), kAccount, kLimit);
        EXPECT_EQ(ids(*journal), expected);
        EXPECT_EQ(journal->status(0)["tailRepairs"], 0);
    }
}

TEST(Journal, SymlinksAreRefused) {
    TempDirectory dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    EXPECT_EQ(error_message([&] { Journal::open(dir / "link" / "j", kAccount, kLimit); }),
              "Symlinked audit storage is forbidden");
    fs::create_directory(dir / "j");
    fs::create_symlink(dir / "elsewhere.lock", dir / "j" / "owner.lock");
    EXPECT_EQ(error_message([&] { Journal::open(dir / "j", kAccount, kLimit); }),
              "Symlinked audit storage is forbidden");
}

TEST(Journal, StatusCountsReceiptsAndAges) {
    auto journal = Journal::memory(kAccount, kLimit);
    auto status = journal->status(5000);
    for (const auto& [name, value] : status.items()) EXPECT_EQ(value, 0) << name;
    auto failed = receipt("cloudwatch", true);
    failed.last_error = "Throttled";
    journal->append(
        record("old", 1000, {receipt("cloudwatch"), receipt("eventbridge", false, true)}));
    journal->append(record("future", 9000, {receipt("cloudwatch")}));
    journal->append(record("done", 1000, {failed}));
    journal->append(record("intent", 1000, {}, true));
    status = journal->status(5000);
    EXPECT_EQ(status["backlog"], 2);
    EXPECT_EQ(status["deadLetters"], 1);
    EXPECT_EQ(status["deliveryFailures"], 1);
    EXPECT_EQ(status["incompleteIntents"], 1);
    EXPECT_EQ(status["oldestPendingAgeMs"], 4000);
}

TEST(Journal, ReceiptsReplaceOneDestinationAndRedriveResetsDeadLetters) {
    TempDirectory dir;
    {
        auto journal = Journal::open(dir.path(), kAccount, kLimit);
        journal->append(record("e", 1000, {receipt("cloudwatch"), receipt("eventbridge")}));
        journal->receipt("e", receipt("cloudwatch", true));
        auto dead = receipt("eventbridge", false, true);
        dead.attempts = 5;
        dead.last_error = "Boom";
        journal->receipt("e", dead);
        journal->receipt("nobody", receipt("cloudwatch", true));  // written, ignored
        journal->receipt("e", receipt("sqs", true));              // unknown destination
        EXPECT_EQ(journal->reads().records()[0]->receipts.size(), 2u);
        EXPECT_EQ(error_message([&] { journal->redrive("missing"); }), "Unknown audit event");
    }
    auto journal = Journal::open(dir.path(), kAccount, kLimit);
    auto receipts = journal->reads().records()[0]->receipts;
    EXPECT_TRUE(receipts[0].delivered);
    EXPECT_TRUE(receipts[1].dead_letter);
    journal->redrive("e");
    receipts = journal->reads().records()[0]->receipts;
    EXPECT_TRUE(receipts[0].delivered);
    EXPECT_EQ(receipts[1].attempts, 0u);
    EXPECT_FALSE(receipts[1].dead_letter);
    EXPECT_EQ(receipts[1].last_error, "Boom");
    EXPECT_EQ(receipts[1].redriven_at_ms, 0);
}

// The delivery loop settles a batch's receipts in one call, more than the writer's queue takes
// at once, while requests go on appending.
TEST(Journal, ReceiptsOfABatchAreEachRecordedBesideAppendsAndSurviveReopening) {
    TempDirectory dir;
    constexpr int kRecords = 1500;
    const auto name = [](int i) { return "r" + std::to_string(i); };
    {
        auto journal = Journal::open(dir.path(), kAccount, 50'000'000);
        for (int i = 0; i < kRecords; ++i) {
            journal->append(record(name(i), 1000, {receipt("cloudwatch")}));
        }
        journal->flush();
        ASSERT_EQ(journal->reads().due_stored().size(), std::size_t{kRecords});
        std::vector<std::pair<std::string, DeliveryReceipt>> settled;
        for (int i = 0; i < kRecords; ++i) {
            settled.emplace_back(name(i), receipt("cloudwatch", true));
        }
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([&, t] {
                for (int n = 0; n < 300; ++n) {
                    journal->append(
                        record("a" + std::to_string(t) + "-" + std::to_string(n), 2000));
                }
            });
        }
        const auto errors = journal->receipts(std::move(settled));
        for (auto& writer : writers) writer.join();
        ASSERT_EQ(errors.size(), std::size_t{kRecords});
        for (const auto& error : errors) EXPECT_FALSE(error) << error->message;
        journal->flush();
        EXPECT_TRUE(journal->reads().due_stored().empty());
        EXPECT_EQ(journal->status(3000)["backlog"], 0);
    }
    auto journal = Journal::open(dir.path(), kAccount, 50'000'000);
    const auto records = journal->reads().records();
    EXPECT_EQ(records.size(), std::size_t{kRecords + 4 * 300});
    for (const auto& r : records) {
        if (r->id[0] == 'r') {
            EXPECT_TRUE(r->receipts.at(0).delivered) << r->id;
        }
    }
    EXPECT_TRUE(journal->reads().due_stored().empty());
}

TEST(Journal, CompactionDropsDeliveredOldRecordsAndStartsANewGeneration) {
    TempDirectory dir;
    {
        auto journal = Journal::open(dir.path(), kAccount, kLimit);
        journal->append(record("delivered-old", 999, {receipt("cloudwatch", true)}));
        journal->append(record("no-receipts-old", 999));
        journal->append(record("at-cutoff", 1000));
        journal->append(record("dead-old", 999, {receipt("cloudwatch", false, true)}));
        journal->append(record("intent-old", 999, {}, true));
        journal->compact(1000);
        EXPECT_EQ(ids(*journal),
                  (std::vector<std::string>{"at-cutoff@3", "dead-old@4", "intent-old@5"}));
        EXPECT_FALSE(fs::exists(segment(dir, 1)));
        ASSERT_TRUE(fs::exists(segment(dir, 2)));
        EXPECT_EQ(journal->status(0)["bytes"], fs::file_size(segment(dir, 2)));
        auto checkpoint = quoravin::test_support::read_file(dir / "checkpoint.json");
        EXPECT_NE(checkpoint.find(R"("state":{"activeSegment":2,"nextSequence":6})"),
                  std::string::npos)
            << checkpoint;
        journal->append(record("after"));
        // Nothing to drop and far below half the limit: no rewrite.
        journal->compact(1000);
        EXPECT_TRUE(fs::exists(segment(dir, 2)));
        journal->redrive("dead-old");
    }
    auto journal = Journal::open(dir.path(), kAccount, kLimit);
    EXPECT_EQ(ids(*journal),
              (std::vector<std::string>{"at-cutoff@3", "dead-old@4", "intent-old@5", "after@6"}));
    // Everything dropped: numbering still continues above the dropped records.
    journal->append(record("at-cutoff", 1000));
    journal->compact(INT64_MAX);
    journal->append(record("z", 5000));
    EXPECT_EQ(ids(*journal).back(), "z@7");
}

// Retention finds old history by creation time, whatever its sequence and however the record
// became history (delivered, an intent completed); with nothing old enough it rewrites nothing.
TEST(Journal, RetentionFindsOldHistoryByCreationTime) {
    TempDirectory dir;
    auto journal = Journal::open(dir.path(), kAccount, kLimit);
    const auto segments = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().extension() == ".journal") names.insert(entry.path().filename());
        }
        return names;
    };
    struct Step {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> kept;
        bool rewritten;
    };
    const Step steps[] = {
        {"created before an older sequence",
         [&] {
             journal->append(record("new", 5000));
             journal->append(record("early", 10));
         },
         {"new@1"},
         true},
        {"owed: kept, nothing rewritten",
         [&] { journal->append(record("owed", 10, {receipt("cloudwatch")})); },
         {"new@1", "owed@3"},
         false},
        {"delivered: now history",
         [&] { journal->receipt("owed", receipt("cloudwatch", true)); },
         {"new@1"},
         true},
        {"an intent completed with an old time",
         [&] {
             journal->append(record("done", 5000, {}, true));
             journal->append(record("done", 10));
         },
         {"new@1"},
         true},
        {"nothing old",
         [&] { journal->append(record("later", 2000)); },
         {"new@1", "later@5"},
         false},
    };
    for (const auto& step : steps) {
        step.change();
        const auto before = segments();
        journal->compact(1000);
        EXPECT_EQ(ids(*journal), step.kept) << step.name;
        EXPECT_EQ(segments() != before, step.rewritten) << step.name;
    }
}

TEST(Journal, CheckpointGenerationsChooseTheSegmentsRead) {
    TempDirectory dir;
    {
        auto journal = Journal::open(dir.path(), kAccount, kLimit);
        journal->append(record("a", 1, {receipt("cloudwatch", true)}));
        journal->compact(INT64_MAX);  // segment 2 becomes the generation's first
        journal->append(record("b"));
    }
    fs::copy_file(segment(dir, 2), segment(dir, 1), fs::copy_options::overwrite_existing);
    auto journal =
        Journal::open(dir.path(), kAccount, kLimit);  // segment 1 is below the checkpoint
    EXPECT_EQ(ids(*journal), std::vector<std::string>{"b@2"});
    journal.reset();
    fs::rename(segment(dir, 2), segment(dir, 4));
    EXPECT_EQ(error_message([&] { Journal::open(dir.path(), kAccount, kLimit); }),
              "Missing audit checkpoint segment");
}

TEST(Journal, EveryFlippedByteOfTheCheckpointRefusesTheOpeningOrChangesNothing) {
    TempDirectory dir;
    {
        auto journal = Journal::open(dir.path(), kAccount, kLimit);
        journal->append(record("a", 1, {receipt("cloudwatch", true)}));
        fs::copy_file(segment(dir, 1), dir.path() / "old");
        journal->compact(INT64_MAX);  // segment 2 becomes the generation's first
        journal->append(record("b"));
    }
    // A segment below the checkpoint that was not removed yet: only the checkpoint says it is
    // not read.
    fs::rename(dir.path() / "old", segment(dir, 1));
    const auto path = dir.path() / "checkpoint.json";
    const auto kept = quoravin::test_support::read_file(path);
    ASSERT_FALSE(kept.empty());
    for (std::size_t at = 0; at < kept.size(); ++at) {
        SCOPED_TRACE(at);
        auto damaged = kept;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << damaged;
        }
        try {
            auto journal = Journal::open(dir.path(), kAccount, kLimit);
            EXPECT_EQ(ids(*journal), std::vector<std::string>{"b@2"});  // only a space changed
        } catch (const AwsError& error) {
            // What the file's own check says of it ("Catalog is corrupt", "Catalog has no
            // state" …), naming it.
            const std::string said = error.what();
            EXPECT_TRUE(said.starts_with("InternalFailure: Catalog ") &&
                        said.ends_with(": checkpoint.json"))
                << said;
        }
        EXPECT_EQ(quoravin::test_support::read_file(path), damaged);  // left for the operator
    }
}

TEST(Journal, MemoryCompactionRecomputesBytes) {
    auto journal = Journal::memory(kAccount, 10'000);
    journal->append(record("a", 1, {receipt("cloudwatch", true)}));
    journal->append(record("b", 1, {receipt("cloudwatch")}));
    journal->receipt("b", receipt("cloudwatch", false, false));
    journal->compact(100);
    ASSERT_EQ(journal->reads().records().size(), 1u);
    std::string text;
    append_record_json(text, *journal->reads().records().at(0));
    EXPECT_EQ(journal->status(0)["bytes"], text.size() + 8);
}

TEST(Journal, ConcurrentAppendsShareFlushesAndAllSurvive) {
    TempDirectory dir;
    constexpr int kThreads = 8, kEach = 50;
    {
        auto journal = Journal::open(dir.path(), kAccount, 100'000'000);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    journal->append(record(std::to_string(t) + "-" + std::to_string(i)));
                    if (i % 10 == 0)
                        journal->append(record(std::to_string(t) + "-0"));  // idempotent
                }
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(journal->reads().records().size(), std::size_t(kThreads * kEach));
    }
    auto journal = Journal::open(dir.path(), kAccount, 100'000'000);
    auto records = journal->reads().records();
    ASSERT_EQ(records.size(), std::size_t(kThreads * kEach));
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i]->sequence, i + 1);
}

// Runs `work` on a journal in `dir` in a child process, which reports to the parent through the
// descriptor it is given; answers the child and the parent's end of the pipe.
std::pair<pid_t, int> journal_child(const TempDirectory& dir,
                                    const std::function<void(Journal&, int reports)>& work,
                                    std::uint64_t limit = 100'000'000) {
    int reports[2];
    if (::pipe(reports) != 0) return {-1, -1};
    pid_t child = ::fork();
    if (child == 0) {
        ::close(reports[0]);
        // The child never returns into the test runner, whatever happens to it.
        try {
            work(*Journal::open(dir.path(), kAccount, limit), reports[1]);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    ::close(reports[1]);
    return {child, reports[0]};
}

void kill_child(std::pair<pid_t, int> child) {
    ::kill(child.first, SIGKILL);
    ::waitpid(child.first, nullptr, 0);
    ::close(child.second);
}

TEST(Journal, AcknowledgedAppendsSurviveSigkill) {
    TempDirectory dir;
    const auto child = journal_child(dir, [](Journal& journal, int acks) {
        for (int i = 0;; ++i) {
            journal.append(record("r" + std::to_string(i)));
            if (::write(acks, &i, sizeof i) != sizeof i) ::_exit(1);
        }
    });
    ASSERT_GT(child.first, 0);
    int last = -1;
    for (int got = 0; got < 200 && ::read(child.second, &last, sizeof last) == sizeof last; ++got) {
    }
    kill_child(child);
    ASSERT_GE(last, 0);
    auto journal = Journal::open(dir.path(), kAccount, 100'000'000);
    auto records = journal->reads().records();
    ASSERT_GE(records.size(), std::size_t(last + 1));
    for (int i = 0; i <= last; ++i) EXPECT_EQ(records[i]->id, "r" + std::to_string(i));
    journal->append(record("next"));
    EXPECT_EQ(journal->reads().records().back()->sequence, records.size() + 1);
}

// 64 writers, killed at a random point in each of several rounds, each round reopening what the
// last one left: every record (and receipt) a writer was answered for is there after the kill,
// the journal opens clean, and sequences stay unique and grow. Writers post, append and record a
// delivery, as the server's callers do; records are large enough that rounds cross segment rolls.
TEST(Journal, AnsweredRecordsOfManyWritersSurviveSigkillAtRandomPoints) {
    TempDirectory dir;
    constexpr int kWriters = 64, kRounds = 4;
    std::random_device entropy;
    const auto seed = entropy();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // What a writer was answered for: its number, its record's number and whether the answer was
    // for the record's delivery receipt.
    struct Answer {
        std::int32_t writer, index, receipt;
    };
    std::set<std::string> answered, delivered;
    std::uint64_t newest = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto id = [round](int writer, int index) {
            return std::to_string(round) + "-" + std::to_string(writer) + "-" +
                   std::to_string(index);
        };
        const auto child = journal_child(dir, [&](Journal& journal, int answers) {
            std::vector<std::thread> writers;
            for (int w = 0; w < kWriters; ++w) {
                writers.emplace_back([&, w] {
                    for (int i = 0;; ++i) {
                        auto r = record(id(w, i), 1000, {receipt("cloudwatch")});
                        r.payload["padding"] = std::string(1024 + 64 * (i % 16), 'x');
                        const bool receipted = i % 4 == 0;
                        if (w % 2 == 0) {
                            auto text = payload_text(r.payload);
                            journal.post(std::move(r), std::move(text), std::nullopt);
                        } else {
                            journal.append(std::move(r));
                        }
                        Answer answer{w, i, 0};
                        if (::write(answers, &answer, sizeof answer) != sizeof answer) ::_exit(1);
                        if (!receipted) continue;
                        journal.receipt(id(w, i), receipt("cloudwatch", true));
                        answer.receipt = 1;
                        if (::write(answers, &answer, sizeof answer) != sizeof answer) ::_exit(1);
                    }
                });
            }
            for (auto& writer : writers) writer.join();
        });
        ASSERT_GT(child.first, 0);
        const auto kill_after = std::uniform_int_distribution<int>(64, 6000)(random);
        const auto take = [&](const Answer& answer) {
            (answer.receipt ? delivered : answered).insert(id(answer.writer, answer.index));
        };
        Answer answer{};
        for (int got = 0; got < kill_after; ++got) {
            pollfd ready{child.second, POLLIN, 0};
            ASSERT_EQ(::poll(&ready, 1, 30'000), 1);
            ASSERT_EQ(::read(child.second, &answer, sizeof answer), ssize_t(sizeof answer));
            take(answer);
        }
        ::kill(child.first, SIGKILL);
        ::waitpid(child.first, nullptr, 0);
        // Answers given before the kill may still be in the pipe.
        while (::read(child.second, &answer, sizeof answer) == ssize_t(sizeof answer)) take(answer);
        ::close(child.second);

        // Open refuses any damage but a torn tail, which it cuts.
        auto journal = Journal::open(dir.path(), kAccount, 100'000'000);
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            EXPECT_NE(entry.path().extension(), ".quarantine") << entry.path();
        }
        std::set<std::string> found, found_delivered, ids_seen;
        std::uint64_t previous = 0;
        for (const auto& r : journal->reads().records()) {
            EXPECT_GT(r->sequence, previous);
            previous = r->sequence;
            EXPECT_TRUE(ids_seen.insert(r->id).second) << r->id;
            found.insert(r->id);
            if (!r->receipts.empty() && r->receipts.front().delivered)
                found_delivered.insert(r->id);
        }
        for (const auto& name : answered) EXPECT_TRUE(found.contains(name)) << name;
        for (const auto& name : delivered) EXPECT_TRUE(found_delivered.contains(name)) << name;
        // Sequences are never given twice, across the kills.
        EXPECT_GE(previous, newest);
        newest = previous;
        journal->append(record("after-" + std::to_string(round)));
        EXPECT_GT(journal->reads().records().back()->sequence, newest);
        EXPECT_EQ(journal->reads().records().back()->id, "after-" + std::to_string(round));
        answered.insert("after-" + std::to_string(round));
        newest = journal->reads().records().back()->sequence;
    }
}

// A sink falling behind makes the journal rewrite itself again and again into segments of the
// roll size while receipts change the records it copies: a crash at any point of that (between
// the new segments' names and the checkpoint among them) keeps every answered record and
// receipt.
TEST(Journal, AnsweredRecordsAndReceiptsSurviveSigkillDuringRewrites) {
    constexpr std::uint64_t limit = 24 * 1024 * 1024;
    constexpr int kOwed = 1300;  // about 21 MiB owed: inside the limit, never evicted
    std::random_device entropy;
    const auto seed = entropy();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDirectory dir;
        // An answer: a record's number, and whether it was for its receipt.
        struct Answer {
            std::int32_t index, receipt;
        };
        const auto child = journal_child(
            dir,
            [&](Journal& journal, int answers) {
                const std::string padding(16 * 1024, 'x');
                for (int i = 0;; ++i) {
                    if (i == kOwed + 100) ::pause();  // every answer given: wait for the kill
                    if (i < kOwed) {
                        auto r = record("o" + std::to_string(i), 1000,
                                        {receipt("cloudwatch"), receipt("eventbridge")});
                        r.payload["padding"] = padding;
                        journal.append(std::move(r));
                        Answer answer{i, 0};
                        if (::write(answers, &answer, sizeof answer) != sizeof answer) ::_exit(1);
                    }
                    auto h = record("h" + std::to_string(i), 1000, {receipt("cloudwatch", true)});
                    h.payload["padding"] = padding;
                    journal.append(std::move(h));
                    // A receipt for a record some way back, which a rewrite may be copying.
                    if (i >= 100 && i % 3 == 0 && i - 100 < kOwed) {
                        journal.receipt("o" + std::to_string(i - 100), receipt("cloudwatch", true));
                        Answer answer{i - 100, 1};
                        if (::write(answers, &answer, sizeof answer) != sizeof answer) ::_exit(1);
                    }
                    if (i % 25 == 24) journal.await_reclaim();
                }
            },
            limit);
        ASSERT_GT(child.first, 0);
        std::set<int> answered, delivered;
        // From the first rewrites (some 1,200 answers in) to the last of the 1,733 answers.
        const auto kill_after = std::uniform_int_distribution<int>(1200, 1733)(random);
        Answer answer{};
        for (int got = 0; got < kill_after; ++got) {
            pollfd ready{child.second, POLLIN, 0};
            ASSERT_EQ(::poll(&ready, 1, 60'000), 1);
            ASSERT_EQ(::read(child.second, &answer, sizeof answer), ssize_t(sizeof answer));
            (answer.receipt ? delivered : answered).insert(answer.index);
        }
        kill_child(child);
        auto journal = Journal::open(dir.path(), kAccount, limit);
        std::set<int> found, found_delivered;
        for (const auto& r : journal->reads().records()) {
            if (r->id.front() != 'o') continue;
            const int index = std::stoi(r->id.substr(1));
            found.insert(index);
            if (r->receipts.at(0).delivered) found_delivered.insert(index);
            EXPECT_FALSE(r->receipts.at(1).delivered) << r->id;
        }
        for (int index : answered) EXPECT_TRUE(found.contains(index)) << "o" << index;
        for (int index : delivered) EXPECT_TRUE(found_delivered.contains(index)) << "o" << index;
    }
}

// Past the limit the records of changes are moved out of the oldest segments while reads evict
// each other: a crash at any point of that keeps every acknowledged record of a change, and the
// next record is numbered after all of them.
TEST(Journal, AcknowledgedChangesSurviveSigkillWhileTheyAreMovedForward) {
    TempDirectory dir;
    constexpr std::uint64_t limit = 16 * 1024 * 1024;
    const auto change = [](int i) { return i % 12 == 0; };
    const auto child = journal_child(
        dir,
        [&](Journal& journal, int acks) {
            for (int i = 0;; ++i) {
                auto r = record("r" + std::to_string(i));
                r.payload["padding"] = std::string(16 * 1024, 'x');
                if (change(i)) {
                    r.payload["eventName"] = "Put";
                    r.payload["readOnly"] = false;
                    r.payload["quoravin"] = {{"outcome", "success"}};
                }
                journal.append(std::move(r));
                if (::write(acks, &i, sizeof i) != sizeof i) ::_exit(1);
                // Inside the disk bound however slow the machine's flushes are.
                if (i % 50 == 49) journal.await_reclaim();
            }
        },
        limit);
    ASSERT_GT(child.first, 0);
    // About five times the limit: well past the first moves, within the changes' half.
    int last = -1;
    for (int got = 0; got < 5000 && ::read(child.second, &last, sizeof last) == sizeof last;
         ++got) {
    }
    kill_child(child);
    ASSERT_GE(last, 4000);
    auto journal = Journal::open(dir.path(), kAccount, limit);
    std::set<std::string> found;
    std::uint64_t newest = 0;
    for (const auto& r : journal->reads().records()) {
        found.insert(r->id);
        newest = std::max(newest, r->sequence);
    }
    for (int i = 0; i <= last; i += 12) EXPECT_TRUE(found.contains("r" + std::to_string(i))) << i;
    EXPECT_NE(segment_files(dir).front(), "00000000000000000001.journal");
    journal->append(record("next"));
    EXPECT_GT(journal->reads().records().back()->sequence, newest);
    EXPECT_EQ(journal->reads().records().back()->id, "next");
}

}  // namespace
}  // namespace quoravin::services::observability::journal

namespace quoravin::services::observability::journal {
namespace {

// A file layer that fails or holds calls on demand, and keeps what it saw: per descriptor, the
// bytes written and the bytes written before the last successful flush.
class TestFiles final : public FileLayer {
  public:
    std::mutex mutex;
    std::condition_variable changed;
    bool fail_writes = false;
    bool fail_syncs = false;
    int failed_writes_left = 0;  // the next writes at a place that fail
    // Calls whose log entry contains this wait until `held` is cleared; `waiting` counts them.
    std::string hold_pattern;
    bool held = false;
    int waiting = 0;
    std::map<int, std::uint64_t> written, durable;
    std::vector<std::string> log;  // "write <name>" / "sync <name>", in call order
    std::set<ino_t> synced;        // the files a flush has finished on

    static std::string name(int fd) {
        char target[512] = {};
        auto n =
            ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        return n > 0 ? fs::path(std::string(target, n)).filename().string() : "?";
    }

    void hold_if_matching(std::unique_lock<std::mutex>& lock, const std::string& entry) {
        if (!held || hold_pattern.empty() || entry.find(hold_pattern) == std::string::npos) return;
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [&] { return !held; });
        --waiting;
    }

    bool write(int fd, std::string_view bytes) override {
        auto file = name(fd);
        std::unique_lock lock(mutex);
        hold_if_matching(lock, "write " + file);
        log.push_back("write " + file);
        if (fail_writes) {
            (void)FileLayer::system()->write(fd, bytes.substr(0, bytes.size() / 2));
            return false;
        }
        written[fd] += bytes.size();
        return FileLayer::system()->write(fd, bytes);
    }

    bool write_at(int fd, std::string_view bytes, std::uint64_t offset) override {
        auto file = name(fd);
        std::unique_lock lock(mutex);
        hold_if_matching(lock, "write " + file);
        log.push_back("write " + file + " at " + std::to_string(offset));
        if (fail_writes || (failed_writes_left > 0 && failed_writes_left-- > 0)) {
            (void)FileLayer::system()->write_at(fd, bytes.substr(0, bytes.size() / 2), offset);
            return false;
        }
        written[fd] += bytes.size();
        return FileLayer::system()->write_at(fd, bytes, offset);
    }

    bool sync(int fd) override {
        auto file = name(fd);
        std::unique_lock lock(mutex);
        hold_if_matching(lock, "sync " + file);
        log.push_back("sync " + file);
        if (fail_syncs) return false;
        durable[fd] = written[fd];
        const bool done = FileLayer::system()->sync(fd);
        struct stat file_status {};
        if (done && ::fstat(fd, &file_status) == 0) synced.insert(file_status.st_ino);
        return done;
    }

    bool has_synced(ino_t inode) {
        std::lock_guard lock(mutex);
        return synced.contains(inode);
    }

    void await_waiting(int count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return waiting >= count; });
    }
    void release() {
        std::lock_guard lock(mutex);
        held = false;
        changed.notify_all();
    }
    void set(bool TestFiles::*flag, bool value) {
        std::lock_guard lock(mutex);
        this->*flag = value;
    }

    // The journal's own threads look at the pattern too.
    void hold_matching(std::string pattern) {
        std::lock_guard lock(mutex);
        hold_pattern = std::move(pattern);
    }
};

TEST(JournalDurability, AFailedWriteFailsEveryAppendItCoveredAndTheJournalReopens) {
    TempDirectory dir;
    auto files = std::make_shared<TestFiles>();
    {
        auto journal = Journal::open(dir.path(), kAccount, kLimit, files);
        journal->append(record("kept"));
        files->set(&TestFiles::fail_writes, true);
        std::vector<std::string> outcomes(4);
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&, i] {
                outcomes[i] =
                    error_message([&] { journal->append(record("lost" + std::to_string(i))); });
            });
        }
        for (auto& thread : threads) thread.join();
        for (const auto& outcome : outcomes) EXPECT_EQ(outcome, "Audit journal storage failure");
        EXPECT_EQ(journal->status(0)["diskFailures"], 4);
        EXPECT_EQ(ids(*journal), std::vector<std::string>{"kept@1"});
        files->set(&TestFiles::fail_writes, false);
        journal->append(record("after"));
    }
    auto journal = Journal::open(dir.path(), kAccount, kLimit);
    EXPECT_EQ(ids(*journal), (std::vector<std::string>{"kept@1", "after@2"}));
    EXPECT_EQ(journal->status(0)["tailRepairs"], 0);
}

// Posts write their own frames at a place they reserve. One whose write failed becomes a
// filler, and the posts after it (answered) stay; when the filler cannot be written either, the
// segment is cut before it (with any post after it, as a failed flush takes back what it
// covered) and the next write goes there.
TEST(JournalDurability, APostWhoseWriteFailedLosesOnlyItselfWhileTheDiskTakesAFiller) {
    const auto post = [](Journal& journal, const std::string& id) {
        auto r = record(id);
        auto text = payload_text(r.payload);
        journal.post(std::move(r), std::move(text), std::nullopt);
    };
    const auto positioned_writes = [](TestFiles& files) {
        std::lock_guard lock(files.mutex);
        return std::count_if(files.log.begin(), files.log.end(), [](const std::string& entry) {
            return entry.find(" at ") != std::string::npos;
        });
    };
    for (const bool filler_fails : {false, true}) {
        SCOPED_TRACE(filler_fails ? "the filler fails too" : "the filler is written");
        TempDirectory dir;
        auto files = std::make_shared<TestFiles>();
        std::vector<std::string> expected;
        {
            auto journal = Journal::open(dir.path(), kAccount, kLimit, files);
            post(*journal, "a");  // the first write lets posts write their own frames
            const auto before = positioned_writes(*files);
            if (filler_fails) {
                files->set(&TestFiles::fail_writes, true);
                post(*journal, "b");
                journal->flush();  // takes b in, and its filler fails
                files->set(&TestFiles::fail_writes, false);
                post(*journal, "c");
                expected = {"a@1", "c@2"};
            } else {
                {
                    std::lock_guard lock(files->mutex);
                    files->failed_writes_left = 1;
                }
                post(*journal, "b");
                post(*journal, "c");
                EXPECT_GE(positioned_writes(*files), before + 2);  // each wrote its own frame
                expected = {"a@1", "c@3"};
            }
            journal->flush();
            EXPECT_EQ(ids(*journal), expected);
            EXPECT_EQ(journal->status(0)["diskFailures"], 1);
            post(*journal, "d");
            journal->flush();
            expected.push_back(filler_fails ? "d@3" : "d@4");
            EXPECT_EQ(ids(*journal), expected);
        }
        auto journal = Journal::open(dir.path(), kAccount, kLimit);
        EXPECT_EQ(ids(*journal), expected);
        EXPECT_EQ(journal->status(0)["tailRepairs"], 0);
    }
}

// A post that finds another's write under way writes its own frame and returns before it. A
// process killed then leaves a hole where the frame under way was to go, with the answered frame
// after it: the opening keeps that one and turns the hole into a filler.
TEST(JournalDurability, APostWritesItsOwnFrameWhileAnotherWriteIsUnderWay) {
    const auto post = [](Journal& journal, const std::string& id) {
        auto r = record(id);
        auto text = payload_text(r.payload);
        journal.post(std::move(r), std::move(text), std::nullopt);
    };
    TempDirectory dir, killed;
    auto files = std::make_shared<TestFiles>();
    {
        auto journal = Journal::open(dir.path(), kAccount, kLimit, files);
        post(*journal, "first");  // the first write lets posts write their own frames
        files->hold_matching("write 00000000000000000001.journal");
        files->set(&TestFiles::held, true);
        std::atomic<bool> held_returned{false};
        std::thread held([&] {
            post(*journal, "held");
            held_returned.store(true);
        });
        files->await_waiting(1);
        files->hold_matching("(none)");
        auto own = std::async(std::launch::async, [&] { post(*journal, "own"); });
        const bool returned = own.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(returned);
        EXPECT_FALSE(held_returned.load());
        // What a process killed now leaves.
        fs::copy(dir.path(), killed.path(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        files->release();
        own.wait();
        held.join();
        journal->flush();
        EXPECT_EQ(ids(*journal), (std::vector<std::string>{"first@1", "held@2", "own@3"}));
    }
    auto reopened = Journal::open(dir.path(), kAccount, kLimit);
    EXPECT_EQ(ids(*reopened), (std::vector<std::string>{"first@1", "held@2", "own@3"}));
    EXPECT_EQ(reopened->status(0)["tailRepairs"], 0);
    auto recovered = Journal::open(killed.path(), kAccount, kLimit);
    EXPECT_EQ(ids(*recovered), (std::vector<std::string>{"first@1", "own@3"}));
    EXPECT_EQ(recovered->status(0)["tailRepairs"], 1);
}

// Receipts written by their caller learn that their write failed: the caller is refused, the
// record stays due, and the next receipt for it counts.
TEST(JournalDurability, ReceiptsWhoseWriteFailedAreRefusedAndTheRecordStaysDue) {
    TempDirectory dir;
    auto files = std::make_shared<TestFiles>();
    const auto deliver = [](Journal& journal) {
        std::vector<std::pair<std::string, DeliveryReceipt>> settled;
        settled.emplace_back("a", receipt("cloudwatch", true));
        auto errors = journal.receipts(std::move(settled));
        return errors.size() == 1 && errors[0] ? errors[0]->message : std::string("(no error)");
    };
    {
        auto journal = Journal::open(dir.path(), kAccount, kLimit, files);
        journal->append(record("a", 1000, {receipt("cloudwatch")}));
        {
            std::lock_guard lock(files->mutex);
            files->failed_writes_left = 1;
        }
        EXPECT_EQ(deliver(*journal), "Audit journal storage failure");
        {
            std::lock_guard lock(files->mutex);
            EXPECT_EQ(files->failed_writes_left, 0);  // the receipt's own write failed
        }
        journal->flush();
        EXPECT_EQ(journal->reads().due_stored().size(), 1u);
        EXPECT_EQ(journal->status(0)["diskFailures"], 1);
        EXPECT_EQ(deliver(*journal), "(no error)");
        journal->flush();
        EXPECT_TRUE(journal->reads().due_stored().empty());
    }
    auto journal = Journal::open(dir.path(), kAccount, kLimit);
    EXPECT_EQ(ids(*journal), (std::vector<std::string>{"a@1"}));
    EXPECT_TRUE(journal->reads().records().at(0)->receipts.at(0).delivered);
    EXPECT_TRUE(journal->reads().due_stored().empty());
    EXPECT_EQ(journal->status(0)["tailRepairs"], 0);
}

// A reader sees every post whose caller was answered before it started, though the posts are
// taken into the journal's state after their callers return.
TEST(Journal, AReaderSeesEveryPostAnsweredBeforeItStarted) {
    TempDirectory dir;
    auto journal = Journal::open(dir.path(), kAccount, 100'000'000);
    std::atomic<int> unseen{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const auto id = std::to_string(t) + "-" + std::to_string(i);
                auto r = record(id, 1000, {receipt("cloudwatch")});
                auto text = payload_text(r.payload);
                journal->post(std::move(r), std::move(text), std::nullopt);
                try {
                    journal->redrive(id);  // finds the record, or throws
                } catch (const AwsError&) {
                    ++unseen;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(unseen.load(), 0);
    EXPECT_EQ(journal->reads().records().size(), 2400u);
}

TEST(JournalDurability, AFailedFlushTakesBackEveryAppendItCoveredAndTheJournalReopens) {
    TempDirectory dir;
    auto files = std::make_shared<TestFiles>();
    {
        auto journal = Journal::open(dir.path(), kAccount, kLimit, files);
        journal->append(record("durable"));
        journal->flush();
        // Hold the flusher so that both appends below are written and covered by one flush.
        files->hold_matching("sync 00000000000000000001.journal");
        files->set(&TestFiles::held, true);
        journal->append(record("written-1"));
        journal->append(record("written-2"));
        files->await_waiting(1);
        EXPECT_EQ(ids(*journal),
                  (std::vector<std::string>{"durable@1", "written-1@2", "written-2@3"}));
        files->set(&TestFiles::fail_syncs, true);
        files->release();
        EXPECT_EQ(error_message([&] { journal->flush(); }), "Audit journal storage failure");
        EXPECT_EQ(ids(*journal), std::vector<std::string>{"durable@1"});
        EXPECT_EQ(journal->status(0)["diskFailures"], 2);
        // An intent waits for its flush and learns that it failed.
        EXPECT_EQ(error_message([&] { journal->append(record("intent", 1000, {}, true)); }),
                  "Audit journal storage failure");
        files->set(&TestFiles::fail_syncs, false);
        journal->append(record("later"));
        journal->flush();
        // The failure asked for a rewrite that retires the damaged segment.
        journal->compact(0);
    }
    auto journal = Journal::open(dir.path(), kAccount, kLimit);
    auto kept = ids(*journal);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], "durable@1");
    EXPECT_EQ(kept[1].substr(0, 6), "later@");
}

TEST(JournalDurability, AnIntentIsOnStableStorageWhenItsAppendReturns) {
    TempDirectory dir;
    auto files = std::make_shared<TestFiles>();
    auto journal = Journal::open(dir.path(), kAccount, kLimit, files);
    journal->append(record("intent", 1000, {}, true));
    std::lock_guard lock(files->mutex);
    ASSERT_FALSE(files->written.empty());
    for (const auto& [fd, bytes] : files->written) EXPECT_EQ(files->durable[fd], bytes);
}

TEST(JournalDurability, CompactionNamesOnlyFlushedFramesAndAppendsGoOnWhileItIsHeld) {
    TempDirectory dir;
    auto files = std::make_shared<TestFiles>();
    auto journal = Journal::open(dir.path(), kAccount, kLimit, files);
    journal->append(record("old", 1, {receipt("cloudwatch", true)}));
    journal->append(record("unflushed"));
    // Hold the compaction's new segment before its first frame is written.
    files->hold_matching(".compacting");
    files->set(&TestFiles::held, true);
    std::thread compaction([&] { journal->compact(10); });
    files->await_waiting(1);
    {
        std::lock_guard lock(files->mutex);
        // Every frame of the snapshot was flushed before the new generation was started.
        auto last_sync =
            std::find(files->log.rbegin(), files->log.rend(), "sync 00000000000000000001.journal");
        ASSERT_NE(last_sync, files->log.rend());
        EXPECT_EQ(std::find_if(files->log.rbegin(), last_sync,
                               [](const std::string& entry) {
                                   return entry == "write 00000000000000000001.journal";
                               }),
                  last_sync);
    }
    EXPECT_FALSE(fs::exists(dir / "checkpoint.json"));
    for (int i = 0; i < 20; ++i) journal->append(record("during-" + std::to_string(i)));
    journal->receipt("old", receipt("cloudwatch", true));
    files->release();
    compaction.join();
    ASSERT_TRUE(fs::exists(dir / "checkpoint.json"));
    const auto during = ids(*journal);
    ASSERT_EQ(during.size(), 21u);
    EXPECT_EQ(during.front(), "unflushed@2");
    journal.reset();
    EXPECT_EQ(ids(*Journal::open(dir.path(), kAccount, kLimit)), during);
}

TEST(JournalHistory, AtTheLimitTheOldestHistoryIsEvictedAndOwedRecordsStay) {
    // Owed (dead-lettered) and history (delivered) records of one size; room for four.
    auto owed = [](const char* id) {
        return record(id, 1000, {receipt("cloudwatch", false, true)});
    };
    auto history = [](const char* id) {
        return record(id, 1000, {receipt("cloudwatch", true, false)});
    };
    auto probe = Journal::memory(kAccount, kLimit);
    probe->append(owed("o0"));
    const auto cost = probe->status(0)["bytes"].get<std::uint64_t>();
    const auto header = encode_frame_body(HeaderFrame{1, kAccount}).size() + kFrameOverhead;
    for (bool on_disk : {false, true}) {
        SCOPED_TRACE(on_disk ? "disk" : "memory");
        TempDirectory dir;
        auto journal = on_disk ? Journal::open(dir.path(), kAccount, 4 * cost + header)
                               : Journal::memory(kAccount, 4 * cost);
        journal->append(owed("o1"));
        journal->append(history("h2"));
        journal->append(owed("o3"));
        journal->append(history("h4"));
        journal->append(history("h5"));
        journal->append(history("h6"));
        EXPECT_EQ(ids(*journal), (std::vector<std::string>{"o1@1", "o3@3", "h5@5", "h6@6"}));
        EXPECT_EQ(journal->status(0)["historyEvictions"], 2);
        journal->append(owed("o7"));
        journal->append(owed("o8"));
        EXPECT_EQ(ids(*journal), (std::vector<std::string>{"o1@1", "o3@3", "o7@7", "o8@8"}));
        // Only owed records are left: the refusal stands.
        EXPECT_EQ(error_message([&] { journal->append(history("h9")); }),
                  "Audit journal byte limit reached");
        auto status = journal->status(0);
        EXPECT_EQ(status["historyEvictions"], 4);
        EXPECT_EQ(status["rejectedAdmissions"], 1);
        EXPECT_EQ(status["bytes"], 4 * cost + (on_disk ? header : 0));
    }
}

TEST(JournalHistory, RecordsOfChangesKeepHalfTheBoundAndAreKnownAgainOnReopening) {
    // Delivered audit records of one size, numbered as their sequences (one-digit numbers
    // padded): calls that changed state ("w") and read-only ones ("r").
    const auto delivered = [](int n, bool change) {
        const auto id = (change ? "w" : "r") + std::to_string(n);
        auto r = record(id, 1000, {receipt("cloudwatch", true, false)});
        r.payload = {{"eventID", id},
                     {"eventName", change ? "Put" : "Gets"},
                     {"pad", std::string(n < 10 ? 3 : 0, '.')},
                     {"quoravin", {{"outcome", "success"}}},
                     {"readOnly", !change}};
        return r;
    };
    auto probe = Journal::memory(kAccount, kLimit);
    probe->append(delivered(1, true));
    const auto cost = probe->status(0)["bytes"].get<std::uint64_t>();
    const auto header = encode_frame_body(HeaderFrame{1, kAccount}).size() + kFrameOverhead;
    const auto append = [&](Journal& journal, int from, int to, bool change) {
        for (int n = from; n <= to; ++n) {
            journal.append(delivered(n, change));
            // What the compaction tick does, dropping nothing by age: a memory journal counts
            // the bytes of evicted records until then.
            if (journal.in_memory()) journal.compact(0);
        }
    };
    // Room for eight records.
    auto journal = Journal::memory(kAccount, 8 * cost);
    append(*journal, 1, 2, true);
    append(*journal, 3, 12, false);  // reads evict reads only
    EXPECT_EQ(ids(*journal), (std::vector<std::string>{"w1@1", "w2@2", "r7@7", "r8@8", "r9@9",
                                                       "r10@10", "r11@11", "r12@12"}));
    // Changes take up to half from the reads; past it the oldest change gives way.
    append(*journal, 13, 16, true);
    append(*journal, 17, 17, false);
    EXPECT_EQ(ids(*journal), (std::vector<std::string>{"r10@10", "r11@11", "r12@12", "w13@13",
                                                       "w14@14", "w15@15", "w16@16", "r17@17"}));

    // A reopened journal knows its changes again from their payloads. Room for four.
    // (The reopening may start a segment of its own: room for its header too.)
    TempDirectory dir;
    const auto limit = 4 * cost + 2 * header;
    {
        auto first = Journal::open(dir.path(), kAccount, limit);
        append(*first, 1, 1, true);
        append(*first, 2, 3, false);
    }
    auto reopened = Journal::open(dir.path(), kAccount, limit);
    append(*reopened, 4, 6, false);
    EXPECT_EQ(ids(*reopened), (std::vector<std::string>{"w1@1", "r4@4", "r5@5", "r6@6"}));
}

TEST(JournalHistory, ReadsStillOwedToASinkNeverEvictChangesWithinTheirShare) {
    // Audit records of one size: delivered or still owed to a sink, of calls that changed
    // state ("w") or read-only ones ("r").
    const auto audit = [](const std::string& id, bool change, bool delivered) {
        auto r = record(id, 1000, {receipt("cloudwatch", delivered, !delivered)});
        r.payload = {{"eventID", id},
                     {"eventName", change ? "Put" : "Get"},
                     {"quoravin", {{"outcome", "success"}}},
                     {"readOnly", !change}};
        return r;
    };
    auto probe = Journal::memory(kAccount, kLimit);
    probe->append(audit("w0", true, true));
    const auto cost = probe->status(0)["bytes"].get<std::uint64_t>();
    // Room for four: a delivered change, then reads that are not delivered yet fill the rest.
    auto journal = Journal::memory(kAccount, 4 * cost);
    journal->append(audit("w1", true, true));
    for (const auto* id : {"r2", "r3", "r4"}) journal->append(audit(id, false, false));
    // A further read may not take the change's place: it is refused.
    EXPECT_EQ(error_message([&] { journal->append(audit("r5", false, false)); }),
              "Audit journal byte limit reached");
    EXPECT_EQ(ids(*journal), (std::vector<std::string>{"w1@1", "r2@2", "r3@3", "r4@4"}));
    // A change takes the place of the oldest one.
    journal->append(audit("w6", true, false));
    EXPECT_EQ(ids(*journal), (std::vector<std::string>{"r2@2", "r3@3", "r4@4", "w6@5"}));
}

// The room a change reserved before it ran is its record's alone: reads posted meanwhile, an
// intent and another change find it taken and are refused, and once the record took it (or it
// was let go) others take what is left. Reads still owed to a sink give way to a change only
// when the change is kept then, and each that gives way is counted.
TEST(JournalHistory, TheRoomAChangeReservedIsItsRecordsAndOwedReadsGiveWayOnlyToAChangeKept) {
    constexpr std::uint64_t limit = 1 << 20;
    const auto audit = [](const std::string& id, bool change, std::size_t padding = 1024) {
        auto r = record(id, 1000, {receipt("cloudwatch")});
        r.payload = {{"eventID", id}, {"padding", std::string(padding, 'x')}};
        r.changed_state = change;
        return r;
    };
    const auto post = [](Journal& journal, Record r) {
        auto text = payload_text(r.payload);
        journal.post(std::move(r), std::move(text), std::nullopt);
    };
    const auto count = [](const Journal& journal, char prefix) {
        const auto records = journal.reads().records();
        return std::count_if(records.begin(), records.end(),
                             [&](const auto& r) { return r->id.front() == prefix; });
    };
    const auto rejected = [](const Journal& journal) {
        return journal.status(0)["rejectedAdmissions"].get<std::uint64_t>();
    };
    TempDirectory dir;
    auto journal = Journal::open(dir.path(), kAccount, limit);
    auto room = journal->admit_change(limit - 64 * 1024);
    EXPECT_EQ(error_message([&] { (void)journal->admit_change(128 * 1024); }),
              "Audit journal byte limit reached");
    for (int n = 0; n < 200; ++n) post(*journal, audit("r" + std::to_string(n), false));
    const auto reads = count(*journal, 'r');
    EXPECT_GT(reads, 0);
    EXPECT_LT(reads, 64);  // about 64 KiB of them: the rest was reserved
    EXPECT_EQ(rejected(*journal), 1 + 200 - static_cast<std::uint64_t>(reads));
    // Nor may an intent, written by the journal's writer rather than its caller.
    auto intent = record("i1", 1000, {}, true);
    intent.payload["padding"] = std::string(128 * 1024, 'x');
    EXPECT_EQ(error_message([&] { journal->append(intent); }), "Audit journal byte limit reached");
    auto text = payload_text(audit("w1", true).payload);
    journal->append(audit("w1", true), std::move(text), std::nullopt, std::move(room));
    EXPECT_EQ(count(*journal, 'w'), 1);
    EXPECT_EQ(room.cost(), 0u);  // taken by the record
    for (int n = 200; n < 400; ++n) post(*journal, audit("r" + std::to_string(n), false));
    EXPECT_EQ(count(*journal, 'r'), reads + 200);
    {
        const auto dropped = journal->admit_change(limit / 2);
        EXPECT_GT(dropped.cost(), 0u);
    }
    EXPECT_EQ(error_message([&] { (void)journal->admit_change(limit / 2); }), "(no error)");
    journal->append(intent);

    // A journal full of changes and reads all still owed: a change too big for the room the
    // reads would leave is refused with every read kept; one a little bigger than a read takes
    // the place of the oldest.
    TempDirectory full_dir;
    auto full = Journal::open(full_dir.path(), kAccount, limit);
    for (int n = 0; n < 450; ++n) full->append(audit("w" + std::to_string(n), true));
    for (int n = 0; n < 1000; ++n) post(*full, audit("r" + std::to_string(n), false));
    const auto owed_reads = count(*full, 'r');
    ASSERT_GT(owed_reads, 100);
    ASSERT_LT(owed_reads, 1000);
    EXPECT_EQ(error_message([&] { full->append(audit("big", true, 700 * 1024)); }),
              "Audit journal byte limit reached");
    EXPECT_EQ(count(*full, 'r'), owed_reads);
    EXPECT_EQ(full->status(0)["undeliveredEvictions"], 0);
    full->append(audit("small", true, 1100));
    const auto records = full->reads().records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                            [](const auto& r) { return r->id == "small"; }));
    EXPECT_FALSE(
        std::any_of(records.begin(), records.end(), [](const auto& r) { return r->id == "r0"; }));
    EXPECT_EQ(full->status(0)["undeliveredEvictions"].get<std::int64_t>(),
              owed_reads - count(*full, 'r'));
    EXPECT_GT(full->status(0)["undeliveredEvictions"], 0);
}

// A burst of reads puts more than the bound on disk (twice the limit) behind the journal before
// any compaction: nothing here runs the compaction tick, and at this limit the maintainer has no
// whole segment to drop. A change that follows is admitted, checked before its call runs and
// appended or posted after it, as the journal gives back the space of the evicted reads itself;
// reads still owed to a sink give way to it too, and only in a journal full of changes still owed
// to a sink is the change refused, before its call runs and after.
TEST(JournalHistory, AChangeIsAdmittedPastTheDiskBoundAndRefusedOnlyWhenNothingGivesWay) {
    constexpr std::uint64_t limit = 1 << 20;
    const auto audit = [](int n, bool change, bool owed) {
        const auto id = (change ? "w" : "r") + std::to_string(n);
        auto r = record(id, 1000,
                        owed ? std::vector{receipt("cloudwatch")} : std::vector<DeliveryReceipt>{});
        r.payload = {{"eventID", id},
                     {"eventName", change ? "Put" : "Get"},
                     {"padding", std::string(1024, 'x')},
                     {"quoravin", {{"outcome", "success"}}},
                     {"readOnly", !change}};
        r.changed_state = change;
        return r;
    };
    const auto post = [](Journal& journal, Record r) {
        auto text = payload_text(r.payload);
        journal.post(std::move(r), std::move(text), std::nullopt);
    };
    const auto held = [](const Journal& journal, const std::string& id) {
        const auto records = journal.reads().records();
        return std::any_of(records.begin(), records.end(),
                           [&](const auto& r) { return r->id == id; });
    };
    TempDirectory dir;
    auto journal = Journal::open(dir.path(), kAccount, limit);
    for (int n = 0; n < 3000; ++n) post(*journal, audit(n, false, false));
    const auto refused = journal->status(0)["rejectedAdmissions"].get<std::uint64_t>();
    EXPECT_GT(refused, 0u);  // the burst met the bound on disk
    EXPECT_EQ(error_message([&] { journal->admit_change(4096); }), "(no error)");
    post(*journal, audit(1, true, false));
    EXPECT_TRUE(held(*journal, "w1"));
    for (int n = 3000; n < 6000; ++n) post(*journal, audit(n, false, false));
    journal->append(audit(2, true, false));
    EXPECT_TRUE(held(*journal, "w2"));
    EXPECT_GT(journal->status(0)["rejectedAdmissions"].get<std::uint64_t>(), refused);

    // Reads still owed to a sink give way to a change (the oldest first); changes still owed
    // give way to nothing.
    TempDirectory full_dir;
    auto full = Journal::open(full_dir.path(), kAccount, limit);
    for (int n = 0; n < 1000; ++n) post(*full, audit(n, false, true));
    EXPECT_TRUE(held(*full, "r0"));
    full->append(audit(3, true, true));
    EXPECT_TRUE(held(*full, "w3"));
    EXPECT_FALSE(held(*full, "r0"));
    for (int n = 4; n < 1200; ++n) post(*full, audit(n, true, true));
    EXPECT_FALSE(held(*full, "r999"));
    EXPECT_EQ(error_message([&] { full->admit_change(4096); }), "Audit journal byte limit reached");
    EXPECT_EQ(error_message([&] { full->append(audit(5000, true, true)); }),
              "Audit journal byte limit reached");
    EXPECT_FALSE(held(*full, "w5000"));
}

}  // namespace
}  // namespace quoravin::services::observability::journal

namespace quoravin::services::observability::journal {
namespace {

// Writes past the byte limit many times over: the disk space of evicted records is reclaimed as
// soon as the disk bytes pass the limit, whole segments without a retained record are dropped
// without a rewrite, and a record a sink still waits for is moved by a rewrite instead. No append
// is refused and every retained record survives reopening.
TEST(JournalReclaim, SustainedWritesPastTheLimitAreNeverRefused) {
    struct Case {
        const char* name;
        int owed_first;  // this many dead-lettered records pin the first segment
        bool rewrites;
        int change_every;  // every this many records one of a change (0: none)
        // The spare segment is never ready, so that each segment grows to twice the roll size
        // before the writer makes the next one itself (a slow disk does that).
        bool spare_late = false;
    };
    const Case cases[] = {
        {"history only: segments dropped", 0, false, 0},
        {"owed record pins the oldest segment: rewritten", 1, true, 0},
        {"changes kept in every segment: moved forward, segments dropped", 0, false, 10},
        {"history only in segments of twice the roll size: rewritten", 0, true, 0, true},
        // Little history in the oldest segment: the segments of history behind
        // it empty but cannot be dropped before it.
        {"owed records fill the oldest segment: rewritten", 240, true, 0}};
    constexpr std::uint64_t limit = 6 * 1024 * 1024;
    const std::string padding(16 * 1024, 'x');
    auto padded = [&](std::string id, bool owed, bool change = false) {
        auto r = record(std::move(id), 1000, {receipt("cloudwatch", !owed, owed)});
        r.payload["padding"] = padding;
        if (change) {
            r.payload["eventName"] = "Put";
            r.payload["readOnly"] = false;
            r.payload["quoravin"] = {{"outcome", "success"}};
        }
        return r;
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        TempDirectory dir;
        auto files = std::make_shared<TestFiles>();
        if (test.spare_late) {
            files->hold_matching("sync segment.spare");
            files->held = true;
        }
        const auto release_spare = [&] {
            std::lock_guard lock(files->mutex);
            files->held = false;
            files->changed.notify_all();
        };
        std::vector<std::string> before;
        {
            auto journal = Journal::open(dir.path(), kAccount, limit, files);
            // Released before the journal closes (its preparer waits on the held call), also
            // when an append throws.
            const std::shared_ptr<void> released(nullptr, [&](void*) { release_spare(); });
            for (int i = 0; i < test.owed_first; ++i) {
                journal->append(padded(i == 0 ? "owed" : "owed" + std::to_string(i), true));
            }
            // About seven times the limit; a reclaim is awaited every 0.8 MiB, well inside the
            // disk bound of twice the limit, and so is the next segment unless it is to be late
            // (a roll comes every 4 MiB: each then finds it ready, however slow the disk).
            for (int i = 0; i < 2800; ++i) {
                journal->append(padded("h" + std::to_string(i), false,
                                       test.change_every && i % test.change_every == 0));
                if (i % 50 == 49) {
                    journal->await_reclaim();
                    if (!test.spare_late) journal->await_spare();
                }
            }
            release_spare();
            auto status = journal->status(0);
            EXPECT_EQ(status["rejectedAdmissions"], 0);
            EXPECT_GT(status["historyEvictions"], 2000);
            EXPECT_LE(segment_files(dir).size(), 4u);
            EXPECT_NE(segment_files(dir).front(), "00000000000000000001.journal");
            {
                std::lock_guard lock(files->mutex);
                const bool rewrote =
                    std::any_of(files->log.begin(), files->log.end(), [](const auto& entry) {
                        return entry.find(".compacting") != std::string::npos;
                    });
                EXPECT_EQ(rewrote, test.rewrites);
            }
            before = ids(*journal);
            if (test.owed_first) {
                EXPECT_EQ(before.front(), "owed@1");
            }
        }
        {
            auto reopened = Journal::open(dir.path(), kAccount, limit);
            auto found = ids(*reopened);
            for (const auto& id : before) {
                EXPECT_NE(std::find(found.begin(), found.end(), id), found.end()) << id;
            }
            // Moved frames carry old sequences: a new record still comes after every one.
            reopened->append(padded("after", false));
        }
        auto again = Journal::open(dir.path(), kAccount, limit)->reads().records();
        ASSERT_FALSE(again.empty());
        EXPECT_EQ(again.back()->id, "after");
        EXPECT_EQ(std::count_if(again.begin(), again.end(),
                                [](const auto& r) { return r->id == "after"; }),
                  1);
    }
}

// Receipts keep landing on records of changes while reclaim moves those records out of the
// oldest segments: each moved record keeps its payload and its latest receipt, in memory and
// after reopening, whether the receipt came before its frame was encoded for the move or
// between that and the move itself.
TEST(JournalReclaim, ReceiptsLandingOnChangesBeingMovedAreKept) {
    constexpr std::uint64_t limit = 6 * 1024 * 1024;
    const std::string padding(16 * 1024, 'x');
    TempDirectory dir;
    std::map<std::string, std::uint32_t> latest;  // attempts of each change's last receipt
    const auto check = [&](const Journal& journal) {
        std::set<std::string> found;
        for (const auto& r : journal.reads().records()) {
            if (r->id.front() != 'c') continue;
            found.insert(r->id);
            EXPECT_EQ(r->payload["index"], std::stoi(r->id.substr(1))) << r->id;
            EXPECT_EQ(r->payload["padding"], padding) << r->id;
            ASSERT_EQ(r->receipts.size(), 1u) << r->id;
            EXPECT_EQ(r->receipts[0].attempts, latest.at(r->id)) << r->id;
        }
        EXPECT_EQ(found.size(), latest.size());
    };
    {
        auto journal = Journal::open(dir.path(), kAccount, limit);
        std::mutex mutex;
        std::vector<std::string> changes;
        std::atomic<bool> done{false};
        std::thread receipts([&] {
            for (std::uint32_t attempts = 1; !done.load(); ++attempts) {
                std::vector<std::string> now;
                {
                    std::lock_guard lock(mutex);
                    now = changes;
                }
                for (const auto& id : now) {
                    auto r = receipt("cloudwatch", true);
                    r.attempts = attempts;
                    journal->receipt(id, r);
                    std::lock_guard lock(mutex);
                    latest[id] = attempts;
                }
            }
        });
        for (int i = 0; i < 2800; ++i) {
            const bool change = i % 20 == 0;
            const auto id = (change ? "c" : "h") + std::to_string(i);
            auto r = record(id, 1000, {receipt("cloudwatch", true)});
            r.payload["padding"] = padding;
            r.payload["index"] = i;
            if (change) {
                r.payload["eventName"] = "Put";
                r.payload["readOnly"] = false;
                r.payload["quoravin"] = {{"outcome", "success"}};
            }
            journal->append(std::move(r));
            if (change) {
                std::lock_guard lock(mutex);
                changes.push_back(id);
                latest[id] = 0;
            }
            if (i % 50 == 49) journal->await_reclaim();
        }
        done.store(true);
        receipts.join();
        journal->await_reclaim();
        EXPECT_EQ(journal->status(0)["rejectedAdmissions"], 0);
        EXPECT_NE(segment_files(dir).front(), "00000000000000000001.journal");
        check(*journal);
    }
    check(*Journal::open(dir.path(), kAccount, limit));
}

// A sink falling behind keeps records owed in every segment while history around them is
// evicted, and reclaim rewrites what is retained. The rewrite writes segments of the roll size:
// once the sink has caught up and new records evict the old, those segments are dropped one after
// another. One segment holding all of them would empty only at the very end, and the reclaim
// would rewrite it again after each quarter of the limit appended.
// A receipt written while a rewrite runs changes a record the rewrite has already copied: the
// record is then found at its copy (the receipt's frame comes after it), so the copy's segment is
// not dropped as empty while it holds the record's only Put frame.
TEST(JournalReclaim, ARecordChangedDuringARewriteIsKeptWithTheSegmentOfItsCopy) {
    constexpr std::uint64_t limit = 6 * 1024 * 1024;
    const std::string padding(16 * 1024, 'x');
    TempDirectory dir;
    auto files = std::make_shared<TestFiles>();
    {
        auto journal = Journal::open(dir.path(), kAccount, limit, files);
        journal->append(record("old", 999, {receipt("cloudwatch", true)}));
        journal->append(record("kept", 5000, {receipt("cloudwatch"), receipt("eventbridge")}));
        files->set(&TestFiles::held, true);
        files->hold_matching(".compacting");
        std::thread compaction([&] { journal->compact(1000); });
        files->await_waiting(1);  // the snapshot is taken, its copy held
        journal->receipt("kept", receipt("cloudwatch", true));
        files->release();
        compaction.join();
        // Past the limit on disk, the reclaim drops the segments that hold nothing retained.
        for (int i = 0; i < 700; ++i) {
            auto r = record("h" + std::to_string(i), 5000, {receipt("cloudwatch", true)});
            r.payload["padding"] = padding;
            journal->append(std::move(r));
            if (i % 25 == 24) journal->await_reclaim();
        }
        journal->await_reclaim();
        EXPECT_EQ(journal->reads().records().front()->id, "kept");
    }
    auto records = Journal::open(dir.path(), kAccount, limit)->reads().records();
    ASSERT_FALSE(records.empty());
    ASSERT_EQ(records.front()->id, "kept");
    EXPECT_TRUE(records.front()->receipts.at(0).delivered);
    EXPECT_FALSE(records.front()->receipts.at(1).delivered);
}

TEST(JournalReclaim, RewrittenRecordsLieInSegmentsOfTheRollSizeThatEvictionDropsWhole) {
    // Six times the roll size, so that segments of twice the roll size (the spare not ready in
    // time) are still dropped, not rewritten.
    constexpr std::uint64_t limit = 24 * 1024 * 1024;
    constexpr int owed = 1320;
    const std::string padding(16 * 1024, 'x');
    auto padded = [&](std::string id, bool delivered) {
        auto r = record(std::move(id), 1000, {receipt("cloudwatch", delivered)});
        r.payload["padding"] = padding;
        return r;
    };
    // The segments rewrites wrote since log entry `from`, by their names.
    const auto rewritten_since = [](TestFiles& files, std::size_t from) {
        std::lock_guard lock(files.mutex);
        std::vector<std::string> names;
        for (auto it = files.log.begin() + static_cast<std::ptrdiff_t>(from); it != files.log.end();
             ++it) {
            if (it->starts_with("sync ") && it->ends_with(".compacting")) {
                names.push_back(fs::path(it->substr(5)).replace_extension(".journal").string());
            }
        }
        return names;
    };
    TempDirectory dir;
    auto files = std::make_shared<TestFiles>();
    std::vector<std::string> before;
    {
        auto journal = Journal::open(dir.path(), kAccount, limit, files);
        // Some 22 MiB owed, each beside a delivered record (twice the limit in all).
        for (int i = 0; i < owed; ++i) {
            journal->append(padded("owed" + std::to_string(i), false));
            journal->append(padded("h" + std::to_string(i), true));
            if (i % 25 == 24) journal->await_reclaim();
        }
        journal->await_reclaim();
        const auto rewritten = rewritten_since(*files, 0);
        ASSERT_GT(rewritten.size(), 0u);
        int kept = 0;
        for (const auto& name : rewritten) {
            if (!fs::exists(dir / name)) continue;  // an earlier rewrite's, or dropped
            ++kept;
            EXPECT_LE(fs::file_size(dir / name), kSegmentRollBytes + 2 * (padding.size() + 1024))
                << name;
        }
        EXPECT_GE(kept, 4);
        // The sink catches up; then four times the limit of new records, delivered.
        for (int i = 0; i < owed; ++i)
            journal->receipt("owed" + std::to_string(i), receipt("cloudwatch", true));
        journal->await_reclaim();
        std::size_t caught_up = 0;
        {
            std::lock_guard lock(files->mutex);
            caught_up = files->log.size();
        }
        for (int i = 0; i < 6000; ++i) {
            journal->append(padded("n" + std::to_string(i), true));
            if (i % 25 == 24) journal->await_reclaim();
        }
        journal->await_reclaim();
        EXPECT_EQ(rewritten_since(*files, caught_up), std::vector<std::string>{});
        EXPECT_EQ(journal->status(0)["rejectedAdmissions"], 0);
        before = ids(*journal);
        EXPECT_EQ(before.back(), "n5999@8640");
    }
    // The opening may bring back records evicted from segments not yet dropped.
    const auto found = ids(*Journal::open(dir.path(), kAccount, limit));
    for (const auto& id : before) {
        EXPECT_NE(std::find(found.begin(), found.end(), id), found.end()) << id;
    }
}

}  // namespace
}  // namespace quoravin::services::observability::journal

namespace quoravin::services::observability::journal {
namespace {

Record padded_record(std::string id) {
    auto r = record(std::move(id));
    r.payload["padding"] = std::string(16 * 1024, 'x');
    return r;
}

// A file layer whose calls matching `pattern` wait until released.
std::shared_ptr<TestFiles> holding(std::string pattern) {
    auto files = std::make_shared<TestFiles>();
    files->hold_matching(std::move(pattern));
    files->held = true;
    return files;
}

std::size_t first_entry(const std::vector<std::string>& log, const std::string& entry) {
    return static_cast<std::size_t>(std::find(log.begin(), log.end(), entry) - log.begin());
}

// The next segment is made ready in the background: appends go on past the roll size while its
// preparation is held, and once it is ready the roll only gives it its name (neither segment is
// flushed before the new one receives its first frame; the flusher flushes the previous one
// first).
TEST(JournalSpare, AppendsGoOnWhileTheNextSegmentIsHeldAndTheRollTakesIt) {
    TempDirectory dir;
    auto files = holding("sync segment.spare");
    std::vector<std::string> appended;
    {
        auto journal = Journal::open(dir.path(), kAccount, 100'000'000, files);
        files->await_waiting(1);
        // Past the roll size while the preparer waits: every append returns, into one segment.
        for (int i = 0; i < 300; ++i) {
            appended.push_back("r" + std::to_string(i));
            journal->append(padded_record(appended.back()));
        }
        EXPECT_EQ(segment_files(dir), std::vector<std::string>{"00000000000000000001.journal"});
        EXPECT_GT(fs::file_size(dir / "00000000000000000001.journal"), kSegmentRollBytes);
        files->release();
        for (int i = 300; i < 1000 && segment_files(dir).size() < 2; ++i) {
            appended.push_back("r" + std::to_string(i));
            journal->append(padded_record(appended.back()));
            if (segment_files(dir).size() < 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(segment_files(dir).size(), 2u);
        journal->flush();
        std::lock_guard lock(files->mutex);
        const auto& log = files->log;
        const auto first_write = first_entry(log, "write 00000000000000000002.journal");
        ASSERT_LT(first_write, log.size());
        EXPECT_GT(first_entry(log, "sync 00000000000000000002.journal"), first_write);
        // The first segment's last frames were flushed, before the second's first flush.
        const auto last_write_1 =
            std::find(log.rbegin(), log.rend(), "write 00000000000000000001.journal");
        const auto last_sync_1 =
            std::find(log.rbegin(), log.rend(), "sync 00000000000000000001.journal");
        EXPECT_LT(last_sync_1 - log.rbegin(), last_write_1 - log.rbegin());
        EXPECT_LT(static_cast<std::size_t>(log.rend() - last_sync_1),
                  first_entry(log, "sync 00000000000000000002.journal") + 1);
    }
    const auto reopened = Journal::open(dir.path(), kAccount, 100'000'000)->reads().records();
    ASSERT_EQ(reopened.size(), appended.size());
    for (std::size_t i = 0; i < appended.size(); ++i) EXPECT_EQ(reopened[i]->id, appended[i]);
}

// A posted record is in its segment when the post returns, whether or not its call changed
// state (a process killed after the caller's reply still has it): posts made while a write is
// held wait for it, and the writer then writes them together. Readers see every one. A refused
// post is counted and logged, not thrown.
TEST(JournalPost, PostsReturnOnceTheirRecordIsWrittenAndReadersSeeThemAll) {
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed state" : "changed nothing");
        TempDirectory dir;
        auto files = holding("write 00000000000000000001.journal");
        auto journal = Journal::open(dir.path(), kAccount, kLimit, files);
        const auto segment = dir.path() / "00000000000000000001.journal";
        const auto post = [&](const std::string& id) {
            auto r = record(id);
            r.changed_state = changed;
            auto text = payload_text(r.payload);
            journal->post(std::move(r), std::move(text), std::nullopt);
        };
        const auto in_segment = [&](const std::string& id) {
            std::ifstream in(segment, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            return bytes.find("\"" + id + "\"") != std::string::npos;
        };
        std::thread first([&] { post("first"); });  // writes its own frame, and is held there
        files->await_waiting(1);
        // More than the writer wakes itself: the callers it woke wake the others.
        constexpr int kPosters = 64;
        std::vector<std::thread> posters;
        std::vector<int> written_on_return(kPosters, 0);
        for (int i = 0; i < kPosters; ++i) {
            posters.emplace_back([&, i] {
                const auto id = "p" + std::to_string(i);
                post(id);
                written_on_return[i] = in_segment(id) ? 1 : 0;
            });
        }
        // A moment for them to queue behind it and sleep (they would also pass without).
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        files->release();
        first.join();
        for (auto& poster : posters) poster.join();
        EXPECT_EQ(std::count(written_on_return.begin(), written_on_return.end(), 1), kPosters);
        auto found = ids(*journal);
        ASSERT_EQ(found.size(), kPosters + 1u);
        EXPECT_EQ(found.front(), "first@1");
        std::set<std::string> names;
        for (std::size_t i = 1; i < found.size(); ++i)
            names.insert(found[i].substr(0, found[i].find('@')));
        EXPECT_EQ(names.size(), static_cast<std::size_t>(kPosters));

        auto oversized = record("oversized");
        oversized.payload["padding"] = std::string(kLimit, 'x');
        auto text = payload_text(oversized.payload);
        EXPECT_NO_THROW(journal->post(std::move(oversized), std::move(text), std::nullopt));
        EXPECT_EQ(journal->status(0)["rejectedAdmissions"], 1);
        for (const auto& id : ids(*journal)) EXPECT_FALSE(id.starts_with("oversized")) << id;
    }
}

// A full journal refuses records for as long as delivery lags, thousands a second: each caller's
// text is logged at most once a second, and the next line counts the refusals left unlogged, so
// that the lines account for every refusal up to the last one logged.
TEST(JournalPost, RefusalsAreLoggedInTheCallersWordsAtMostOnceASecond) {
    TempDirectory dir;
    test_support::CapturedLog log;
    auto journal = Journal::open(dir.path(), kAccount, 4096);
    const auto post = [&](const std::string& id) {
        auto r = record(id, 1000, {receipt("cloudwatch")});  // owed: never evicted
        auto text = payload_text(r.payload);
        journal->post(std::move(r), std::move(text), std::nullopt, "Test record admission failed");
    };
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) post("r" + std::to_string(i));
    journal->flush();
    const auto refused = journal->status(0)["rejectedAdmissions"].get<std::uint64_t>();
    ASSERT_GT(refused, 100u);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    // Past the window, the next refusal is logged again and counts those before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    post("last");
    journal->flush();

    test_support::RepeatedLines counted;
    ASSERT_NO_FATAL_FAILURE(test_support::count_repeated(
        log.lines(), "warning Test record admission failed code=AuditCapacityExceeded", counted));
    EXPECT_GE(counted.lines, 2u);
    EXPECT_LE(counted.lines, static_cast<std::size_t>(seconds) + 2);
    EXPECT_EQ(counted.accounted, refused + 1);
}

// Posts sleep before they write only while delivery lags and makes progress: once what they
// may still take falls under a quarter of the limit, in proportion to how far under, up to
// kPaceMost with nothing left; not at all once no receipt came in for kPaceAfterReceipt.
TEST(JournalPost, PostsArePacedOnlyWhileDeliveryLagsBehindAndMakesProgress) {
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    const std::uint64_t limit = 4'000'000;  // a quarter: 1,000,000
    const struct {
        std::uint64_t room;
        milliseconds since_receipt;
        microseconds delay;
    } cases[] = {
        {UINT64_MAX, milliseconds(0), microseconds(0)},
        {1'000'000, milliseconds(0), microseconds(0)},
        {999'000, milliseconds(1), microseconds(2)},
        {500'000, milliseconds(1), microseconds(1'000)},
        {250'000, kPaceAfterReceipt, microseconds(1'500)},
        {0, milliseconds(1), kPaceMost},
        {0, kPaceAfterReceipt + milliseconds(1), microseconds(0)},
        {500'000, std::chrono::seconds(10), microseconds(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.room) + " left, receipt " +
                     std::to_string(c.since_receipt.count()) + " ms ago");
        EXPECT_EQ(
            std::chrono::duration_cast<microseconds>(pace_delay(c.room, limit, c.since_receipt)),
            c.delay);
    }
}

// Posts from many threads, more than the processors they run on, while appends of others go
// through the writer, whose commits close the posts' way again and again: every call returns,
// and every record is kept. Two callers' waits once went unanswered here: the caller that moved
// the copied mark over others' frames, when its own frame was in the file before it came to
// write it, and a caller asleep on its slot, when the slot was taken again before the write of
// its frame woke it.
TEST(JournalPost, CrowdedPostsBesideCommitsAllReturnWithTheirRecordsKept) {
    TempDirectory dir;
    // Small enough that the oldest records give way: no caller waits for a sink.
    auto journal = Journal::open(dir.path(), kAccount, 32'000'000);
    constexpr int kThreads = 64;
    constexpr auto kRun = std::chrono::milliseconds(2000);
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    auto finished = std::async(std::launch::async, [&] {
        // Two processors for all of them: a caller is often preempted between any two steps.
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 2) {
            cpu_set_t two;
            CPU_ZERO(&two);
            for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
                if (CPU_ISSET(cpu, &allowed)) {
                    CPU_SET(cpu, &two);
                    ++taken;
                }
            }
            ::sched_setaffinity(0, sizeof two, &two);
        }
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; !stop.load(); ++i) {
                    auto r = record(std::to_string(t) + "-" + std::to_string(i));
                    auto text = payload_text(r.payload);
                    if (t % 8 == 0) {
                        journal->append(std::move(r), std::move(text));
                    } else {
                        journal->post(std::move(r), std::move(text), std::nullopt);
                    }
                    calls.fetch_add(1);
                }
            });
        }
        std::this_thread::sleep_for(kRun);
        stop.store(true);
        for (auto& thread : threads) thread.join();
    });
    if (finished.wait_for(kRun + std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "calls still waiting half a minute after the run ended; "
                      << calls.load() << " returned";
        std::_Exit(1);  // the waiting threads cannot be joined
    }
    journal->flush();
    // One record for each call, numbered in turn.
    const auto records = journal->reads().records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back()->sequence, static_cast<std::uint64_t>(calls.load()));
    EXPECT_EQ(journal->status(0)["rejectedAdmissions"], 0);
}

// The floor of a Put frame's opening never passes the opening itself, and is the opening of a
// one-digit sequence when nothing needs escaping.
TEST(JournalPost, TheOpeningFloorIsTheLeastAnOpeningTakes) {
    struct Case {
        std::uint64_t sequence;
        std::string id;
        std::int64_t created;
        std::string kind;
        bool exact;
    };
    const Case cases[] = {
        {1, "0f8fad5b-d9cb-469f-a165-70867728950e", 1766923200000, "audit", true},
        {9, "r", 0, "resource", true},
        {123456789012, "0f8fad5b", -5, "audit", false},
        {3, "quote\"and\\slash\u0001", 1000, "guest", false},
    };
    for (const auto& c : cases) {
        const auto opening =
            put_opening(RecordHead{c.sequence, c.id, c.created, c.kind, false, {}});
        const auto floor = put_opening_floor(c.id, c.created, c.kind);
        EXPECT_LE(floor, opening.size()) << c.id;
        if (c.exact) {
            EXPECT_EQ(floor, opening.size()) << c.id;
        }
    }
}

// A journal full of records still owed to a sink refuses new ones, most of them before they
// reach its writer; a receipt that makes a record evictable is room again for the very next post.
TEST(JournalPost, AFullJournalAdmitsAgainOnceAReceiptMakesRoom) {
    TempDirectory dir;
    auto journal = Journal::open(dir.path(), kAccount, 8192);
    const auto post = [&](const std::string& id, bool changed_state = false) {
        auto r = record(id, 1000, {receipt("cloudwatch")});
        r.changed_state = changed_state;
        r.payload["detail"] = std::string(id.size() * 37 % 400 + 200, 'x');  // sizes vary
        auto text = payload_text(r.payload);
        journal->post(std::move(r), std::move(text), std::nullopt);
    };
    for (int i = 0; i < 2000; ++i) post("owed" + std::to_string(i));
    journal->flush();
    const auto held = ids(*journal);
    ASSERT_LT(held.size(), 2000u);
    EXPECT_EQ(journal->status(0)["rejectedAdmissions"], 2000 - held.size());

    auto delivered = receipt("cloudwatch", true);
    journal->receipt("owed0", delivered);
    post("after");
    journal->flush();
    const auto now = ids(*journal);
    EXPECT_EQ(now.back().substr(0, 6), "after@");
    EXPECT_EQ(std::count_if(now.begin(), now.end(),
                            [](const auto& id) { return id.starts_with("owed0@"); }),
              0);
}

// A journal full of records still owed takes the receipts of delivery, in one hand-off larger
// than the queue's bound, while posts flood it: they reach the writer beside the posts (in a
// lane of their own), each is recorded, and the room they free admits posts again.
TEST(JournalPost, ReceiptsOfAFullJournalGoThroughAFloodOfPosts) {
    TempDirectory dir;
    // Large enough that the flood's frames stay within the bound on disk (twice the limit).
    auto journal = Journal::open(dir.path(), kAccount, 4 << 20);
    const auto post = [&](const std::string& id, std::vector<DeliveryReceipt> receipts) {
        auto r = record(id, 1000, std::move(receipts));
        r.payload["detail"] = std::string(200, 'x');
        auto text = payload_text(r.payload);
        journal->post(std::move(r), std::move(text), std::nullopt);
    };
    for (int i = 0; i < 16000; ++i) post("owed" + std::to_string(i), {receipt("cloudwatch")});
    journal->flush();
    const auto owed = journal->reads().due_stored();
    ASSERT_GT(owed.size(), kQueueBound);
    ASSERT_LT(owed.size(), 16000u);

    std::atomic<bool> stop{false};
    std::vector<std::thread> flood;
    for (int t = 0; t < 4; ++t) {
        flood.emplace_back([&, t] {
            for (int n = 0; !stop; ++n)
                post("flood" + std::to_string(t) + "-" + std::to_string(n), {});
        });
    }
    std::vector<std::pair<std::string, DeliveryReceipt>> settled;
    for (const auto& r : owed) settled.emplace_back(r->id(), receipt("cloudwatch", true));
    const auto errors = journal->receipts(std::move(settled));
    stop = true;
    for (auto& thread : flood) thread.join();
    ASSERT_EQ(errors.size(), owed.size());
    for (const auto& error : errors) EXPECT_FALSE(error) << error->message;

    journal->flush();
    const auto before = journal->status(0)["rejectedAdmissions"].get<int>();
    post("after", {});
    journal->flush();
    EXPECT_EQ(journal->status(0)["rejectedAdmissions"].get<int>(), before);
    EXPECT_TRUE(journal->reads().due_stored().empty());
    EXPECT_EQ(journal->status(0)["backlog"], 0);
    EXPECT_EQ(ids(*journal).back().substr(0, 6), "after@");
}

// Waits until the next segment is most likely ready (its header written, then a moment for its
// flush), so that the roll comes at the roll size.
// Waits until the spare segment on disk is one whose flush has finished, so that the preparer
// is about to hand it over (a spare that is still being flushed would leave the next roll to make
// its segment itself), and gives the preparer a moment to do so.
void await_spare(const TempDirectory& dir, TestFiles& files) {
    const auto spare = (dir / "segment.spare").string();
    while (true) {
        struct stat file_status {};
        if (::stat(spare.c_str(), &file_status) == 0 && files.has_synced(file_status.st_ino)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Posts roll the segment before it is full, while they go on into it: the post whose frame
// passes kRollAhead short of the roll size rolls once its frame is written. So each segment
// ends short of the roll size, the third (made from a spare filled with zeros, the second
// having filled up) without the zeros past its last frame; later posts go into the fourth,
// and every record is there after a reopening, in order.
TEST(JournalSpare, PostsRollTheSegmentAheadOfTheRollSize) {
    TempDirectory dir;
    std::vector<std::string> posted;
    {
        auto journal = Journal::open(dir.path(), kAccount, 100'000'000);
        const auto post = [&](std::string id) {
            posted.push_back(std::move(id));
            auto r = padded_record(posted.back());
            auto text = payload_text(r.payload);
            journal->post(std::move(r), std::move(text), std::nullopt);
        };
        // The first frame makes the first segment of the opening out of the spare; the spare
        // each segment rolls into is awaited once that segment exists.
        post("p0");
        for (std::size_t segments = 1; segments < 4; ++segments) {
            journal->await_spare();
            for (int i = 0; i < 400 && segment_files(dir).size() <= segments; ++i) {
                post("p" + std::to_string(posted.size()));
            }
            ASSERT_EQ(segment_files(dir).size(), segments + 1);
        }
        for (int i = 0; i < 10; ++i) post("q" + std::to_string(i));
        journal->flush();
        const auto names = segment_files(dir);
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(names[i]);
            const auto size = fs::file_size(dir / names[i]);
            EXPECT_GE(size, kSegmentRollBytes - kRollAhead);
            EXPECT_LT(size, kSegmentRollBytes);
        }
        EXPECT_GT(fs::file_size(dir / names[3]), 10 * 16 * 1024u);
    }
    const auto reopened = Journal::open(dir.path(), kAccount, 100'000'000)->reads().records();
    ASSERT_EQ(reopened.size(), posted.size());
    for (std::size_t i = 0; i < posted.size(); ++i) EXPECT_EQ(reopened[i]->id, posted[i]);
}

// A roll does not wait for the flush of the segment it leaves: while that flush is held, appends
// go on into the next segment, and nothing written since counts as durable before it ends.
TEST(JournalSpare, TheRollDoesNotWaitForTheFlushOfTheSegmentItLeaves) {
    TempDirectory dir;
    auto files = holding("sync 00000000000000000001.journal");
    std::vector<std::string> appended;
    {
        auto journal = Journal::open(dir.path(), kAccount, 100'000'000, files);
        // Two rolls while the first segment's flush is held.
        for (int i = 0; i < 1000 && segment_files(dir).size() < 3; ++i) {
            if (i % 200 == 0) await_spare(dir, *files);
            appended.push_back("r" + std::to_string(i));
            journal->append(padded_record(appended.back()));
        }
        ASSERT_EQ(segment_files(dir).size(), 3u);
        files->await_waiting(1);
        for (int i = 0; i < 10; ++i) {
            appended.push_back("after-roll-" + std::to_string(i));
            journal->append(padded_record(appended.back()));
        }
        std::atomic<bool> flushed{false};
        std::thread flusher([&] {
            journal->flush();
            flushed = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(flushed);
        {
            std::lock_guard lock(files->mutex);
            EXPECT_EQ(first_entry(files->log, "sync 00000000000000000002.journal"),
                      files->log.size());
            EXPECT_EQ(first_entry(files->log, "sync 00000000000000000003.journal"),
                      files->log.size());
        }
        files->release();
        flusher.join();
        std::lock_guard lock(files->mutex);
        const auto& log = files->log;
        EXPECT_LT(first_entry(log, "sync 00000000000000000001.journal"),
                  first_entry(log, "sync 00000000000000000002.journal"));
        EXPECT_LT(first_entry(log, "sync 00000000000000000002.journal"),
                  first_entry(log, "sync 00000000000000000003.journal"));
    }
    const auto reopened = Journal::open(dir.path(), kAccount, 100'000'000)->reads().records();
    ASSERT_EQ(reopened.size(), appended.size());
    for (std::size_t i = 0; i < appended.size(); ++i) EXPECT_EQ(reopened[i]->id, appended[i]);
}

// A flush that fails after a roll takes back the frames of both segments that it covered, and
// the journal reopens with the records that were durable and those written after the failure.
TEST(JournalSpare, AFailedFlushAcrossARollTakesBackBothSegmentsFrames) {
    TempDirectory dir;
    auto files = std::make_shared<TestFiles>();
    std::vector<std::string> kept;
    {
        auto journal = Journal::open(dir.path(), kAccount, 100'000'000, files);
        await_spare(dir, *files);
        kept.push_back("durable");
        journal->append(padded_record(kept.back()));
        journal->flush();
        files->hold_matching("sync 00000000000000000001.journal");
        files->set(&TestFiles::held, true);
        for (int i = 0; i < 1000 && segment_files(dir).size() < 2; ++i) {
            journal->append(padded_record("lost-" + std::to_string(i)));
        }
        ASSERT_EQ(segment_files(dir).size(), 2u);
        journal->append(padded_record("lost-after-roll"));
        files->await_waiting(1);
        files->set(&TestFiles::fail_syncs, true);
        files->release();
        EXPECT_EQ(error_message([&] { journal->flush(); }), "Audit journal storage failure");
        EXPECT_EQ(ids(*journal), std::vector<std::string>{"durable@1"});
        files->set(&TestFiles::fail_syncs, false);
        kept.push_back("later");
        journal->append(padded_record(kept.back()));
        journal->flush();
    }
    const auto reopened = Journal::open(dir.path(), kAccount, 100'000'000)->reads().records();
    ASSERT_EQ(reopened.size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(reopened[i]->id, kept[i]);
}

// A server killed after a roll, with the segment it left not yet flushed, loses no acknowledged
// record.
TEST(JournalSpare, AcknowledgedAppendsSurviveSigkillAfterARollBeforeTheFlush) {
    TempDirectory dir;
    int reports[2];
    ASSERT_EQ(::pipe(reports), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(reports[0]);
        auto files = holding("sync 00000000000000000001.journal");
        auto journal = Journal::open(dir.path(), kAccount, 100'000'000, files);
        await_spare(dir, *files);
        for (int i = 0;; ++i) {
            journal->append(padded_record("r" + std::to_string(i)));
            // The first frame made the first segment out of the spare: the roll takes the next.
            if (i == 0) journal->await_spare();
            if (::write(reports[1], &i, sizeof i) != sizeof i) ::_exit(1);
        }
    }
    ::close(reports[1]);
    ASSERT_GT(child, 0);
    // 16 KiB records: the roll comes after about 256 of them. A roll that waited for the held
    // flush would stop the acknowledgements there.
    int last = -1;
    for (int got = 0; got < 320; ++got) {
        pollfd ready{reports[0], POLLIN, 0};
        if (::poll(&ready, 1, 30'000) != 1 || ::read(reports[0], &last, sizeof last) != sizeof last)
            break;
    }
    const bool rolled = fs::exists(segment(dir, 2));
    kill_child({child, reports[0]});
    ASSERT_EQ(last, 319);
    EXPECT_TRUE(rolled);
    auto journal = Journal::open(dir.path(), kAccount, 100'000'000);
    auto records = journal->reads().records();
    ASSERT_GE(records.size(), std::size_t(last + 1));
    for (int i = 0; i <= last; ++i) EXPECT_EQ(records[i]->id, "r" + std::to_string(i));
}

// A server killed while the next segment waits ready (or half made) leaves it behind: the next
// opening reads every acknowledged frame without it, replaces it, and rolls into the new one (a
// half-made one taken as a segment would stop the opening after).
TEST(JournalSpare, ASpareLeftByACrashIsIgnoredAndReplaced) {
    for (bool torn : {false, true}) {
        SCOPED_TRACE(torn ? "half-written spare" : "ready spare");
        TempDirectory dir;
        const auto spare = dir / "segment.spare";
        const auto child = journal_child(dir, [&](Journal& journal, int reports) {
            for (int i = 0; i < 40; ++i) journal.append(record("r" + std::to_string(i)));
            while (!fs::exists(spare) || fs::file_size(spare) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            int done = 1;
            if (::write(reports, &done, sizeof done) != sizeof done) ::_exit(1);
            while (true) ::pause();
        });
        ASSERT_GT(child.first, 0);
        int done = 0;
        const auto got = ::read(child.second, &done, sizeof done);
        kill_child(child);
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof done));
        ASSERT_TRUE(fs::exists(spare));
        if (torn) fs::resize_file(spare, 5);

        std::vector<std::string> expected;
        for (int i = 0; i < 40; ++i)
            expected.push_back("r" + std::to_string(i) + "@" + std::to_string(i + 1));
        {
            auto journal = Journal::open(dir.path(), kAccount, 100'000'000);
            EXPECT_EQ(ids(*journal), expected);
            EXPECT_EQ(journal->status(0)["tailRepairs"], 0);
            // Past the roll size, into the segment that replaced the one left behind.
            for (int i = 0; i < 1000 && segment_files(dir).size() < 2; ++i) {
                auto r = padded_record("p" + std::to_string(i));
                journal->append(r);
                expected.push_back(r.id + "@" + std::to_string(expected.size() + 1));
                if (fs::file_size(dir / "00000000000000000001.journal") >= kSegmentRollBytes) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            ASSERT_EQ(segment_files(dir).size(), 2u);
        }
        EXPECT_EQ(ids(*Journal::open(dir.path(), kAccount, 100'000'000)), expected);
    }
}

// A busy journal's later spares come filled with zeros up to the roll size. Past the last frame
// they are cut when the journal closes, and by the opening after a kill, which counts no
// repair: every answered record is there either way.
TEST(JournalSpare, TheZerosOfAFilledSpareAreCutAtACloseAndAfterAKill) {
    // Appends 16 KiB records until the third segment (the first one made from a filled spare)
    // holds a few; answers each appended record's number. The spare is awaited at each roll,
    // so that no roll makes its segment itself.
    const auto fill = [](const TempDirectory& dir, Journal& journal, const auto& answered) {
        int after_third = 0;
        journal.await_spare();
        for (int i = 0; after_third < 8; ++i) {
            journal.append(padded_record("r" + std::to_string(i)));
            answered(i);
            if (fs::exists(segment(dir, 3))) {
                ++after_third;
            } else if (fs::file_size(segment(dir, fs::exists(segment(dir, 2)) ? 2 : 1)) >
                       kSegmentRollBytes - 64 * 1024) {
                journal.await_spare();
            }
        }
    };
    {
        // A journal that filled no segment keeps spares of a header's size, after the roll that
        // took its first spare too.
        TempDirectory dir;
        const auto inode = [](const fs::path& path) {
            struct stat file_status {};
            return ::stat(path.c_str(), &file_status) == 0 ? file_status.st_ino : ino_t{0};
        };
        auto journal = Journal::open(dir.path(), kAccount, 100'000'000);
        journal->await_spare();
        const auto first_spare = inode(dir / "segment.spare");
        ASSERT_NE(first_spare, ino_t{0});
        journal->append(record("first"));
        // The roll took it (the next spare may already be there).
        ASSERT_EQ(inode(segment(dir, 1)), first_spare);
        journal->await_spare();
        EXPECT_NE(inode(dir / "segment.spare"), first_spare);
        EXPECT_LT(fs::file_size(dir / "segment.spare"), 4096u);
    }
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "closed");
        TempDirectory dir;
        int last = -1;
        if (killed) {
            const auto child = journal_child(dir, [&](Journal& journal, int reports) {
                fill(dir, journal, [&](int i) {
                    if (::write(reports, &i, sizeof i) != sizeof i) ::_exit(1);
                });
                int done = -1;
                if (::write(reports, &done, sizeof done) != sizeof done) ::_exit(1);
                while (true) ::pause();
            });
            ASSERT_GT(child.first, 0);
            for (int got = 0;; last = got) {
                pollfd ready{child.second, POLLIN, 0};
                ASSERT_EQ(::poll(&ready, 1, 30'000), 1);
                ASSERT_EQ(::read(child.second, &got, sizeof got), ssize_t(sizeof got));
                if (got < 0) break;
            }
            EXPECT_EQ(fs::file_size(segment(dir, 3)), kSegmentRollBytes);
            kill_child(child);
        } else {
            auto journal = Journal::open(dir.path(), kAccount, 100'000'000);
            fill(dir, *journal, [&](int i) { last = i; });
            EXPECT_EQ(fs::file_size(segment(dir, 3)), kSegmentRollBytes);
            EXPECT_LT(fs::file_size(segment(dir, 2)), kSegmentRollBytes + 64 * 1024);
        }
        if (!killed) {
            EXPECT_LT(fs::file_size(segment(dir, 3)), 9 * 17 * 1024);
        }
        auto journal = Journal::open(dir.path(), kAccount, 100'000'000);
        EXPECT_LT(fs::file_size(segment(dir, 3)), 9 * 17 * 1024);
        EXPECT_EQ(journal->status(0)["tailRepairs"], 0);
        const auto records = journal->reads().records();
        ASSERT_EQ(records.size(), std::size_t(last + 1));
        for (int i = 0; i <= last; ++i) EXPECT_EQ(records[i]->id, "r" + std::to_string(i));
        // The journal goes on after them.
        journal->append(record("after"));
        journal.reset();
        EXPECT_EQ(Journal::open(dir.path(), kAccount, 100'000'000)->reads().records().back()->id,
                  "after");
    }
}

// The message of the error a load ended with (empty when it loaded).
std::string load_outcome(Journal& journal) {
    std::promise<std::exception_ptr> ended;
    journal.start_loading([&](std::exception_ptr failure) { ended.set_value(failure); },
                          std::chrono::milliseconds(0));
    const auto failure = ended.get_future().get();
    if (!failure) return "";
    return error_message([&] { std::rethrow_exception(failure); });
}

// Whether `call` is still waiting a moment after it began on a thread of its own; the thread is
// returned to be joined once whatever it waits for has come.
std::pair<std::thread, bool> still_waiting(std::function<void()> call) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([call = std::move(call), done] {
        call();
        *done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return {std::move(thread), !*done};
}

// Opened without its records, a journal numbers appends after everything stored (found in the
// last segment that holds a record, else in the checkpoint) and takes them at once; its readers
// wait for the load and then see the stored records and the new ones, as a reopening does.
TEST(JournalLoad, AppendsGoOnWhileTheRecordsLoadAndReadersWaitForThem) {
    struct Case {
        const char* name;
        std::function<void(const TempDirectory&)> fill;
        std::vector<std::string> stored;
        std::uint64_t next;
    };
    const Case cases[] = {
        {"records in the last segment",
         [](const TempDirectory& dir) {
             write_segment(segment(dir, 1), {numbered("a", 1), numbered("b", 2)});
             write_segment(segment(dir, 2), {numbered("c", 3)});
         },
         {"a@1", "b@2", "c@3"},
         4},
        {"an intent completed last",
         [](const TempDirectory& dir) {
             write_segment(segment(dir, 1), {numbered("a", 1), numbered("i", 2, true),
                                             numbered("b", 3), numbered("i", 2)});
         },
         {"a@1", "i@2", "b@3"},
         4},
        {"only a header after a roll",
         [](const TempDirectory& dir) {
             write_segment(segment(dir, 1), {numbered("a", 1), numbered("b", 2)});
             write_segment(segment(dir, 2), {});
         },
         {"a@1", "b@2"},
         3},
        {"a torn tail in the last segment",
         [](const TempDirectory& dir) {
             write_segment(segment(dir, 1), {numbered("a", 1), numbered("b", 2)});
             fs::resize_file(segment(dir, 1), fs::file_size(segment(dir, 1)) - 3);
         },
         {"a@1"},
         2},
        {"everything compacted away",
         [](const TempDirectory& dir) {
             auto journal = Journal::open(dir.path(), kAccount, kLimit);
             journal->append(record("a", 1));
             journal->append(record("b", 1));
             journal->compact(INT64_MAX);
         },
         {},
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory dir;
        c.fill(dir);
        auto expected = c.stored;
        expected.push_back("new@" + std::to_string(c.next));
        {
            auto journal = Journal::open_unloaded(dir.path(), kAccount, kLimit);
            journal->append(record("new", 1000, {receipt("cloudwatch")}));
            journal->flush();
            EXPECT_TRUE(journal->reads().due().empty());
            auto [reader, waiting] = still_waiting([&] { journal->reads().newest_sequence(); });
            EXPECT_TRUE(waiting);
            EXPECT_EQ(load_outcome(*journal), "");
            reader.join();
            EXPECT_EQ(ids(*journal), expected);
            EXPECT_EQ(journal->reads().due().size(), 1u);
        }
        EXPECT_EQ(ids(*Journal::open(dir.path(), kAccount, kLimit)), expected);
    }
}

// What only the records show (here a torn segment before the last followed by a record numbered
// below the tear) fails the load as it fails an opening, and every reader gets that error.
TEST(JournalLoad, DamageTheLoadFindsFailsItAndItsReaders) {
    TempDirectory dir;
    write_segment(segment(dir, 1), {numbered("a", 1), numbered("b", 2), numbered("x", 3)});
    write_segment(segment(dir, 2), {numbered("c", 2)});
    fs::resize_file(segment(dir, 1), fs::file_size(segment(dir, 1)) - 3);
    auto journal = Journal::open_unloaded(dir.path(), kAccount, kLimit);
    const std::string damage = "Audit journal corruption quarantined; operator recovery required";
    EXPECT_EQ(load_outcome(*journal), damage);
    EXPECT_EQ(error_message([&] { journal->reads().newest_sequence(); }), damage);
    EXPECT_TRUE(fs::exists(segment(dir, 1, ".quarantine")));
}

// Eviction must see the oldest records, so nothing is evicted while they load: an append past
// the byte limit is taken at once (a full journal does not hold up the changes made while it
// loads), and the load's end evicts the oldest stored record, not the newer one. Only an append
// that would pass twice the limit, the bound on disk, is refused meanwhile.
TEST(JournalLoad, AppendsPastTheLimitGoOnAndTheLoadEvictsTheOldest) {
    TempDirectory dir;
    std::uint64_t full = 0;
    {
        auto journal = Journal::open(dir.path(), kAccount, kLimit);
        for (const char* id : {"a", "b", "c"}) journal->append(record(id));
        full = journal->status(0)["bytes"].get<std::uint64_t>();
    }
    auto journal = Journal::open_unloaded(dir.path(), kAccount, full);
    auto appended = std::async(std::launch::async, [&] { journal->append(record("d")); });
    const bool at_once = appended.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(at_once);
    auto oversized = record("oversized");
    oversized.payload["padding"] = std::string(full, 'x');
    EXPECT_EQ(error_message([&] { journal->append(std::move(oversized)); }),
              "Audit journal byte limit reached");
    EXPECT_EQ(load_outcome(*journal), "");
    appended.get();
    EXPECT_EQ(ids(*journal), (std::vector<std::string>{"b@2", "c@3", "d@4"}));
    EXPECT_LE(journal->status(0)["bytes"].get<std::uint64_t>(), full);
}

// Changes are admitted without the state lock while the credit the journal publishes covers
// them, and that credit never grants what the state would refuse: a room let go of is there
// again at once, an intent's frame comes off it, and changes reserving from many threads while
// others append owed changes of their own never hold more than the limit leaves.
TEST(JournalHistory, TheCreditChangesReserveFromNeverGrantsPastTheRoom) {
    constexpr std::uint64_t limit = 1 << 20;
    const auto change = [](const std::string& id, std::size_t padding, bool delivered = false) {
        auto r = record(id, 1000, {receipt("cloudwatch", delivered)});
        r.payload["padding"] = std::string(padding, 'x');
        r.changed_state = true;
        return r;
    };
    // The largest room admit_change grants now, found by halving (each room let go of).
    const auto room_left = [](Journal& journal) {
        std::uint64_t low = 0, high = limit;
        while (low < high) {
            const auto middle = (low + high + 1) / 2;
            try {
                (void)journal.admit_change(middle);
                low = middle;
            } catch (const AwsError&) {
                high = middle - 1;
            }
        }
        return low;
    };
    TempDirectory dir;
    auto journal = Journal::open(dir.path(), kAccount, limit);
    for (int n = 0; n < 4; ++n) journal->append(change("w" + std::to_string(n), 100 * 1024));
    const auto room = room_left(*journal);
    ASSERT_GT(room, 400u * 1024);
    {
        const auto held = journal->admit_change(room);
        EXPECT_EQ(error_message([&] { (void)journal->admit_change(1); }),
                  "Audit journal byte limit reached");
    }
    EXPECT_EQ(room_left(*journal), room);
    auto intent = record("i1", 1000, {}, true);
    intent.payload["padding"] = std::string(100 * 1024, 'x');
    journal->append(intent);
    const auto after_intent = room_left(*journal);
    EXPECT_LT(after_intent, room - 100 * 1024);
    EXPECT_GT(after_intent, room - 110 * 1024);

    TempDirectory raced_dir;
    auto raced = Journal::open(raced_dir.path(), kAccount, limit);
    raced->append(change("start", 1024));
    constexpr std::uint64_t unit = 16 * 1024;
    std::atomic<std::uint64_t> held_bytes{0};
    std::atomic<bool> full{false};
    std::vector<std::thread> threads;
    std::vector<std::vector<ChangeRoom>> held(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Refused, they try again until the appends are refused too.
            while (!full.load()) {
                try {
                    held[t].push_back(raced->admit_change(unit / 4));
                    held_bytes += unit / 4;
                } catch (const AwsError&) {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; !full.load(); ++n) {
                try {
                    raced->append(change("a" + std::to_string(t) + "-" + std::to_string(n), unit));
                } catch (const AwsError&) {
                    full = true;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_LE(raced->status(0)["bytes"].get<std::uint64_t>() + held_bytes.load(), limit);
}

// Admits a change and appends it as a call that changed state would, counting what came of it:
// kept (admitted and written), refused before it ran ("AuditCapacityExceeded"), or admitted and
// then not written (never, if admission keeps its promise).
struct Admissions {
    std::atomic<int> kept{0}, refused{0}, unkept{0};

    void change(Journal& journal, Record change) {
        change.changed_state = true;
        const auto text = json_text(change.payload);
        try {
            auto room = journal.admit_change(text.size() + 512);
            try {
                journal.append(std::move(change), text, std::nullopt, std::move(room));
                ++kept;
            } catch (const AwsError&) {
                ++unkept;
            }
        } catch (const AwsError& error) {
            EXPECT_EQ(error.code, "AuditCapacityExceeded");
            ++refused;
        }
    }
};

// Past the limit on disk the records of changes no sink waits for are moved out of the oldest
// segments while changes go on being admitted without the state lock: every change admitted is
// written (the move's frames never take the room an admission was granted), and the disk bound
// holds.
TEST(JournalHistory, ChangesAdmittedWhileChangesAreMovedEachKeepTheirRecord) {
    constexpr std::uint64_t limit = 6 << 20;
    TempDirectory dir;
    auto journal = Journal::open(dir.path(), kAccount, limit);
    Admissions admissions;
    std::atomic<int> reads{0};
    std::atomic<bool> changing{true};
    // History between the changes, evicted first: the oldest segments are left holding changes.
    std::thread reader([&] {
        for (int n = 0; changing.load(); ++n) {
            auto read = record("read-" + std::to_string(n), 1000, {receipt("cloudwatch", true)});
            read.payload["padding"] = std::string(16 * 1024, 'x');
            try {
                journal->append(std::move(read));
            } catch (const AwsError&) {  // the disk bound, until reclaim catches up
            }
            ++reads;
        }
    });
    std::vector<std::thread> changers;
    for (int t = 0; t < 6; ++t) {
        changers.emplace_back([&, t] {
            for (int n = 0; n < 1500; ++n) {
                // A change a read at most, so that changes stay a small share of each segment.
                while (reads.load() < n) std::this_thread::yield();
                // Delivered: no sink waits for them, so a move may take them forward.
                auto change = record("change-" + std::to_string(t) + "-" + std::to_string(n), 1000,
                                     {receipt("cloudwatch", true)});
                change.payload["padding"] = std::string(512, 'x');
                admissions.change(*journal, std::move(change));
            }
        });
    }
    for (auto& changer : changers) changer.join();
    changing = false;
    reader.join();
    journal->await_reclaim();
    EXPECT_EQ(admissions.unkept.load(), 0)
        << admissions.kept.load() << " kept, " << admissions.refused.load() << " refused";
    EXPECT_EQ(admissions.refused.load(), 0);
    // Moved forward and dropped: the first segments are gone.
    EXPECT_NE(segment_files(dir).front(), "00000000000000000001.journal");
    std::uint64_t on_disk = 0;
    for (const auto& name : segment_files(dir)) on_disk += fs::file_size(dir.path() / name);
    EXPECT_LE(on_disk, 2 * limit + kSegmentRollBytes);  // the spare's zeros are not frames
}

// Changes admitted while rewrites run beside them, the journal held near its limit by records a
// sink still waits for: each change whose room was granted keeps its record (its append, taking
// that room, is never refused), whichever part of a rewrite the admission met.
TEST(JournalHistory, ChangesAdmittedWhileRewritesRunEachKeepTheirRecord) {
    constexpr std::uint64_t limit = 1 << 20;
    TempDirectory dir;
    auto journal = Journal::open(dir.path(), kAccount, limit);
    const auto padded = [](Record r, std::size_t padding) {
        r.payload["padding"] = std::string(padding, 'x');
        return r;
    };
    // Owed records a rewrite keeps and moves; delivered ones it drops.
    for (int n = 0; n < 400; ++n) {
        journal->append(
            padded(record("owed-" + std::to_string(n), 1000, {receipt("cloudwatch")}), 1024));
    }
    std::atomic<bool> changing{true};
    Admissions admissions;
    std::atomic<int> rewrites{0};
    std::thread compactor([&] {
        for (int round = 0; changing.load(); ++round) {
            for (int n = 0; n < 40; ++n) {
                try {
                    journal->append(
                        padded(record("done-" + std::to_string(round) + "-" + std::to_string(n),
                                      1000, {receipt("cloudwatch", true)}),
                               2048));
                } catch (const AwsError&) {
                }
            }
            journal->compact(2000);
            ++rewrites;
        }
    });
    std::vector<std::thread> changers;
    for (int t = 0; t < 6; ++t) {
        changers.emplace_back([&, t] {
            // Until the compactor has rewritten the journal a number of times (bounded, so that a
            // compactor that stalls fails the test instead of hanging it).
            for (int n = 0; n < 20000 && rewrites.load() < 20; ++n) {
                // Owed to a sink too: nothing evicts them, so the room they may take runs out.
                auto change = padded(record("change-" + std::to_string(t) + "-" + std::to_string(n),
                                            1000, {receipt("cloudwatch")}),
                                     512);
                admissions.change(*journal, std::move(change));
            }
        });
    }
    for (auto& changer : changers) changer.join();
    changing = false;
    compactor.join();
    EXPECT_GE(rewrites.load(), 20);
    EXPECT_GT(admissions.kept.load(), 0);
    EXPECT_EQ(admissions.unkept.load(), 0)
        << admissions.kept.load() << " kept, " << admissions.refused.load() << " refused";
    EXPECT_GT(admissions.refused.load(), 0);  // the journal filled: the admissions were measured
    // What the journal holds stays inside its limit, and its measure counts no less: eviction
    // taking a record a rewrite had already taken in left the measure short of the frame.
    std::uint64_t held = 0;
    journal->reads().oldest_first([&](const StoredRecord& r) { held += r.frame_cost(); });
    EXPECT_LE(held, limit);
    EXPECT_GE(journal->status(0)["bytes"].get<std::uint64_t>(), held);
}

}  // namespace
}  // namespace quoravin::services::observability::journal
