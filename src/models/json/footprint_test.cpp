#include "models/json/footprint.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "models/json/reader.hpp"
#include "models/sanitizers.hpp"

namespace quoravin::models::json {
namespace {

using nlohmann::json;

std::size_t allocated() { return mallinfo2().uordblks; }

// The estimate is never below what parsing the text allocated, nor far above it, whatever the
// shape: many small objects, long strings, numbers, nested arrays.
TEST(JsonFootprint, CoversWhatAParsedValueAllocates) {
    std::string objects = "[";
    std::string numbers = "[";
    std::string texts = "{";
    for (int n = 0; n < 2000; ++n) {
        const auto sep = n == 0 ? "" : ",";
        objects += sep + std::string(R"({"name":"V)") + std::to_string(n) + R"(","value":"1"})";
        numbers += sep + std::to_string(n);
        texts += sep + std::string("\"key-of-some-length-") + std::to_string(n) + "\":\"" +
                 std::string(40, 'x') + "\"";
    }
    const std::vector<std::string> cases = {objects + "]", numbers + "]", texts + "}",
                                            "[[[[1,2],[3]],[]],{\"a\":{\"b\":[true,null]}}]"};
    if constexpr (models::address_sanitized) {
        // The sanitizer's allocator keeps its own books: the estimate still covers every text.
        for (const auto& text : cases) EXPECT_GE(footprint(parse(text)), text.size());
        return;
    }
    // Measured in a child of its own, where no other thread allocates meanwhile.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = 0;
        for (const auto& text : cases) {
            const auto before = allocated();
            auto value = std::make_unique<json>(parse(text));
            const auto taken = allocated() - before - sizeof(json) - allocation_overhead;
            const auto estimate = footprint(*value);
            // A heap that earlier work left in pieces hands out chunks a little larger than asked.
            const bool off = estimate < taken - taken / 10 || estimate > 2 * taken + 1024;
            if (off) std::fprintf(stderr, "estimate %zu, allocated %zu\n", estimate, taken);
            failures += off;
        }
        _exit(failures == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

std::string repeated(std::string_view open, std::string_view item, std::string_view close,
                     int times) {
    std::string out(open);
    for (int n = 0; n < times; ++n) {
        if (n > 0) out += ',';
        out += item;
    }
    return out += close;
}

// Reckoned from the text alone, the bytes never fall below what the parsed value holds, for the
// shapes that take the most per byte, nor far above it for an ordinary one.
TEST(JsonFootprint, TheTextsReckoningCoversTheParsedValue) {
    std::string named = "{";
    std::string typed = "{\"Item\":{";
    for (int n = 0; n < 3000; ++n) {
        const std::string name = (n ? ",\"" : "\"") + std::to_string(n) + "\":";
        named += name + "0";
        typed += name + R"({"N":"1"})";
    }
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"tiny numbers", repeated("[", "0", "]", 5000)},
        {"empty strings", repeated("[", "\"\"", "]", 5000)},
        {"empty arrays", repeated("[", "[]", "]", 5000)},
        {"empty objects", repeated("{\"a\":[", "{}", "]}", 5000)},
        {"nested pairs", repeated("[", "[[0],{\"k\":\"v\"}]", "]", 2000)},
        {"short names", named + "}"},
        {"escaped quotes", repeated("[", R"("a\"b,[{:")", "]", 2000)},
        {"typed attributes", typed + "}}"},
    };
    for (const auto& c : cases) {
        const auto held = footprint(parse(c.text));
        EXPECT_GE(text_footprint(c.text), held) << c.name;
        EXPECT_LE(text_footprint(c.text), 4 * held + c.text.size()) << c.name;
    }
    // Nested past the reader's bound, a text is refused where it passes it: only what came
    // before is ever built.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    EXPECT_THROW(parse(deep), SyntaxError);
    EXPECT_LT(text_footprint(deep), deep.size() + 128 * 256);
}

TEST(JsonFootprint, ScalarsAndSmallStringsOwnNothingOnTheHeap) {
    EXPECT_EQ(footprint(json(7)), sizeof(json));
    EXPECT_EQ(footprint(json(nullptr)), sizeof(json));
    EXPECT_EQ(string_heap("fifteen chars.."), 0U);
    EXPECT_GT(string_heap(std::string(16, 'x')), 16U);
    EXPECT_GT(member_footprint("k", json(1)), sizeof(json) + sizeof(std::string));
}

}  // namespace
}  // namespace quoravin::models::json
