#include "services/logs/chunked_checkpoint.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/disk_snapshot_store.hpp"
#include "routes/logs/requests.hpp"
#include "services/ids/id_source.hpp"
#include "services/logs/logs.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::logs {
namespace {

using nlohmann::json;

// The clock the fixture was written at.
constexpr std::int64_t fixture_now = 1'750'000'000'000;

// What the fixture's service answers: its groups, and each group's streams and events.
json fixture_reads(CloudWatchLogs& service) {
    json out;
    const auto call = [&](const char* operation, json body) {
        return service.request("us-east-1", routes::logs::request_of(operation, std::move(body)));
    };
    out["groups"] = call("DescribeLogGroups", json::object());
    for (const auto& group : out["groups"]["logGroups"]) {
        const std::string name = group["logGroupName"];
        out["streams"][name] = call("DescribeLogStreams", {{"logGroupName", name}});
        out["events"][name] = call("FilterLogEvents", {{"logGroupName", name}});
    }
    out["policies"] = call("DescribeResourcePolicies", json::object());
    return out;
}

// A plain store in `directory`, as the fixture was written: the document and its change log.
struct Opened {
    std::shared_ptr<clients::catalog::ChangeLog> log;
    std::unique_ptr<CloudWatchLogs> service;
};
Opened open(const std::filesystem::path& directory) {
    const auto clock = std::make_shared<clock::ManualClock>(
        clock::WallTime{std::chrono::milliseconds(fixture_now)});
    Opened opened;
    opened.log = std::make_shared<clients::catalog::ChangeLog>(
        directory, "logs", "000000000000/logs", nullptr, clients::catalog::ChangeLog::Options{});
    opened.service = std::make_unique<CloudWatchLogs>("000000000000", clock);
    opened.service->with_ids(std::make_shared<ids::SequentialIds>());
    opened.service->with_store(std::make_shared<clients::catalog::DiskSnapshotStore>(
                                   directory / "logs.json", "000000000000/logs", nullptr),
                               opened.log);
    return opened;
}

std::size_t pieces_in(const std::filesystem::path& directory) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().filename().string().starts_with("logs.piece.")) ++count;
    }
    return count;
}

// The fixture's store files (not its reads.json) into `directory`.
void copy_store(const std::filesystem::path& fixture, const std::filesystem::path& directory) {
    for (const auto& entry : std::filesystem::directory_iterator(fixture)) {
        if (entry.path().filename() == "reads.json") continue;
        std::filesystem::copy_file(entry.path(), directory / entry.path().filename());
    }
}

// testdata/whole_document: a store as checkpoints wrote it before they were written in pieces,
// every event in the document, and records after it in the change log; reads.json is what the
// service that wrote it answered then.
TEST(LogsPieces, AStoreWrittenAsOneWholeDocumentLoadsAndItsNextCheckpointIsWrittenInPieces) {
    const std::filesystem::path fixture = QUORAVIN_LOGS_FIXTURES;
    test_support::TempDirectory directory;
    copy_store(fixture, directory.path());
    std::ifstream in(fixture / "reads.json");
    const auto expected = json::parse(in);
    const auto whole = std::filesystem::file_size(directory.path() / "logs.json");
    {
        auto opened = open(directory.path());
        EXPECT_EQ(fixture_reads(*opened.service), expected);
        opened.log->checkpoint();
        EXPECT_GT(pieces_in(directory.path()), 0u);
        EXPECT_LT(std::filesystem::file_size(directory.path() / "logs.json"), whole);
    }
    auto reopened = open(directory.path());
    EXPECT_EQ(fixture_reads(*reopened.service), expected);
    // The producer keys came back from their pieces: entries taken in before are not again.
    for (const auto* id : {"id-5", "id-110"}) {
        reopened.service->ingest_structured(
            {"us-east-1", "/oak-lane/audit", "calls", id, "{\"again\":true}", false}, 7);
    }
    EXPECT_EQ(fixture_reads(*reopened.service), expected);
}

// Every piece file's bytes, by file name.
std::map<std::string, std::string> piece_files(const std::filesystem::path& directory) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const auto name = entry.path().filename().string();
        if (!name.starts_with("logs.piece.")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// The fixture copied into `directory` and checkpointed once, in pieces: the pieces' files.
std::map<std::string, std::string> checkpointed_fixture(const std::filesystem::path& directory) {
    copy_store(QUORAVIN_LOGS_FIXTURES, directory);
    {
        auto opened = open(directory);
        opened.log->checkpoint();
    }
    return piece_files(directory);
}

// What the opening counts of each piece of producer keys is what the checkpoint counts again:
// with nothing changed, no piece is written anew under another name.
TEST(LogsPieces, ACheckpointAfterAReopeningWithNothingChangedWritesNoPiece) {
    test_support::TempDirectory directory;
    const auto before = checkpointed_fixture(directory.path());
    ASSERT_FALSE(before.empty());
    {
        auto reopened = open(directory.path());
        reopened.log->checkpoint();
    }
    EXPECT_EQ(piece_files(directory.path()), before);
}

// A process killed while a checkpoint writes its pieces leaves the document before it, which
// must still find its pieces as it wrote them: after a reopening too, no piece is written again
// under a name that document uses.
TEST(LogsPieces, TheFirstCheckpointAfterAReopeningLeavesThePiecesTheDocumentNames) {
    test_support::TempDirectory directory;
    const auto before = checkpointed_fixture(directory.path());
    ASSERT_FALSE(before.empty());
    json expected;
    {
        auto reopened = open(directory.path());
        reopened.service->ingest_structured(
            {"us-east-1", "/oak-lane/audit", "calls", "id-new", "{\"late\":true}", false}, 7);
        expected = fixture_reads(*reopened.service);
        reopened.log->checkpoint();
    }
    for (const auto& [name, bytes] : piece_files(directory.path())) {
        if (const auto kept = before.find(name); kept != before.end()) {
            EXPECT_TRUE(bytes == kept->second) << name << " was written again";
        }
    }
    auto third = open(directory.path());
    EXPECT_EQ(fixture_reads(*third.service), expected);
}

}  // namespace
}  // namespace quoravin::services::logs
