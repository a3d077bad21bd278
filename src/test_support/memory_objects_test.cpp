/*
 * Takes one in-memory store through refused and accepted writes, range reads, composition, removal
 * and reconciliation. The steps build on each other, so their order matters: the ten bytes under
 * "a" set the range limits and later open "c". Refusals are compared by error code alone.
 */
#include "test_support/memory_objects.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support/refusal.hpp"

namespace quoravin::clients::objects {
namespace {

using ::testing::ElementsAre;

std::string code_of(const std::function<void()>& call) {
    return test_support::outcome_line(call, {.form = "{code}", .passed = "none"});
}

// The double answers as the disk store does, so tests of the store's users can rely on it.
TEST(MemoryObjects, KeepsTheStoreContract) {
    MemoryObjects store;
    store.put("a", "0123456789");
    EXPECT_EQ(code_of([&] { store.put("a", "again"); }), "InternalError");
    EXPECT_EQ(code_of([&] { store.put("a_b", "x"); }), "InternalError");
    EXPECT_EQ(code_of([&] { store.get("missing"); }), "InternalError");
    EXPECT_EQ(code_of([&] { store.get_range("a", 0, 11); }), "InvalidRange");
    EXPECT_EQ(code_of([&] { store.open_range_reader("a", 5, 4); }), "InvalidRange");
    ViewReader longer("12345678901");
    // Eleven bytes come against a declared ten. The refused write must leave no "b" behind, or the
    // later put of "b" would fail as the second put of "a" does.
    EXPECT_EQ(code_of([&] { store.put_reader("b", 10, longer); }), "IncompleteBody");
    // The end is exclusive and may equal the size: 10 to 10 is empty, while an end of 11 is
    // refused.
    EXPECT_EQ(store.get_range("a", 10, 10), "");
    EXPECT_EQ(store.get_range("a", 2, 5), "234");

    std::string streamed(4, '\0');
    auto reader = store.open_range_reader("a", 6, 10);
    EXPECT_EQ(read_fully(*reader, streamed.data(), streamed.size()), 4u);
    EXPECT_EQ(streamed, "6789");

    store.put("b", "xy");
    store.compose("c", {"a", "b"});
    EXPECT_EQ(store.get("c"), "0123456789xy");
    store.remove("missing");

    EXPECT_EQ(code_of([&] { store.reconcile(LiveKeys::unknown()); }), "InternalError");
    store.reconcile(LiveKeys::known({"c"}));
    EXPECT_THAT(store.keys(), ElementsAre("c"));
    EXPECT_THAT(store.quarantined_keys(), ElementsAre("a", "b"));
    // 10 bytes of "a" plus 2 of "b".
    EXPECT_EQ(store.quarantined_bytes(), 12u);
}

}  // namespace
}  // namespace quoravin::clients::objects
