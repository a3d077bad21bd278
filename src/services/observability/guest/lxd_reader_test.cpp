/*
 * Tests the answer parser, the LXD reader and both guest programs without an LXD host. The parser
 * gets literal outputs; the reader runs against fake machines and a shell script in place of lxc,
 * which records its arguments. The Python programs run on the host, over scratch files or a fake
 * journalctl, and their output goes through parse_answer, so the two sides of the answer format
 * are tested together. Failures are compared as whole refusals of code, message and status.
 */
#include "services/observability/guest/lxd_reader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "clients/shell.hpp"
#include "models/base64.hpp"
#include "models/ec2/record.hpp"
#include "test_support/fake_machines.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::observability::guest {
namespace {

using clients::machines::MachineInfo;
using clients::machines::MachineState;
using clients::machines::OwnedMachine;
using test_support::Refusal;

// The two refusals are kept apart because the reader separates a guest it may not read from a
// collection that failed.
const Refusal read_failure{"InternalFailure", "Guest log collection failure", 500};
const Refusal not_ours{"AccessDenied", "Guest does not belong to this installation or is stopped",
                       403};

// The generation is fixed at "1000", the value these tests pass to parse_answer and read. It comes
// from the caller and not from the program's answer.
GuestChunk chunk_of(std::string identity, std::string data, std::uint64_t offset,
                    std::optional<std::string> cursor = std::nullopt, bool gap = false,
                    std::vector<std::pair<std::uint64_t, std::string>> keys = {}) {
    return GuestChunk{std::move(identity),
                      "1000",
                      std::move(data),
                      std::move(keys),
                      std::move(cursor),
                      offset,
                      gap};
}

// Runs a table of raw outputs through parse_answer with a limit of 16, pairing values just inside
// a bound with values just past it.
TEST(GuestLogAnswer, OutputsReadAsChunksOrFail) {
    struct Case {
        std::string name;
        std::string output;
        std::optional<GuestChunk> expected;  // none: the read fails
    };
    const std::uint64_t limit = 16;
    const std::string smallest = R"({"identity":"u","offset":0,"data":""})";
    // Pads the 37-character answer with 16379 spaces to reach exactly 2 * 16 + 16384 = 16416
    // characters. JSON permits the trailing blanks, so this output is accepted and one more space
    // tips it over the bound.
    const std::string padded = std::string(2 * limit + 16384 - smallest.size(), ' ');
    // In the first case "YQpiCg==" decodes to the four bytes "a\nb\n", while the offset 9 is taken
    // as given and not derived from the data length. The 16-byte and 17-byte data cases sit on
    // either side of the decoded limit. Null is accepted for the cursor but refused for the keys.
    const std::vector<Case> cases = {
        {"a file answer", R"({"identity":"5:7","offset":9,"data":"YQpiCg==","gap":false})",
         chunk_of("5:7", "a\nb\n", 9)},
        {"a journal answer",
         R"( {"identity":"u","offset":0,"data":"YQo=","cursor":"c","gap":true,"keys":[[0,"c"]]} )",
         chunk_of("u", "a\n", 0, "c", true, {{0, "c"}})},
        {"null cursor and missing gap", R"({"identity":"u","offset":0,"data":"","cursor":null})",
         chunk_of("u", "", 0)},
        {"a gap that is not true", R"({"identity":"u","offset":0,"data":"","gap":1})",
         chunk_of("u", "", 0)},
        {"data of exactly the limit",
         R"({"identity":"u","offset":16,"data":")" + models::base64::encode(std::string(16, 'x')) +
             R"("})",
         chunk_of("u", std::string(16, 'x'), 16)},
        {"output at the bound", smallest + padded, chunk_of("u", "", 0)},
        {"output past the bound", smallest + padded + " ", std::nullopt},
        {"text after the JSON", R"({"identity":"u","offset":0,"data":""} x)", std::nullopt},
        {"two values", R"({"identity":"u","offset":0,"data":""}{})", std::nullopt},
        {"not JSON", "Traceback", std::nullopt},
        {"not an object", "[]", std::nullopt},
        {"bad base64", R"({"identity":"u","offset":0,"data":"YQ="})", std::nullopt},
        {"base64 without padding", R"({"identity":"u","offset":0,"data":"YQ"})", std::nullopt},
        {"data over the limit",
         R"({"identity":"u","offset":0,"data":")" + models::base64::encode(std::string(17, 'x')) +
             R"("})",
         std::nullopt},
        {"data not a string", R"({"identity":"u","offset":0,"data":7})", std::nullopt},
        {"identity not a string", R"({"identity":5,"offset":0,"data":""})", std::nullopt},
        {"identity missing", R"({"offset":0,"data":""})", std::nullopt},
        {"negative offset", R"({"identity":"u","offset":-1,"data":""})", std::nullopt},
        {"fractional offset", R"({"identity":"u","offset":1.5,"data":""})", std::nullopt},
        {"keys not an array", R"({"identity":"u","offset":0,"data":"","keys":{}})", std::nullopt},
        {"keys null", R"({"identity":"u","offset":0,"data":"","keys":null})", std::nullopt},
        {"a key of one element", R"({"identity":"u","offset":0,"data":"","keys":[[0]]})",
         std::nullopt},
        {"a key with a text offset", R"({"identity":"u","offset":0,"data":"","keys":[["0","c"]]})",
         std::nullopt},
        {"a key with a negative offset",
         R"({"identity":"u","offset":0,"data":"","keys":[[-1,"c"]]})", std::nullopt},
        {"a key with a number cursor", R"({"identity":"u","offset":0,"data":"","keys":[[0,1]]})",
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message, since the cases share the same assertion lines.
        SCOPED_TRACE(c.name);
        if (c.expected) {
            EXPECT_EQ(parse_answer(c.output, "1000", limit), *c.expected);
        } else {
            EXPECT_EQ(test_support::refusal_of([&] { parse_answer(c.output, "1000", limit); }),
                      read_failure);
        }
    }
}

// Builds the serialized record that the reader parses back. The launch time in milliseconds is
// what read compares with the generation, so 1000 here matches "1000" and 999 does not.
std::string instance_record(const std::string& id, std::int64_t launched_ms) {
    models::ec2::record::InstanceRecord r;
    r.region = "us-east-1";
    r.instance.id = id;
    r.instance.launched = models::date_time::Instant(std::chrono::milliseconds(launched_ms));
    return r.serialized();
}

// An `lxc` that prints `output` and exits with `status`, recording its arguments.
std::string fake_lxc(const test_support::TempDirectory& directory, const std::string& output,
                     int status) {
    const auto script = directory / "lxc";
    // The temporary stream closes at the end of the statement, so the answer is completely written
    // before the script can run.
    std::ofstream(directory / "answer") << output;
    // The script finds its files through its own path, so it works from any working directory. It
    // writes one argument per line, which means the multi-line Python program spreads over many
    // lines of the args file.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
                          << "cat \"$(dirname \"$0\")/answer\"\nexit " << status << "\n";
    // A new file has no execute permission, and without it the shell could not start the script.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script.string();
}

// Goes through listings that must be refused, then an accepted one, then a listing that fails, all
// with the same reader. The reader asks for the machines on each read, so changing the fake
// between reads is enough.
TEST(GuestLogReader, ReadsOnlyARunningMachineOfTheAskedGeneration) {
    test_support::TempDirectory directory;
    const auto lxc =
        fake_lxc(directory, R"({"identity":"5:7","offset":2,"data":"YQo=","gap":false})", 0);
    auto machines = std::make_shared<test_support::FakeMachines>();
    LxdGuestReader reader(lxc, clients::machines::MachineOwner("/data"), machines);
    const GuestSource source{"app", "/var/log/app.log", std::nullopt, {}};
    struct Case {
        const char* name;
        std::vector<OwnedMachine> listed;
    };
    // Apart from the empty listing, each case departs from the accepted machine in one respect:
    // state, launch time, recorded id or readability. A refusal can therefore be traced to that
    // one check.
    const std::vector<Case> refused = {
        {"not listed", {}},
        {"stopped",
         {{MachineInfo{"i-1", std::nullopt, MachineState::Stopped, std::nullopt, std::nullopt},
           instance_record("i-1", 1000), std::nullopt, {}}}},
        {"another generation",
         {{MachineInfo{"i-1", std::nullopt, MachineState::Running, std::nullopt, std::nullopt},
           instance_record("i-1", 999), std::nullopt, {}}}},
        {"a record of another instance",
         {{MachineInfo{"i-1", std::nullopt, MachineState::Running, std::nullopt, std::nullopt},
           instance_record("i-2", 1000), std::nullopt, {}}}},
        {"an unreadable record",
         {{MachineInfo{"i-1", std::nullopt, MachineState::Running, std::nullopt, std::nullopt},
           "{}", std::nullopt, {}}}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        machines->owned_machines = c.listed;
        EXPECT_EQ(test_support::refusal_of([&] { reader.read("i-1", "1000", source, {}, 16); }),
                  not_ours);
        // The script creates args as soon as it runs, so its absence shows that the refusal came
        // before any command was started.
        EXPECT_FALSE(std::filesystem::exists(directory / "args"));
    }

    machines->owned_machines = {
        {MachineInfo{"i-1", std::nullopt, MachineState::Running, std::nullopt, std::nullopt},
         instance_record("i-1", 1000), std::nullopt, {}}};
    // The offset 42 differs from the 2 in the canned answer, so the assertions can tell the
    // position sent to the guest from the one returned by it.
    const Cursor cursor{"1000", "5:7", 42, std::nullopt, false, 0};
    EXPECT_EQ(reader.read("i-1", "1000", source, cursor, 16), chunk_of("5:7", "a\n", 2));
    std::ifstream args(directory / "args");
    std::vector<std::string> seen;
    for (std::string line; std::getline(args, line);) seen.push_back(line);
    // Guards the iterator arithmetic below, which would step outside the vector if the script had
    // recorded too little.
    ASSERT_GE(seen.size(), 6U);
    // The fixed arguments are checked at the front and the variable ones at the back, because the
    // program text between them covers an unspecified number of lines.
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 5),
              (std::vector<std::string>{"exec", "i-1", "--", "python3", "-c"}));
    EXPECT_EQ(std::vector<std::string>(seen.end() - 4, seen.end()),
              (std::vector<std::string>{"/var/log/app.log", "42", "5:7", "16"}));

    // The machine is still listed as valid here, so the refusal comes from the listing itself. It
    // has to be a collection failure and not AccessDenied, since ownership could not be
    // determined.
    machines->owned_failure = "list failed";
    EXPECT_EQ(test_support::refusal_of([&] { reader.read("i-1", "1000", source, cursor, 16); }),
              read_failure);
}

// Uses a machine that passes the ownership check, so each failure arises later: from the exit
// status, from starting the program, or from building its arguments.
TEST(GuestLogReader, FailedCommandsAndSourcesWithoutTargetFail) {
    test_support::TempDirectory directory;
    auto machines = std::make_shared<test_support::FakeMachines>();
    machines->owned_machines = {
        {MachineInfo{"i-1", std::nullopt, MachineState::Running, std::nullopt, std::nullopt},
         instance_record("i-1", 1000), std::nullopt, {}}};
    const GuestSource file{"app", "/var/log/app.log", std::nullopt, {}};
    const GuestSource none{"none", std::nullopt, std::nullopt, {}};
    const auto good = R"({"identity":"5:7","offset":2,"data":"YQo="})";
    // The output is a valid answer, yet exit status 1 makes the read fail: the status is judged
    // before the output is parsed.
    EXPECT_EQ(test_support::refusal_of([&] {
                  LxdGuestReader(fake_lxc(directory, good, 1),
                                 clients::machines::MachineOwner("/d"), machines)
                      .read("i-1", "1000", file, {}, 16);
              }),
              read_failure);
    // The path names no file, so the command cannot be started, and that error too is turned into
    // the collection failure.
    EXPECT_EQ(test_support::refusal_of([&] {
                  LxdGuestReader((directory / "missing").string(),
                                 clients::machines::MachineOwner("/d"), machines)
                      .read("i-1", "1000", file, {}, 16);
              }),
              read_failure);
    // The script would succeed with a good answer, so the failure comes from read_command, which
    // finds neither a path nor a journal unit in the source.
    EXPECT_EQ(test_support::refusal_of([&] {
                  LxdGuestReader(fake_lxc(directory, good, 0),
                                 clients::machines::MachineOwner("/d"), machines)
                      .read("i-1", "1000", none, {}, 16);
              }),
              read_failure);
}

// The file-tail program, run by the host's python3 on files of a scratch directory.
TEST(GuestLogFileProgram, ReadsFromTheCursorAndRefusesUnsafePaths) {
    test_support::TempDirectory scratch;
    // The temporary directory may itself be reached through a symlink. The program refuses a path
    // that differs from its realpath, so without the canonical root even the plain log file would
    // be rejected.
    const auto root = std::filesystem::canonical(scratch.path());
    const auto log = (root / "app.log").string();
    std::ofstream(log) << "0123456789";
    std::filesystem::create_symlink(log, root / "link.log");
    std::filesystem::create_directory(root / "dir");
    ::mkfifo((root / "fifo").c_str(), 0600);
    struct stat info {};
    ::stat(log.c_str(), &info);
    // Built in the program's own "device:inode" form, so that a read with this identity counts as
    // a continuation of the same file.
    const auto identity = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);

    const clients::Shell python("python3", "", std::chrono::milliseconds(10'000));
    // The limit of 4 is passed to both the program and the parser, so a program that returned more
    // than it was allowed would also fail here.
    auto run = [&](const std::string& path, std::uint64_t offset, const std::string& known) {
        return parse_answer(
            python.run({"-c", file_tail_program, path, std::to_string(offset), known, "4"}), "1000",
            4);
    };
    // Four bytes from offset 3 of "0123456789" are "3456", and the next position is 3 + 4 = 7.
    EXPECT_EQ(run(log, 3, identity), chunk_of(identity, "3456", 7));
    // An empty identity differs from the file's too, but as a first read it reports no gap.
    EXPECT_EQ(run(log, 0, ""), chunk_of(identity, "0123", 4));
    // Another file, or one shorter than the offset, is read from its start as a gap.
    EXPECT_EQ(run(log, 2, "1:1"), chunk_of(identity, "0123", 4, std::nullopt, true));
    // The file has 10 bytes, so offset 11 is the smallest that shows it has shrunk; offset 10
    // would be a plain read at the end.
    EXPECT_EQ(run(log, 11, identity), chunk_of(identity, "0123", 4, std::nullopt, true));
    // The link, the doubled slash and the ".." path differ from their realpath, and "app.log" is
    // not absolute. The directory and the FIFO pass those checks but are not regular files, and
    // the absent file fails when opened.
    for (const auto& path :
         {(root / "link.log").string(), (root / "dir").string(), (root / "fifo").string(),
          root.string() + "//app.log", (root / "dir" / ".." / "app.log").string(),
          std::string("app.log"), (root / "absent").string()}) {
        SCOPED_TRACE(path);
        // The program exits with a non-zero status, which the shell client reports as an
        // exception, so parse_answer plays no part here.
        EXPECT_THROW(python.run({"-c", file_tail_program, path, "0", "", "4"}),
                     clients::ClientError);
    }
}

// The journal program, run by the host's python3 over a `journalctl` that prints the entries of
// a file and refuses the cursor "gone", as journalctl refuses a cursor it does not know.
TEST(GuestLogJournalProgram, CollectsEntriesWithinTheLimit) {
    test_support::TempDirectory scratch;
    const auto tool = scratch / "journalctl";
    // The calls file is appended to, because one run of the program may start journalctl twice.
    // Arguments are logged before the "gone" check, so the refused call is recorded as well.
    std::ofstream(tool) << "#!/bin/sh\n"
                        << "echo \"$@\" >> \"$(dirname \"$0\")/calls\"\n"
                        << "case \"$*\" in *gone*) exit 1;; esac\n"
                        << "cat \"$(dirname \"$0\")/entries\"\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    // Running through env sets PATH for the child alone. The scratch directory comes first there,
    // so the program's plain "journalctl" resolves to the fake, while python3 is still found in
    // the system directories.
    const clients::Shell env("/usr/bin/env", "", std::chrono::milliseconds(10'000));
    auto run = [&](const std::string& entries, const std::string& cursor, std::uint64_t limit) {
        std::ofstream(scratch / "entries") << entries;
        // Clears the log of the previous run, so that calls() reports the current run alone.
        std::filesystem::remove(scratch / "calls");
        return parse_answer(
            env.run({"PATH=" + scratch.path().string() + ":/usr/bin:/bin", "python3", "-c",
                     journal_program, "app.service", cursor, std::to_string(limit)}),
            "1000", limit);
    };
    auto calls = [&] {
        std::ifstream in(scratch / "calls");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };
    // The three entries cover a text message, a message given as an array of numbers, and an entry
    // with no cursor of its own.
    const std::string entries = R"({"__CURSOR":"c1","MESSAGE":"one"})"
                                "\n"
                                R"({"__CURSOR":"c2","MESSAGE":[104,105]})"
                                "\n"
                                R"({"MESSAGE":"no cursor"})"
                                "\n";
    // The array appears in Python's own notation, with a space after the comma, because the
    // program applies str to a message that is not text.
    const auto all = "one\n[104, 105]\nno cursor\n";
    // "one\n" is 4 bytes and "[104, 105]\n" is 11, so the entries start at 0, 4 and 15. The third
    // has no cursor and carries the last one seen, "c2", which is also the cursor of the whole
    // chunk.
    const std::vector<std::pair<std::uint64_t, std::string>> all_keys = {
        {0, "c1"}, {4, "c2"}, {15, "c2"}};
    // Without a cursor the program asks for the last 64 lines, and starting this way is not a gap.
    EXPECT_EQ(run(entries, "", 64), chunk_of("app.service", all, 0, "c2", false, all_keys));
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"--unit app.service --output=json --no-pager --lines=64"}));

    // With a cursor the fake prints the same entries, so the difference lies in the recorded
    // arguments: "--after-cursor" and "--no-tail" take the place of the line count.
    EXPECT_EQ(run(entries, "c0", 64), chunk_of("app.service", all, 0, "c2", false, all_keys));
    EXPECT_EQ(calls(), (std::vector<std::string>{"--unit app.service --output=json --no-pager "
                                                 "--after-cursor c0 --no-tail"}));

    // A cursor the journal no longer knows: read again from the last entries, as a gap.
    EXPECT_EQ(run(entries, "gone", 64), chunk_of("app.service", all, 0, "c2", true, all_keys));
    // The first call is the refused one with the cursor, the second the repeated read from the
    // last entries.
    EXPECT_EQ(calls().size(), 2U);

    // An entry that does not fit waits for the next read; a first entry over the limit is
    // replaced by the limit's worth of "x".
    EXPECT_EQ(run(entries, "c0", 14),
              chunk_of("app.service", "one\n", 0, "c1", false, {{0, "c1"}}));
    // "far too long\n" is 13 bytes against a limit of 4. The returned cursor is "c9", so the next
    // read goes on behind this entry, and no gap is reported.
    EXPECT_EQ(run(R"({"__CURSOR":"c9","MESSAGE":"far too long"})"
                  "\n",
                  "c0", 4),
              chunk_of("app.service", "xxxx", 0, "c9", false, {{0, "c9"}}));
    // Nothing new: the given cursor comes back.
    EXPECT_EQ(run("", "c2", 64), chunk_of("app.service", "", 0, "c2"));
}

}  // namespace
}  // namespace quoravin::services::observability::guest
