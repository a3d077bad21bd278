/*
 * Checks the key, item and index validations against a sample music table, comparing whole error
 * lines. Cases with two faults at once pin which one is reported, since that order is part of the
 * behaviour. An expected empty string means the call returned without throwing. Sizes sit exactly
 * on a limit and one byte past it, so an off-by-one comparison would show.
 */
#include "services/dynamodb/validation/validation.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "models/error.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "test_support/ddb_table_state.hpp"
#include "test_support/failure_text.hpp"

namespace quoravin::services::dynamodb::validation {
namespace {

using namespace test_support::ddb;
using models::dynamodb::value::M;

// Only AwsError is named as the error to turn into text.
std::string failure(const std::function<void()>& call) {
    return test_support::failure_text<AwsError>(call);
}

// The prefix shared by many expected lines. The empty-value messages begin with other words and
// are written out in full.
const std::string invalid = "ValidationException: One or more parameter values were invalid: ";
const std::string mismatch =
    "ValidationException: The provided key element does not match the schema";

TEST(Validation, KeysOfRequests) {
    const auto schema = music_table().key_schema;
    // The "missing range" case still has two attributes, so it gets past the element count and
    // fails at the lookup of SongTitle. The empty binary hash is refused as a mismatch because
    // Artist is a string key and type is tested before emptiness. In the last case both values are
    // one byte too long and the hash is reported.
    const struct {
        const char* name;
        Item key;
        std::string expected;
    } cases[] = {
        {"valid", song("A", "S"), ""},
        {"extra attribute", Item{{"Artist", s("A")}, {"SongTitle", s("S")}, {"X", s("x")}},
         mismatch},
        {"number for a string", Item{{"Artist", n("1")}, {"SongTitle", s("S")}}, mismatch},
        {"missing range", Item{{"Artist", s("A")}, {"Other", s("S")}}, mismatch},
        {"empty range", song("A", ""),
         "ValidationException: One or more parameter values are not valid. The AttributeValue for "
         "a "
         "key attribute cannot contain an empty string value. Key: SongTitle"},
        {"empty binary hash", Item{{"Artist", b("")}, {"SongTitle", s("S")}}, mismatch},
        {"hash of 2048 bytes", song(std::string(2048, 'h'), "S"), ""},
        {"hash of 2049 bytes", song(std::string(2049, 'h'), "S"),
         invalid + "Size of hashkey has exceeded the maximum size limit of2048 bytes"},
        {"range of 1025 bytes", song("A", std::string(1025, 'r')),
         invalid + "Aggregated size of all range keys has exceeded the size limit of 1024 bytes"},
        {"both too large: hash first", song(std::string(2049, 'h'), std::string(1025, 'r')),
         invalid + "Size of hashkey has exceeded the maximum size limit of2048 bytes"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure([&] { lookup_key(schema, c.key); }), c.expected) << c.name;
    }
    // The loop looks at errors only; this confirms that the returned key holds the right values.
    EXPECT_EQ(lookup_key(schema, song("A", "S")), key("A", "S"));
}

TEST(Validation, ItemsToStore) {
    const auto schema = music_table().key_schema;
    models::dynamodb::DynamoDbLimits limits;
    // A tiny limit keeps the arithmetic checkable by hand.
    limits.item_size = 40;
    // "Artist" + "A" + "SongTitle" + "S" = 17 bytes; "pad" and 20 bytes = 23 more: exactly 40.
    auto at_limit = song("A", "S");
    at_limit["pad"] = s(std::string(20, 'p'));
    // A copy with one more byte of padding: 17 + 3 + 21 = 41, one over.
    auto over = at_limit;
    over["pad"] = s(std::string(21, 'p'));
    // A map can never be a key while a number set merely looks close to one; both must be answered
    // with their own type tag, M and NS.
    const struct {
        const char* name;
        Item item;
        std::string expected;
    } cases[] = {
        {"at the limit", at_limit, ""},
        {"one byte over", over,
         "ValidationException: Item size has exceeded the maximum allowed size"},
        {"missing sort key", Item{{"Artist", s("A")}},
         invalid + "Missing the key SongTitle in the item"},
        {"map as hash", Item{{"Artist", M{}}, {"SongTitle", s("S")}},
         invalid + "Type mismatch for key Artist expected: S actual: M"},
        {"number set as hash", Item{{"Artist", value::NS{{number("1")}}}, {"SongTitle", s("S")}},
         invalid + "Type mismatch for key Artist expected: S actual: NS"},
        {"key sizes before item size",
         [&] {
             // Starts from the item that is already over the limit and adds a hash of 2049 bytes,
             // so both size rules are broken and the key rule must win.
             auto item = over;
             item["Artist"] = s(std::string(2049, 'h'));
             return item;
         }(),
         invalid + "Size of hashkey has exceeded the maximum size limit of2048 bytes"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure([&] { stored_item(schema, c.item, limits); }), c.expected) << c.name;
        // The same cases go through the overload that takes a carried size, so both overloads must
        // agree to the byte at 40 and 41.
        EXPECT_EQ(failure([&] { stored_item(schema, *stored(c.item), limits); }), c.expected)
            << c.name;
    }
}

TEST(Validation, IndexKeysOfItems) {
    // A copy that can be changed, as the end of the test alters the status of its first index.
    auto indexes = music_table().indexes;
    // The first case has none of the index attributes and passes, so an item need not appear in an
    // index to be stored.
    const struct {
        const char* name;
        Item item;
        std::string expected;
    } cases[] = {
        {"without index attributes", song("A", "S"), ""},
        {"index keys of their types",
         [] {
             auto item = song("A", "S");
             item["Album"] = s("X");
             item["Year"] = n("1999");
             return item;
         }(),
         ""},
        {"empty index string",
         [] {
             auto item = song("A", "S");
             item["Album"] = s("");
             return item;
         }(),
         "ValidationException: One or more parameter values are not valid. A value specified for a "
         "secondary index key is not supported. The AttributeValue for a key attribute cannot "
         "contain an empty string value. IndexName: ByAlbum, IndexKey: Album"},
        {"index key of another type",
         [] {
             auto item = song("A", "S");
             item["Price"] = s("cheap");
             return item;
         }(),
         invalid + "Type mismatch for Index Key Price Expected: N Actual: S IndexName: ByPrice"},
        {"first index first",
         [] {
             // Album is absent and Year has the wrong type: the range element is checked even when
             // the hash element is not there. Price is wrong as well, but ByAlbum comes before
             // ByPrice in the list, so Year is reported.
             auto item = song("A", "S");
             item["Year"] = value::Bool{true};
             item["Price"] = s("cheap");
             return item;
         }(),
         invalid + "Type mismatch for Index Key Year Expected: N Actual: BOOL IndexName: ByAlbum"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure([&] { index_keys(indexes, c.item); }), c.expected) << c.name;
    }
    // An index being deleted checks nothing.
    indexes[0].status = IndexStatus::DELETING;
    // The same item was refused above for its empty Album; only the status of the index has
    // changed.
    auto item = song("A", "S");
    item["Album"] = s("");
    EXPECT_EQ(failure([&] { index_keys(indexes, item); }), "");
}

}  // namespace
}  // namespace quoravin::services::dynamodb::validation
