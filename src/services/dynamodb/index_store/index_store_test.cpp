/*
 * Checks how items map to index entries, how commits and rebuilds move those entries, and what the
 * writes cost. The tests share one music table with two indexes: ByAlbum, a global one on Album
 * and Year that projects everything, and ByPrice, a local one that projects just the keys. The
 * helpers build songs of artist A and wrap them into changes, which go through apply or
 * written_capacity.
 */
#include "services/dynamodb/index_store/index_store.hpp"

#include <gtest/gtest.h>

#include "services/dynamodb/vocabulary.hpp"
#include "test_support/ddb_table_state.hpp"

namespace quoravin::services::dynamodb::index_store {
namespace {

using namespace test_support::ddb;

const auto table = music_table();
// Both references point into table and depend on the order of its index list, so table has to be
// defined above them.
const auto& by_album = table.indexes[0];
const auto& by_price = table.indexes[1];

// Extra attributes are assigned over the base song, so one with an existing name replaces that
// value.
Item song_with(std::initializer_list<std::pair<const std::string, AttributeValue>> extra,
               std::string title = "S") {
    auto item = song("A", std::move(title));
    for (const auto& [name, value] : extra) item[name] = value;
    return item;
}

// A null pointer leaves that side of the change empty: no old item is an insert, no new item a
// delete. The title has to match the items' own, because the key is built from it and not read
// from them.
Change change_of(const Item* old_item, const Item* new_item, std::string title = "S") {
    Change out;
    out.key = key("A", std::move(title));
    if (old_item) out.old_item = stored(*old_item);
    if (new_item) out.new_item = stored(*new_item);
    return out;
}

TEST(IndexEntries, IndexesAreSparse) {
    const struct {
        const char* name;
        Item item;
        bool in_by_album;
    } cases[] = {
        {"both keys", song_with({{"Album", s("X")}, {"Year", n("1999")}}), true},
        {"no hash attribute", song_with({{"Year", n("1999")}}), false},
        {"hash without range", song_with({{"Album", s("X")}}), false},
        {"hash of another type", song_with({{"Album", n("1")}, {"Year", n("1999")}}), false},
        {"range not scalar", song_with({{"Album", s("X")}, {"Year", value::NS{{number("1")}}}}),
         false},
    };
    for (const auto& c : cases) {
        const auto entry = Entry::of(by_album, table.key_schema, key("A", "S"), stored(c.item));
        EXPECT_EQ(entry.has_value(), c.in_by_album) << c.name;
    }
    const auto item = stored(
        song_with({{"Album", s("X")}, {"Year", n("1999")}, {"Price", n("5")}, {"Note", s("n")}}));
    const auto all = Entry::of(by_album, table.key_schema, key("A", "S"), item);
    ASSERT_TRUE(all);
    // Compares the pointers, so an equal copy of the item would fail.
    EXPECT_EQ(all->item, item) << "ALL shares the stored item";
    EXPECT_EQ(all->partition, key_s("X"));
    EXPECT_EQ(all->sort, (IndexSort{key_n("1999"), Tie::of(key("A", "S"))}));
    const auto keys_only = Entry::of(by_price, table.key_schema, key("A", "S"), item);
    ASSERT_TRUE(keys_only);
    // Album, Year and Note are gone; what stays are the two table key attributes and the index's
    // own sort attribute.
    EXPECT_EQ(keys_only->item->item,
              (Item{{"Artist", s("A")}, {"SongTitle", s("S")}, {"Price", n("5")}}));
}

TEST(IndexEntries, EqualIndexKeysOrderByTableKeyBetweenTheTieBounds) {
    SecondaryIndexes indexes(table.indexes);
    // Inserted out of order, so that the sorted result below comes from the table key in the tie
    // and not from the order of arrival.
    for (const auto* title : {"b", "a", "c"}) {
        auto item = song_with({{"Album", s("X")}, {"Year", n("1999")}}, title);
        indexes.apply(table.indexes, table.key_schema, change_of(nullptr, &item, title));
    }
    // Lies in the same partition but past the 1999 range, so it shows that the upper bound stops
    // in time.
    auto other_year = song_with({{"Album", s("X")}, {"Year", n("2000")}}, "d");
    indexes.apply(table.indexes, table.key_schema, change_of(nullptr, &other_year, "d"));
    const auto& entries = indexes.find("ByAlbum")->partition(key_s("X"))->items;
    std::vector<std::string> titles;
    // Tie::min sorts before and Tie::max after any table key, so the two bounds enclose exactly
    // the entries whose Year is 1999.
    for (auto it = entries.lower_bound({key_n("1999"), Tie::min()});
         it != entries.upper_bound({key_n("1999"), Tie::max()}); ++it) {
        titles.push_back(std::get<value::S>(it->first.second.key()->range->value).value);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(IndexEntries, MovedAndLeavingEntries) {
    SecondaryIndexes indexes(table.indexes);
    const auto first = song_with({{"Album", s("X")}, {"Year", n("1999")}, {"Price", n("1")}});
    const auto moved = song_with({{"Album", s("Y")}, {"Year", n("1999")}, {"Price", n("1")}});
    const auto left = song_with({{"Year", n("1999")}, {"Price", n("1")}});
    indexes.apply(table.indexes, table.key_schema, change_of(nullptr, &first));
    indexes.apply(table.indexes, table.key_schema, change_of(&first, &moved));
    // The pointer stays usable across the later apply calls, which change the shelf in place and
    // do not replace the container.
    const auto* album = indexes.find("ByAlbum");
    EXPECT_EQ(album->item_count(), 1U);
    // A partition has to vanish with its last entry, and its scan slot with it.
    EXPECT_EQ(album->partition(key_s("X")), nullptr);
    EXPECT_NE(album->partition(key_s("Y")), nullptr);
    EXPECT_EQ(album->scan_slots().size(), 1U);
    EXPECT_EQ(album->size_bytes(), stored(moved)->bytes);
    indexes.apply(table.indexes, table.key_schema, change_of(&moved, &left));
    EXPECT_EQ(album->item_count(), 0U);
    EXPECT_EQ(album->size_bytes(), 0U);
    // Losing Album takes the song out of ByAlbum alone; it still has a Price and so keeps its
    // ByPrice entry.
    EXPECT_EQ(indexes.find("ByPrice")->item_count(), 1U);
}

TEST(IndexEntries, RebuildTakesOnlyItemsWithTheKeys) {
    storage::Storage items;
    // Song 1 qualifies; song 2 has no Year, and song 3 has one of type S where the index declares
    // N.
    items.insert(key("A", "1"), stored(song_with({{"Album", s("X")}, {"Year", n("1")}}, "1")));
    items.insert(key("A", "2"), stored(song_with({{"Album", s("X")}}, "2")));
    items.insert(key("A", "3"), stored(song_with({{"Album", s("X")}, {"Year", s("one")}}, "3")));
    // Starts without any container, so rebuild also has to create the one for ByAlbum.
    SecondaryIndexes indexes;
    indexes.rebuild(by_album, table.key_schema, items);
    EXPECT_EQ(indexes.find("ByAlbum")->item_count(), 1U);
}

TEST(IndexEntries, WriteUnitsPerIndex) {
    const auto plain = song_with({{"Album", s("X")}, {"Year", n("1")}, {"Price", n("1")}});
    const auto renamed =
        song_with({{"Album", s("X")}, {"Year", n("1")}, {"Price", n("1")}, {"Note", s("n")}});
    // Price is ByPrice's sort value, so that entry moves and costs 2 + 2 = 4, while in ByAlbum it
    // is an ordinary attribute rewritten in place for 2.
    const auto repriced = song_with({{"Album", s("X")}, {"Year", n("1")}, {"Price", n("2")}});
    // The padding takes the item past 1 KiB, so its ByAlbum entry costs two units, or 4 halves.
    // ByPrice does not project Pad, so its entry stays the same and costs nothing on the update.
    const auto big = song_with({{"Album", s("X")},
                                {"Year", n("1")},
                                {"Price", n("1")},
                                {"Pad", s(std::string(1100, 'p'))}});
    // Year is ByAlbum's sort value, so the entry moves there for 4; ByPrice neither sorts by it
    // nor projects it.
    const auto moved = song_with({{"Album", s("X")}, {"Year", n("2")}, {"Price", n("1")}});
    const auto sparse = song("A", "S");
    const struct {
        const char* name;
        const Item* old_item;
        const Item* new_item;
        IndexUnits global;
        IndexUnits local;
    } cases[] = {
        {"insert", nullptr, &plain, {{"ByAlbum", 2}}, {{"ByPrice", 2}}},
        {"identical put", &plain, &plain, {}, {}},
        {"non-projected attribute", &plain, &renamed, {{"ByAlbum", 2}}, {}},
        {"projected attribute", &plain, &repriced, {{"ByAlbum", 2}}, {{"ByPrice", 4}}},
        {"larger item", &plain, &big, {{"ByAlbum", 4}}, {}},
        {"index sort value changed", &plain, &moved, {{"ByAlbum", 4}}, {}},
        {"delete with entries", &big, nullptr, {{"ByAlbum", 4}}, {{"ByPrice", 2}}},
        {"delete without entries", &sparse, nullptr, {}, {}},
        {"delete of an absent item", nullptr, nullptr, {}, {}},
    };
    for (const auto& c : cases) {
        // The table's 2 units are passed in and must come back as given, even for the delete that
        // finds no item.
        const auto consumed = written_capacity("Music", table.indexes, table.key_schema,
                                               change_of(c.old_item, c.new_item), 2);
        EXPECT_EQ(consumed.table, "Music") << c.name;
        EXPECT_EQ(consumed.table_units, 2U) << c.name;
        EXPECT_EQ(consumed.global_indexes, c.global) << c.name;
        EXPECT_EQ(consumed.local_indexes, c.local) << c.name;
    }
}

}  // namespace
}  // namespace quoravin::services::dynamodb::index_store
