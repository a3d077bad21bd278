/*
 * Tests the book at two levels. The first test drives `Change`, `document`, `load` and `replay`
 * directly on a `State`. The others plant a document or directories in an `EfsWorld` and start it,
 * so the checks against the host run as well.
 */
#include "services/efs/book.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "models/json/reader.hpp"
#include "test_support/efs_world.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::efs {
namespace {

using nlohmann::json;
using test_support::Refusal;
using Map = Book::Map;

// Eight steps give eight records and nine documents, the first being the empty catalog. Document k
// followed by records k to 7 must lead to the final state, so the last document stands without any
// replay.
TEST(EfsBook, ReplayFromAnyCheckpointGivesTheFinalState) {
    State state;
    std::vector<std::string> records;
    std::vector<json> documents{Book::document(state)};
    const std::vector<std::function<void(Book::Change&)>> steps = {
        [](Book::Change& c) {
            c.put(Map::files, "us-east-1:fs-a",
                  {{"FileSystemId", "fs-a"}, {"Tags", json::array()}});
            c.put_node("us-east-1:fs-a:/", {0, 0, 0755});
        },
        [](Book::Change& c) {
            c.put(Map::points, "us-east-1:fsap-1", {{"FileSystemId", "fs-a"}});
        },
        [](Book::Change& c) {
            // Two writes to one key in one change: the record must carry only "y", and the
            // rollback must bring back the version with "Tags", not "x".
            c.put(Map::files, "us-east-1:fs-a", {{"FileSystemId", "fs-a"}, {"Name", "x"}});
            c.put(Map::files, "us-east-1:fs-a", {{"FileSystemId", "fs-a"}, {"Name", "y"}});
        },
        [](Book::Change& c) {
            c.put(Map::targets, "us-east-1:fsmt-1", {{"VpcId", "vpc-1"}});
        },
        [](Book::Change& c) {
            c.put_node("us-east-1:fs-a:/data", {1000, 1000, 0700});
        },
        [](Book::Change& c) { c.erase(Map::points, "us-east-1:fsap-1"); },
        [](Book::Change& c) {
            // Removes the remaining keys, so their nulls must also work on documents taken before
            // those keys existed.
            c.erase(Map::targets, "us-east-1:fsmt-1");
            c.erase(Map::files, "us-east-1:fs-a");
            c.erase(Map::nodes, "us-east-1:fs-a:/");
            c.erase(Map::nodes, "us-east-1:fs-a:/data");
        },
        [](Book::Change& c) {
            c.put(Map::files, "eu-west-1:fs-b", {{"FileSystemId", "fs-b"}});
        },
    };
    for (const auto& step : steps) {
        const State before = state;
        {
            // Each step runs twice, first to be undone and then for good. The block ends the first
            // change before the second one starts on the same state.
            Book::Change change(state);
            step(change);
            change.rollback();
        }
        EXPECT_EQ(state, before) << "a rollback puts back what the change replaced";
        Book::Change change(state);
        step(change);
        // Read before `take`, which empties the change.
        records.push_back(change.record_text());
        change.take();
        // Passes through text so that the document loaded below holds what a parser would give.
        documents.push_back(json::parse(Book::document(state).dump()));
    }
    // Replays onto every checkpoint in turn, including the empty one, where erased keys may never
    // have been written.
    for (std::size_t k = 0; k < documents.size(); ++k) {
        SCOPED_TRACE(k);
        State replayed = Book::load(documents[k], {});
        for (std::size_t j = k; j < records.size(); ++j) {
            Book::replay(replayed, models::json::parse(records[j]));
        }
        EXPECT_EQ(replayed, state);
    }
    EXPECT_EQ(
        Book::document(state).dump(),
        R"({"files":{"eu-west-1:fs-b":{"FileSystemId":"fs-b"}},"nodes":{},"points":{},"targets":{}})");
}

// Gives the refusal as a value that can be compared, or nothing when the world opened. An
// exception of another type passes through and fails the test.
std::optional<Refusal> load_refusal(test_support::EfsWorld& world) {
    const auto error = world.open();
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const AwsError& failure) {
        return Refusal{failure.code, failure.message, failure.status};
    }
}

TEST(EfsBook, LoadRefusesDocumentsThatAreNoCatalog) {
    // The owner defaults to the one the accepted documents use, so a case names an owner only when
    // that is what it gets wrong.
    const auto file = [](const std::string& region, const std::string& id,
                         const std::string& owner = "123456789012") {
        return json{{"FileSystemId", id}, {"OwnerId", owner}, {"Region", region}}.dump();
    };
    const auto document = [](const std::string& files, const std::string& rest = "") {
        return R"({"files":{)" + files + R"(},"nodes":{},"points":{},"targets":{})" + rest + "}";
    };
    const std::string good = R"("us-east-1:fs-1a":)" + file("us-east-1", "fs-1a");
    const Refusal corrupt{"InternalFailure", "EFS catalog corrupt", 500};
    const Refusal invalid{"InternalFailure", "EFS catalog invalid", 500};
    // The first two documents open, one in each form. Then come wrong shapes, which are corrupt: a
    // missing map, an array for a map, a node without "uid", a repeated member. The invalid ones
    // have the right shape but a key in another region, a foreign owner, a bad id or region, or a
    // number as an access point. The last two are well formed and fail on the host's directories.
    const struct {
        std::string text;
        std::optional<Refusal> refusal;
    } cases[] = {
        {document(good), std::nullopt},
        {"[{" + good + R"(},{},{},{"us-east-1:fs-1a:/":[0,0,493]}])", std::nullopt},
        {R"({"files":{},"points":{},"targets":{}})", corrupt},
        {R"({"files":[],"nodes":{},"points":{},"targets":{}})", corrupt},
        {R"({"files":{},"nodes":{"k":{"gid":0,"mode":493}},"points":{},"targets":{}})", corrupt},
        {R"({"files":{},"nodes":{},"nodes":{},"points":{},"targets":{}})", corrupt},
        {document(R"("us-west-2:fs-1a":)" + file("us-east-1", "fs-1a")), invalid},
        {document(R"("us-east-1:fs-1a":)" + file("us-east-1", "fs-1a", "210987654321")), invalid},
        {document(R"("us-east-1:fs-":)" + file("us-east-1", "fs-")), invalid},
        {document(R"("us-east-1:fs-a_b":)" + file("us-east-1", "fs-a_b")), invalid},
        {document(R"("us/east:fs-1a":)" + file("us/east", "fs-1a")), invalid},
        {R"({"files":{},"nodes":{},"points":{"us-east-1:fsap-1":7},"targets":{}})", invalid},
        {document(R"("us-east-1:fs-2b":)" + file("us-east-1", "fs-2b")),
         Refusal{"InternalFailure", "EFS backing directory missing; recover storage before startup",
                 500}},
        {document(R"("us-east-1:fs-3c":)" + file("us-east-1", "fs-3c")),
         Refusal{"AccessDenied", "Symlinks are prohibited in EFS paths", 403}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh world for each case, so no directory or document carries over.
        test_support::EfsWorld world;
        const auto root = world.directory / "efs";
        // Only fs-1a gets a real directory. fs-3c is a symlink to a directory that does exist, so
        // its refusal comes from the link itself, and fs-2b has nothing at all.
        std::filesystem::create_directories(root / "us-east-1" / "fs-1a");
        std::filesystem::create_directories(world.directory / "elsewhere");
        std::filesystem::create_directory_symlink(world.directory / "elsewhere",
                                                  root / "us-east-1" / "fs-3c");
        world.store->plant(c.text);
        EXPECT_EQ(load_refusal(world), c.refusal);
    }
}

// No document is planted, so no record names either directory; what decides their fate is whether
// they are tombstones.
TEST(EfsBook, LoadRemovesTombstonesAndKeepsOrphans) {
    test_support::EfsWorld world;
    const auto root = world.directory / "efs";
    // The inner directory makes the tombstone non-empty, so removing it must take the whole tree.
    std::filesystem::create_directories(root / ".deleted-1234" / "inner");
    std::filesystem::create_directories(root / "us-east-1" / "fs-orphan");
    world.started();
    EXPECT_FALSE(std::filesystem::exists(root / ".deleted-1234"));
    EXPECT_TRUE(std::filesystem::exists(root / "us-east-1" / "fs-orphan"));
}

}  // namespace
}  // namespace quoravin::services::efs
