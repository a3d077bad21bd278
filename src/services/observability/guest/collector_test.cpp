/*
 * Drives the collector with scripted guest answers, an in-memory journal and a change log in a
 * temporary directory. A test queues chunks or errors on the reader, calls poll or pass, and then
 * looks at the journal's records, the stored cursor or the cursor that the reader was handed. The
 * fixture owns the journal, store, directory and log files, so a second collector in the same test
 * opens the same catalog. The clock is set by hand and generations are fixed, which lets expected
 * times and digests be written out in full.
 */
#include "services/observability/guest/collector.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <variant>
#include <vector>

#include "test_support/memory_snapshot_store.hpp"
#include "models/digest.hpp"
#include "models/ec2/record.hpp"
#include "services/observability/observability.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/fake_machines.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::observability::guest {
namespace {

using clients::machines::MachineInfo;
using clients::machines::MachineState;
using clients::machines::OwnedMachine;
using test_support::Refusal;

// The refusal expected for a chunk or mask that poll turns down, and for a stored table that does
// not load.
const Refusal failure{"InternalFailure", "Guest log collection failure", 500};

// Answers each read with the next scripted chunk (or error) and keeps what it was asked.
class ScriptedReader final : public GuestReader {
  public:
    // The cursor is the one poll passes in after its generation check, so it can show a restart
    // that the stored cursor does not show yet.
    struct Asked {
        std::string instance_id;
        std::string generation;
        Cursor cursor;
    };
    std::deque<std::variant<GuestChunk, AwsError>> answers;
    std::vector<Asked> asked;

    GuestChunk read(const std::string& instance_id, const std::string& generation,
                    const GuestSource&, const Cursor& cursor, std::uint64_t) override {
        asked.push_back({instance_id, generation, cursor});
        // A read beyond the script throws, so a poll that a test did not plan for fails instead of
        // passing as an empty batch.
        if (answers.empty()) throw AwsError::internal("no answer scripted");
        auto answer = std::move(answers.front());
        answers.pop_front();
        // The error has already been popped, so a retry gets the next answer. The request was
        // noted in asked before this, so a failed read counts there too.
        if (auto* error = std::get_if<AwsError>(&answer)) throw *error;
        return std::get<GuestChunk>(answer);
    }
};

// offset_after is the position after the data, not its start: "bcd\n" read from 2 has 6. The
// generation has to equal the one given to poll, or check_chunk refuses the chunk; hence the
// default of 1000 that most tests poll with.
GuestChunk file_chunk(std::string identity, std::uint64_t offset_after, std::string data,
                      bool gap = false, std::string generation = "1000") {
    GuestChunk chunk;
    chunk.identity = std::move(identity);
    chunk.generation = std::move(generation);
    chunk.data = std::move(data);
    chunk.offset = offset_after;
    chunk.gap = gap;
    return chunk;
}

// poll compares masks along with the rest of the source, so a test with masks must give the same
// ones to the settings and to poll.
GuestSource file_source(std::vector<std::string> masks = {}) {
    return GuestSource{"app", "/var/log/app.log", std::nullopt, std::move(masks)};
}
// With no path set, poll takes the journal branch: ids come from entry keys and the stored offset
// stays 0.
GuestSource journal_source() { return GuestSource{"unit", std::nullopt, "app.service", {}}; }

// One collected line as the tests compare it.
struct Line {
    // The flags default to false, so an ordinary expected line needs its text alone. Lines are
    // filled by position, here and in lines(), so the order of the fields matters.
    std::string message;
    bool truncated = false;
    bool gap = false;
    bool invalid_utf8 = false;
    bool operator==(const Line&) const = default;
};
// GoogleTest finds this through argument-dependent lookup; without it a failed comparison would
// print the raw bytes of the struct.
void PrintTo(const Line& line, std::ostream* out) {
    *out << '"' << line.message << '"' << (line.truncated ? " truncated" : "")
         << (line.gap ? " gap" : "") << (line.invalid_utf8 ? " invalidUtf8" : "");
}

class GuestLogCollector : public ::testing::Test {
  protected:
    // Members are built from top to bottom: hub takes clock and journal, so both have to stand
    // above it.
    std::shared_ptr<journal::Journal> journal =
        journal::Journal::memory("123456789012", 10'000'000);
    // Milliseconds since the epoch for 2027-01-15T08:00:00.042 UTC. The odd 42 shows that the
    // record's time keeps its milliseconds.
    std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>(
        clock::WallTime{std::chrono::milliseconds(1'800'000'000'042)});
    std::shared_ptr<Observability> hub = Observability::create(
        ObservabilityConfig{}, "123456789012", RegionCatalog({Region("us-east-1")}), clock,
        std::make_shared<ids::SequentialIds>(), journal);
    std::shared_ptr<ScriptedReader> reader = std::make_shared<ScriptedReader>();
    std::shared_ptr<clients::catalog::MemorySnapshotStore> store =
        std::make_shared<clients::catalog::MemorySnapshotStore>();
    test_support::TempDirectory directory;
    std::shared_ptr<test_support::FailingLogFiles> files =
        std::make_shared<test_support::FailingLogFiles>();

    // The small default batch makes eight characters without a newline an oversized line. poll
    // returns without reading unless enabled is set and the instance is listed.
    GuestLogConfig settings(std::vector<GuestSource> sources, std::uint64_t batch_bytes = 8) {
        GuestLogConfig config;
        config.enabled = true;
        config.instances = {"i-1"};
        config.sources = std::move(sources);
        config.batch_bytes = batch_bytes;
        return config;
    }
    // Each call opens a new log over the same directory and store, so a later collector sees what
    // an earlier one committed. Going through files lets a test make a log operation fail.
    std::shared_ptr<GuestCollector> collector(GuestLogConfig config) {
        auto log = std::make_shared<clients::catalog::ChangeLog>(
            directory.path(), "guest-log-cursors", "123456789012/guest-log-cursors", nullptr,
            clients::catalog::ChangeLog::Options{}, files);
        return GuestCollector::create(std::move(config), hub, reader, store, std::move(log),
                                      "123456789012/guest-log-cursors");
    }
    // Filtering by kind keeps any other journal records out of the counts and indexes that the
    // tests use.
    std::vector<nlohmann::json> payloads() const {
        std::vector<nlohmann::json> found;
        for (const auto& record : journal->reads().records()) {
            if (record->kind == "guest") found.push_back(record->payload);
        }
        return found;
    }
    std::vector<Line> lines() const {
        std::vector<Line> found;
        for (const auto& payload : payloads()) {
            const auto& detail = payload["detail"];
            found.push_back(
                {detail["message"], detail["truncated"], detail["gap"], detail["invalidUtf8"]});
        }
        return found;
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> found;
        for (const auto& record : journal->reads().records()) {
            if (record->kind == "guest") found.push_back(record->id);
        }
        return found;
    }
};

// What a file source makes of the batches it reads, one after another, and where it stands.
TEST_F(GuestLogCollector, FileBatchesBecomeLines) {
    // expected holds the lines of all reads together, while offset, gaps and dropping describe the
    // cursor after the last read.
    struct Case {
        const char* name;
        std::vector<std::string> masks;
        std::vector<GuestChunk> reads;
        std::vector<Line> expected;
        std::uint64_t offset;
        std::uint64_t gaps;
        bool dropping;
    };
    // Offsets count raw file bytes, so swapping one bad byte for three leaves the last case at 3.
    // The first case takes 2 of 5 bytes from base 0, then all 4 from base 2, ending at 6. In the
    // shortened case the end 2 lies before the stored 4, which makes the reset. The case with a
    // guest gap has both a reported gap and a smaller offset, yet counts one gap. In the masking
    // case the first mask leaves "[MASKED]\n", and the second needs that output, newline included,
    // to match.
    const std::vector<Case> cases = {
        {"a partial line waits for its newline",
         {},
         {file_chunk("1:1", 5, "a\nbcd"), file_chunk("1:1", 6, "bcd\n")},
         {{"a\n"}, {"bcd\n"}},
         6,
         0,
         false},
        {"a partial line alone moves nothing", {}, {file_chunk("1:1", 3, "abc")}, {}, 0, 0, false},
        {"an oversized line gives one placeholder, its rest is skipped",
         {},
         {file_chunk("1:1", 8, "12345678"), file_chunk("1:1", 16, "90123456"),
          file_chunk("1:1", 24, "tail\nok\n")},
         {{"[OVERSIZED LOG LINE OMITTED]", true}, {"ok\n"}},
         24,
         0,
         false},
        {"a line of exactly the batch with its newline last is ordinary",
         {},
         {file_chunk("1:1", 8, "1234567\n")},
         {{"1234567\n"}},
         8,
         0,
         false},
        {"a rotated file starts over with a gap",
         {},
         {file_chunk("1:1", 2, "a\n"), file_chunk("1:2", 2, "b\n")},
         {{"a\n"}, {"b\n", false, true}},
         2,
         1,
         false},
        {"a shortened file starts over with a gap",
         {},
         {file_chunk("1:1", 4, "a\nb\n"), file_chunk("1:1", 2, "c\n")},
         {{"a\n"}, {"b\n"}, {"c\n", false, true}},
         2,
         1,
         false},
        {"a gap the guest saw counts and ends the dropping",
         {},
         {file_chunk("1:1", 8, "xxxxxxxx"), file_chunk("1:1", 2, "d\n", true)},
         {{"[OVERSIZED LOG LINE OMITTED]", true}, {"d\n", false, true}},
         2,
         1,
         false},
        {"masks apply in order and see the newline",
         {"secret=\\S+", "\\[MASKED\\]\\n"},
         {file_chunk("1:1", 9, "secret=1\n"), file_chunk("1:1", 13, "k=v\n")},
         {{"[MASKED]"}, {"k=v\n"}},
         13,
         0,
         false},
        {"invalid UTF-8 is replaced and flagged",
         {},
         {file_chunk("1:1", 3, "a\xff\n")},
         {{"a\xef\xbf\xbd\n", false, false, true}},
         3,
         0,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own journal, hub, store and directory; with shared ones, the cursor
        // and ids of one case would carry over into the next.
        journal = journal::Journal::memory("123456789012", 10'000'000);
        hub = Observability::create(ObservabilityConfig{}, "123456789012",
                                    RegionCatalog({Region("us-east-1")}), clock,
                                    std::make_shared<ids::SequentialIds>(), journal);
        store = std::make_shared<clients::catalog::MemorySnapshotStore>();
        test_support::TempDirectory own;
        auto log = std::make_shared<clients::catalog::ChangeLog>(
            own.path(), "guest-log-cursors", "123456789012/guest-log-cursors", nullptr,
            clients::catalog::ChangeLog::Options{});
        // A batch of nine bytes for the masking case, eight elsewhere.
        const auto source = file_source(c.masks);
        auto collect = GuestCollector::create(settings({source}, c.masks.empty() ? 8 : 9), hub,
                                              reader, store, log, "123456789012/guest-log-cursors");
        for (const auto& chunk : c.reads) {
            // A poll makes a single read, so each chunk is queued just before the poll that takes
            // it.
            reader->answers.push_back(chunk);
            collect->poll("i-1", "1000", "eu-west-1", source);
        }
        EXPECT_EQ(lines(), c.expected);
        const auto cursor = collect->cursor("i-1", "app");
        EXPECT_EQ(cursor.offset, c.offset);
        EXPECT_EQ(cursor.gaps, c.gaps);
        EXPECT_EQ(cursor.dropping_line, c.dropping);
        const auto found = ids();
        // A set drops equal ids, so equal sizes mean that no two lines share one. The shortened
        // file needs the gap count for this: "a\n" and "c\n" both start at offset 0.
        EXPECT_EQ(std::set<std::string>(found.begin(), found.end()).size(), found.size());
    }
}

TEST_F(GuestLogCollector, RecordCarriesGroupStreamAndDigestId) {
    auto collect = collector(settings({file_source()}));
    // The chunk starts at file offset 3, not 0, so the digest below can tell a file offset from a
    // position within the chunk.
    reader->answers.push_back(file_chunk("1:1", 7, "a\nb\n", false));
    collect->poll("i-1", "1000", "eu-west-1", file_source());
    const auto found = payloads();
    ASSERT_EQ(found.size(), 2U);
    EXPECT_EQ(found[1], (nlohmann::json{{"region", "eu-west-1"},
                                        {"time", "2027-01-15T08:00:00.042+00:00"},
                                        {"source", "quoravin.ec2.logs"},
                                        {"resources", nlohmann::json::array()},
                                        {"detail",
                                         {{"message", "b\n"},
                                          {"source", "app"},
                                          {"instanceId", "i-1"},
                                          {"generation", "1000"},
                                          {"truncated", false},
                                          {"invalidUtf8", false},
                                          {"gap", false}}},
                                        {"group", "/oak-lane/ec2/i-1"},
                                        {"stream", "1000/app"}}));
    // The line starts at file offset 5: the chunk ends at 7 and holds 4 bytes.
    EXPECT_EQ(ids()[1], models::digest::sha256_hex("i-1|1000|app|1:1|0|5"));
    EXPECT_EQ(collect->cursor("i-1", "app"), (Cursor{"1000", "1:1", 7, std::nullopt, false, 0}));
}

TEST_F(GuestLogCollector, JournalEntryWithNewlinesGivesOneRecordPerLine) {
    auto collect = collector(settings({journal_source()}, 64));
    GuestChunk chunk = file_chunk("app.service", 0, "one\ntwo\nthree\n");
    // "one\ntwo\n" takes 8 bytes, so c1 covers the lines at 0 and 4 of its entry, and c2 begins at
    // 8 with "three\n".
    chunk.keys = {{0, "c1"}, {8, "c2"}};
    chunk.cursor = "c2";
    reader->answers.push_back(chunk);
    collect->poll("i-1", "1000", "us-east-1", journal_source());
    EXPECT_EQ(lines(), (std::vector<Line>{{"one\n"}, {"two\n"}, {"three\n"}}));
    EXPECT_EQ(ids(), (std::vector<std::string>{
                         models::digest::sha256_hex("i-1|1000|unit|app.service|c1|0"),
                         models::digest::sha256_hex("i-1|1000|unit|app.service|c1|4"),
                         models::digest::sha256_hex("i-1|1000|unit|app.service|c2|0")}));
    // The chunk was taken to its last byte, so its cursor c2 is stored; the offset stays 0 for a
    // journal source.
    EXPECT_EQ(collect->cursor("i-1", "unit"),
              (Cursor{"1000", "app.service", 0, std::string("c2"), false, 0}));
    // The next read goes on after the last entry taken.
    reader->answers.push_back(file_chunk("app.service", 0, ""));
    collect->poll("i-1", "1000", "us-east-1", journal_source());
    EXPECT_EQ(reader->asked.back().cursor.journal_cursor, "c2");
}

TEST_F(GuestLogCollector, NewGenerationStartsOverWithoutGapOnItsRecords) {
    auto collect = collector(settings({file_source()}));
    reader->answers.push_back(file_chunk("1:1", 2, "a\n"));
    collect->poll("i-1", "1000", "us-east-1", file_source());
    // Identity, offset and text are the same as in the first read; the generation is the sole
    // difference.
    reader->answers.push_back(file_chunk("1:1", 2, "a\n", false, "2000"));
    collect->poll("i-1", "2000", "us-east-1", file_source());

    // The restart shows in what the reader was asked: no identity, offset 0 and one gap more. With
    // the identity empty, the reset that follows does not flag the new line.
    EXPECT_EQ(reader->asked.back().cursor, (Cursor{"2000", "", 0, std::nullopt, false, 1}));
    EXPECT_EQ(lines(), (std::vector<Line>{{"a\n"}, {"a\n"}}));
    const auto found = payloads();
    EXPECT_EQ(found[1]["stream"], "2000/app");
    // The generation is part of the digest, so equal lines at equal places in two launches stay
    // two records.
    EXPECT_NE(ids()[0], ids()[1]);
    EXPECT_EQ(collect->cursor("i-1", "app"), (Cursor{"2000", "1:1", 2, std::nullopt, false, 1}));
}

TEST_F(GuestLogCollector, FailedCommitKeepsCursorAndTheRetryKeepsTheId) {
    auto collect = collector(settings({file_source()}));
    reader->answers.push_back(file_chunk("1:1", 2, "a\n"));
    // The sync belongs to the cursor's commit, which poll reaches only after the line has been
    // appended to the journal.
    files->fail_next(test_support::FailingLogFiles::Fault::sync);
    EXPECT_EQ(
        test_support::refusal_of([&] { collect->poll("i-1", "1000", "us-east-1", file_source()); }),
        (Refusal{"InternalFailure", "Cannot sync catalog transaction", 500}));
    // Not even the new generation is kept, although the record is already in the journal.
    EXPECT_EQ(collect->cursor("i-1", "app"), Cursor{});
    const auto first = ids();
    ASSERT_EQ(first.size(), 1U);

    reader->answers.push_back(file_chunk("1:1", 2, "a\n"));
    collect->poll("i-1", "1000", "us-east-1", file_source());
    // The generation is filled in by poll on a fresh cursor. gaps stays 0 because no earlier
    // generation was stored.
    EXPECT_EQ(reader->asked.back().cursor, (Cursor{"1000", "", 0, std::nullopt, false, 0}));
    // The line was appended twice under one id, and the journal lists it once.
    EXPECT_EQ(ids(), first);
    EXPECT_EQ(collect->cursor("i-1", "app").offset, 2U);

    // A collector built again over the same catalog goes on from there.
    collect.reset();
    // The first collector is let go before its directory is opened again, so the position can come
    // only from what was committed.
    EXPECT_EQ(collector(settings({file_source()}))->cursor("i-1", "app").offset, 2U);
}

TEST_F(GuestLogCollector, BadChunksFailAndMoveNothing) {
    struct Case {
        const char* name;
        GuestChunk chunk;
        std::vector<std::string> masks;
    };
    GuestChunk far_key = file_chunk("1:1", 2, "a\n");
    // The data has 2 bytes. A key at 2 would still pass check_chunk; 3 is the first that fails.
    far_key.keys = {{3, "c"}};
    GuestChunk long_key = file_chunk("1:1", 2, "a\n");
    // One byte over the limit of 512.
    long_key.keys = {{0, std::string(513, 'c')}};
    // Each case has a single fault, so the refusal can be traced to it. "12345678\n" is nine bytes
    // against a batch of eight, and "(" is an unclosed group, which fails after the chunk itself
    // has passed its check.
    const std::vector<Case> cases = {
        {"another generation", file_chunk("1:1", 2, "a\n", false, "999"), {}},
        {"more data than the batch", file_chunk("1:1", 9, "12345678\n"), {}},
        {"a key beyond the data", far_key, {}},
        {"a journal cursor over 512 bytes", long_key, {}},
        {"a mask that does not compile", file_chunk("1:1", 2, "a\n"), {"("}},
    };
    // The cases share one directory and one journal. That works because none of them commits or
    // appends; a case that did would show in the checks of the next one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = file_source(c.masks);
        auto collect = collector(settings({source}));
        reader->answers.push_back(c.chunk);
        EXPECT_EQ(
            test_support::refusal_of([&] { collect->poll("i-1", "1000", "us-east-1", source); }),
            failure);
        EXPECT_EQ(collect->cursor("i-1", "app"), Cursor{});
        EXPECT_TRUE(payloads().empty());
    }
    // A journal line before any key.
    auto collect = collector(settings({journal_source()}));
    GuestChunk keyless = file_chunk("app.service", 0, "a\nb\n");
    // The key passes check_chunk, since 2 lies within the 4 bytes, but the line at 0 has no key at
    // or before it. Building its id throws, so nothing is appended or committed.
    keyless.keys = {{2, "c"}};
    reader->answers.push_back(keyless);
    EXPECT_EQ(test_support::refusal_of(
                  [&] { collect->poll("i-1", "1000", "us-east-1", journal_source()); }),
              failure);
    EXPECT_EQ(collect->cursor("i-1", "unit"), Cursor{});
}

TEST_F(GuestLogCollector, ReadFailureKeepsTheCursor) {
    auto collect = collector(settings({file_source()}));
    // The reader's own error has to come through poll unchanged, not turned into the collector's
    // general failure.
    reader->answers.push_back(AwsError("AccessDenied", "no", 403));
    EXPECT_EQ(
        test_support::refusal_of([&] { collect->poll("i-1", "1000", "us-east-1", file_source()); }),
        (Refusal{"AccessDenied", "no", 403}));
    EXPECT_EQ(collect->cursor("i-1", "app"), Cursor{});
}

TEST_F(GuestLogCollector, PassReadsOnlyRunningListedInstancesOfTheirOwnRecord) {
    // Builds the stored record text. The id is a parameter of its own so that a machine's name and
    // its record can disagree.
    auto record = [](const std::string& id, std::int64_t launched_ms) {
        models::ec2::record::InstanceRecord r;
        r.region = "eu-west-1";
        r.instance.id = id;
        r.instance.launched = models::date_time::Instant(std::chrono::milliseconds(launched_ms));
        r.vpc = {"vpc-a", "10.0.0.0/16", "default", false, {}};
        r.subnet = {"subnet-a", "10.0.1.0/24", "eu-west-1a", false, {}};
        return r.serialized();
    };
    auto machines = std::make_shared<test_support::FakeMachines>();
    // Each of the first four fails one filter: i-other is not configured, i-stopped is not
    // running, i-foreign carries the record of i-else, and the record of i-broken does not parse.
    // i-1 comes last, so reaching it shows that none of them ended the pass.
    machines->owned_machines = {
        OwnedMachine{
            MachineInfo{"i-other", std::nullopt, MachineState::Running, std::nullopt, std::nullopt},
            record("i-other", 1), std::nullopt, {}},
        OwnedMachine{MachineInfo{"i-stopped", std::nullopt, MachineState::Stopped, std::nullopt,
                                 std::nullopt},
                     record("i-stopped", 1), std::nullopt, {}},
        OwnedMachine{MachineInfo{"i-foreign", std::nullopt, MachineState::Running, std::nullopt,
                                 std::nullopt},
                     record("i-else", 1), std::nullopt, {}},
        OwnedMachine{MachineInfo{"i-broken", std::nullopt, MachineState::Running, std::nullopt,
                                 std::nullopt},
                     "{", std::nullopt, {}},
        OwnedMachine{
            MachineInfo{"i-1", std::nullopt, MachineState::Running, std::nullopt, std::nullopt},
            record("i-1", 1'700'000'000'123), std::nullopt, {}},
    };
    auto config = settings({file_source(), journal_source()});
    // Lists all machines but i-other, so that the other three are turned away by their state or
    // record and not by this list.
    config.instances = {"i-1", "i-stopped", "i-foreign", "i-broken"};
    auto collect = collector(config);
    // The first source fails; the pass goes on with the second.
    reader->answers.push_back(AwsError::internal("Guest log collection failure"));
    // The generation is the launch time in milliseconds as text. It has to match what pass derives
    // from the record of i-1, or the chunk would be refused.
    reader->answers.push_back(file_chunk("app.service", 0, "", false, "1700000000123"));
    collect->pass(*machines, clients::machines::MachineOwner("/data"));
    // The two reads are the two sources of i-1; another machine let through would add to the
    // count.
    ASSERT_EQ(reader->asked.size(), 2U);
    for (const auto& asked : reader->asked) {
        EXPECT_EQ(asked.instance_id, "i-1");
        EXPECT_EQ(asked.generation, "1700000000123");
    }
    // The chunk had no data, yet its identity was stored, which shows that the second source was
    // polled through to its commit.
    EXPECT_EQ(collect->cursor("i-1", "unit").identity, "app.service");

    // A failed listing reads nothing; an empty list of instances admits none.
    reader->asked.clear();
    // pass catches the listing error itself, so the plain call below must return without throwing.
    machines->owned_failure = "lxc list failed";
    collect->pass(*machines, clients::machines::MachineOwner("/data"));
    collect.reset();
    machines->owned_failure.reset();
    config.instances = {};
    collector(config)->pass(*machines, clients::machines::MachineOwner("/data"));
    EXPECT_TRUE(reader->asked.empty());
}

TEST_F(GuestLogCollector, StoredTableLoadsInBothFormsAndRefusesOthers) {
    // One entry is an object with named fields, the other an array by position: generation,
    // identity, offset, journal cursor, dropping flag, gaps. An absent journal_cursor loads as
    // none, and an unknown field is passed over.
    store = std::make_shared<clients::catalog::MemorySnapshotStore>(
        true, nlohmann::json{{"i-1/app",
                              {{"generation", "1000"},
                               {"identity", "1:1"},
                               {"offset", 5},
                               {"dropping_line", true},
                               {"gaps", 2},
                               {"extra", "ignored"}}},
                             {"i-1/unit", {"1000", "app.service", 0, "c9", false, 1}}});
    auto collect = collector(settings({file_source()}));
    EXPECT_EQ(collect->cursor("i-1", "app"), (Cursor{"1000", "1:1", 5, std::nullopt, true, 2}));
    EXPECT_EQ(collect->cursor("i-1", "unit"),
              (Cursor{"1000", "app.service", 0, std::string("c9"), false, 1}));

    // In turn: a table that is not an object, an entry that lacks most of its fields, and an array
    // entry whose offset is negative.
    for (const auto& stored :
         {nlohmann::json::array(), nlohmann::json{{"i-1/app", {{"generation", "1"}}}},
          nlohmann::json{{"i-1/app", {"1", "x", -1, nullptr, false, 0}}}}) {
        SCOPED_TRACE(stored.dump());
        store = std::make_shared<clients::catalog::MemorySnapshotStore>(true, stored);
        // A new directory per document leaves no earlier changes to replay, so the stored document
        // alone decides the outcome.
        test_support::TempDirectory own;
        auto log = std::make_shared<clients::catalog::ChangeLog>(
            own.path(), "guest-log-cursors", "123456789012/guest-log-cursors", nullptr,
            clients::catalog::ChangeLog::Options{});
        // The error comes out of create, while the table is loading, so the caller never gets a
        // collector with a half-read table.
        EXPECT_EQ(test_support::refusal_of([&] {
                      GuestCollector::create(settings({file_source()}), hub, reader, store, log,
                                             "123456789012/guest-log-cursors");
                  }),
                  failure);
    }
}

TEST_F(GuestLogCollector, UnconfiguredInstanceOrSourceIsNotRead) {
    auto collect = collector(settings({file_source()}));
    collect->poll("i-2", "1000", "us-east-1", file_source());
    // The name "app" is configured but the mask list differs, so the source as a whole does not
    // match. With no answers scripted, a read would throw as well as show up in asked.
    collect->poll("i-1", "1000", "us-east-1", file_source({"other"}));
    EXPECT_TRUE(reader->asked.empty());
}

}  // namespace
}  // namespace quoravin::services::observability::guest
