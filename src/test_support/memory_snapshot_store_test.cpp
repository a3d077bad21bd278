/*
 * Follows one store through an empty load, saves, and an armed failure of each kind, checking that
 * a failure strikes once and leaves the last document in place.
 */
#include "test_support/memory_snapshot_store.hpp"

#include <gtest/gtest.h>

namespace quoravin::clients::catalog {
namespace {

TEST(MemorySnapshotStore, KeepsTheLastSavedDocumentAndFailsOnRequest) {
    MemorySnapshotStore store(true);
    EXPECT_TRUE(store.encrypted());
    EXPECT_EQ(store.load(), std::nullopt);
    store.save({{"b", 1}, {"a", 2}});
    // JSON objects keep their keys sorted, so "a" comes first although "b" was given first.
    EXPECT_EQ(store.document(), R"({"a":2,"b":1})");

    store.fail_next_save(AwsError::internal("Cannot sync catalog transaction"));
    EXPECT_THROW(store.save(nullptr), AwsError);
    EXPECT_EQ(store.load(), nlohmann::json({{"a", 2}, {"b", 1}}));
    // The failed save is not counted.
    EXPECT_EQ(store.saves(), 1u);

    store.save(nullptr);
    EXPECT_EQ(store.load(), nlohmann::json(nullptr)) << "a saved null is a state, not an absence";
    store.fail_next_load(AwsError::internal("Cannot read catalog"));
    EXPECT_THROW(store.load(), AwsError);
    EXPECT_EQ(store.load(), nlohmann::json(nullptr));
}

}  // namespace
}  // namespace quoravin::clients::catalog
