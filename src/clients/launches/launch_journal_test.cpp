/*
 * Exercises LaunchJournal on real files in a temporary directory. The tests cover the round trip
 * with notes and removal, refusal of altered contents, and a write that cannot succeed. They
 * compare parsed specs and also edit the files directly, so they depend on the file naming and on
 * the wording of the errors.
 */
#include "clients/launches/launch_journal.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "test_support/temp_directory.hpp"

namespace quoravin::clients::launches {
namespace {

using machines::MachineSpec;

// Sets every optional that the bare variant below clears. The quotes and line breaks in user_data
// make the round trip depend on JSON escaping.
MachineSpec spec(const std::string& name) {
    MachineSpec s;
    s.name = name;
    s.owner = machines::MachineOwner("/srv/q");
    s.record = R"({"region":"us-east-1","instance":{"id":")" + name + R"("}})";
    s.image = "quoravin/debian-12";
    s.user_data = "#!/bin/sh\necho \"hi\"\n";
    s.cpus = 2;
    s.memory_mib = 1024;
    s.address = "10.0.1.4/24";
    s.pending_key = "ssh-ed25519 AAAA";
    return s;
}

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(LaunchJournal, KeepsEachLaunchUntilDoneAndDropsWhatAKillLeftHalfWritten) {
    test_support::TempDirectory dir;
    const LaunchJournal journal(dir / "launches");
    // With each optional cleared, this checks that absent members come back unset and not as empty
    // text or zero.
    auto bare = spec("i-2");
    bare.user_data.reset();
    bare.cpus.reset();
    bare.memory_mib.reset();
    bare.address.reset();
    bare.pending_key.reset();
    journal.keep(spec("i-1"));
    journal.keep(bare);
    std::ofstream(dir / "launches" / "i-3.launch.tmp") << "half";
    std::ofstream(dir / "launches" / "notes.txt") << "not a launch";
    EXPECT_EQ(std::filesystem::status(dir / "launches" / "i-1.launch").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const auto kept = journal.entries();
    // Four files are in the directory, but the temporary one is deleted and notes.txt is skipped.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(std::get<MachineSpec>(kept[0].launch), spec("i-1"));
    EXPECT_EQ(std::get<MachineSpec>(kept[1].launch), bare);
    EXPECT_FALSE(std::filesystem::exists(dir / "launches" / "i-3.launch.tmp"));

    // A change answered before the machine exists goes with its launch, note by note.
    EXPECT_TRUE(journal.note("i-1", {std::nullopt, "[]"}));
    // Gives no tags, so the "[]" from the call before must survive; the merged notes are checked
    // below.
    EXPECT_TRUE(journal.note("i-1", {"terminated", std::nullopt}));
    EXPECT_FALSE(journal.note("i-9", {"terminated", std::nullopt}));
    EXPECT_EQ(std::get<MachineSpec>(journal.entries()[0].launch), spec("i-1"));
    EXPECT_EQ(journal.entries()[0].notes, (machines::MachineNotes{"terminated", "[]"}));
    EXPECT_EQ(journal.entries()[1].notes, machines::MachineNotes{});
    journal.done("i-1");
    journal.done("i-1");  // forgotten already: nothing
    ASSERT_EQ(journal.entries().size(), 1u);
    EXPECT_EQ(journal.entries()[0].file, dir / "launches" / "i-2.launch");
    // The dots and the slash fail the name check, so no path outside the directory is formed.
    EXPECT_THROW(journal.keep(spec("../x")), ClientError);
}

TEST(LaunchJournal, EveryFlippedByteIsRefusedNamingTheFileAndNeverReadAsAnotherLaunch) {
    test_support::TempDirectory dir;
    const LaunchJournal journal(dir.path());
    // Notes are included so that the flips below reach their bytes as well.
    journal.keep(spec("i-1"), {"terminated", R"([{"key":"a","value":"b"}])"});
    const auto file = dir / "i-1.launch";
    const std::string good = contents(file);
    // Shows the unaltered contents parse; without this the refusals below could have another
    // cause.
    ASSERT_EQ(parse_launch(good), spec("i-1"));
    for (std::size_t at = 0; at < good.size(); ++at) {
        // 0x01 changes the lowest bit, 0x20 swaps the case of a letter and 0x80 makes the byte
        // non-ASCII. The case swap matters in the checksum line, where 'a' and 'A' are the same
        // digit but only the written form is accepted.
        for (const unsigned char mask : {0x01, 0x20, 0x80}) {
            std::string bad = good;
            bad[at] = static_cast<char>(static_cast<unsigned char>(bad[at]) ^ mask);
            // The unnamed stream closes at the end of this statement, so the bytes are in the file
            // before entries reads it.
            std::ofstream(file, std::ios::binary | std::ios::trunc) << bad;
            const auto entries = journal.entries();
            ASSERT_EQ(entries.size(), 1u);
            const auto* error = std::get_if<ClientError>(&entries[0].launch);
            ASSERT_NE(error, nullptr) << "byte " << at << " mask " << int(mask);
            // rfind from position 0 can match only at the start, so this tests for a prefix: the
            // path, then the fault.
            EXPECT_EQ(std::string(error->what()).rfind(file.string() + ": damaged launch record: ", 0),
                      0u)
                << error->what();
        }
    }
    // Cut short, or another instance's record under this name.
    for (const std::string& bad : {good.substr(0, good.size() - 1), std::string(),
                                   serialized_launch(spec("i-2"))}) {
        // The three cases fail at different checks: the lost final newline at the checksum
        // comparison, the empty file for lack of a newline, and the sound "i-2" record at the file
        // name.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bad;
        EXPECT_TRUE(std::holds_alternative<ClientError>(journal.entries()[0].launch)) << bad;
    }
}

TEST(LaunchJournal, AKeepThatCannotBeWrittenThrowsNamingTheFileAndLeavesNone) {
    test_support::TempDirectory dir;
    const LaunchJournal journal(dir / "launches");
    // Putting a regular file in the directory's place makes opening the temporary file fail
    // whatever the user's rights, where a permission change would not stop root.
    std::filesystem::remove(dir / "launches");
    std::ofstream(dir / "launches") << "a file where the directory was";
    try {
        journal.keep(spec("i-1"));
        FAIL() << "kept";
    } catch (const ClientError& error) {
        // The error names the final file, not the temporary one that failed to open.
        EXPECT_EQ(std::string(error.what()).rfind((dir / "launches" / "i-1.launch").string(), 0), 0u)
            << error.what();
    }
}

}  // namespace
}  // namespace quoravin::clients::launches
