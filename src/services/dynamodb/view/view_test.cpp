/*
 * Exercises the bounds arithmetic on a plain integer map first, then whole views built over a
 * table state. Most tests put a list of named cases through one call and compare the ordered
 * result, so that a failure names its case. In the Views tests, put and remove commit to the
 * fixture's state, view_of opens a view that borrows that state, and drained pulls a sequence into
 * "Artist/SongTitle" strings. Writes come before the view that should see them, and a view is
 * opened again after a removal. Refusals are compared by their exact message text.
 */
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/view/bounds.hpp"
#include "services/dynamodb/view/view.hpp"
#include "services/dynamodb/vocabulary.hpp"
#include "test_support/ddb_table_state.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::dynamodb::view {
namespace {

using namespace test_support::ddb;
using bounds::End;
using IntBound = bounds::Bound<int>;
using Kind = SortCondition::Kind;

// One text covers each way a start key can fail to fit: an attribute too many, one missing, or one
// of the wrong type.
const std::string invalid_start =
    "The provided starting key is invalid: The provided key element does not match the schema";

// The message of the AwsError the action throws; empty when it throws none.
std::string refusal(const std::function<void()>& action) {
    return test_support::outcome_line(action, {.form = "{message}"});
}

// The keys of `map` the bounds admit, ascending or descending.
std::vector<int> walked(const std::map<int, int>& map, const IntBound& lower,
                        const IntBound& upper, bool forward = true) {
    // The loop below stops only when `it` equals `last`, so ranged has to give an empty pair for
    // crossed bounds such as lower 6 and upper 5. A `first` beyond `last` would run off the end of
    // the map.
    auto [first, last] = bounds::ranged(map, lower, upper);
    std::vector<int> out;
    for (auto it = first; it != last; ++it) out.push_back(it->first);
    // Descending order is made by reversing the admitted keys, so the direction changes the order
    // here but never which keys are admitted. That choice is left to the bounds.
    if (!forward) std::reverse(out.begin(), out.end());
    return out;
}

// A start key narrows only the end that the walk begins from. With 3 to 7 and position 4, a
// forward walk gives 5, 6, 7 and a descending one gives 3. A position outside the range must not
// widen it: descending from 8 still begins at 7.
TEST(WalkBounds, TighterAfterAndRanged) {
    std::map<int, int> map;
    for (int key = 1; key <= 9; ++key) map[key] = key;
    const auto inc = IntBound::included;
    const auto exc = IntBound::excluded;
    const auto open = IntBound::unbounded();
    const struct {
        const char* name;
        IntBound lower, upper;
        std::optional<int> position;
        bool forward;
        std::vector<int> keys;
    } cases[] = {
        {"closed range", inc(3), inc(5), std::nullopt, true, {3, 4, 5}},
        {"open ends", exc(3), exc(5), std::nullopt, true, {4}},
        {"unbounded", open, open, std::nullopt, true, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"one key, both included", inc(5), inc(5), std::nullopt, true, {5}},
        {"one key, upper excluded", inc(5), exc(5), std::nullopt, true, {}},
        {"one key, lower excluded", exc(5), inc(5), std::nullopt, true, {}},
        {"lower above upper", inc(6), inc(5), std::nullopt, true, {}},
        {"forward after a start key", inc(3), inc(7), 4, true, {5, 6, 7}},
        {"descending after a start key", inc(3), inc(7), 4, false, {3}},
        {"descending from above the range", inc(3), inc(7), 8, false, {7, 6, 5, 4, 3}},
        {"forward from below the range", inc(3), inc(7), 1, true, {3, 4, 5, 6, 7}},
        {"start on the last admitted key forward", inc(3), inc(7), 7, true, {}},
        {"start on the last admitted key backward", inc(3), inc(7), 3, false, {}},
        {"descending, no upper bound", open, open, 2, false, {1}},
    };
    for (const auto& c : cases) {
        std::pair range{c.lower, c.upper};
        // `after` is applied on top of the case's own range, so the result has to honour both the
        // range and the position.
        if (c.position) range = bounds::after(range, *c.position, c.forward);
        EXPECT_EQ(walked(map, range.first, range.second, c.forward), c.keys) << c.name;
    }
    // On equal keys an Excluded current bound stays; an Included one gives way.
    EXPECT_EQ(bounds::tighter(End::Lower, exc(4), inc(4)), exc(4));
    EXPECT_EQ(bounds::tighter(End::Lower, inc(4), exc(4)), exc(4));
    // For an upper end the smaller key is the tighter one, so 2 wins over 4.
    EXPECT_EQ(bounds::tighter(End::Upper, inc(4), inc(2)), inc(2));
    // An unbounded end gives way to a real bound.
    EXPECT_EQ(bounds::tighter(End::Upper, open, inc(2)), inc(2));
}

// Entries of one sort value differ only in their tie, so a bound on 5 has to sit below or above
// all of them. An included lower bound becomes (5, min) and keeps every tie, while an excluded one
// becomes (5, max) and skips them all. For an upper bound the two swap.
TEST(WalkBounds, IndexEdgesHoldEveryTieOfTheirValue) {
    using index_store::Tie;
    const auto v = key_n("5");
    const bounds::Bound<KeyValue> inc = bounds::Bound<KeyValue>::included(v);
    const bounds::Bound<KeyValue> exc = bounds::Bound<KeyValue>::excluded(v);
    EXPECT_EQ(index_view::edge(inc, End::Lower).key.second, Tie::min());
    EXPECT_EQ(index_view::edge(exc, End::Lower).key.second, Tie::max());
    EXPECT_EQ(index_view::edge(inc, End::Upper).key.second, Tie::max());
    EXPECT_EQ(index_view::edge(exc, End::Upper).key.second, Tie::min());
}

// A Music table (global ByAlbum on Album/Year, ALL; local ByPrice on Price, KEYS_ONLY).
class Views : public ::testing::Test {
  protected:
    Views() : state(music_table()) {}

    void put(const std::string& artist, const std::string& title, Item extra = {}) {
        auto item = song(artist, title);
        item.merge(extra);
        // The commit key and the item's key attributes come from the same two strings, so the slot
        // and its contents agree.
        state.commit(key(artist, title), stored(std::move(item)), WriteOrigin::User);
    }
    // Commits a null item under the key, which is how a deletion is expressed.
    // ScanResumesAfterItsPartitionWasEmptied uses it to empty a partition.
    void remove(const std::string& artist, const std::string& title) {
        state.commit(key(artist, title), nullptr, WriteOrigin::User);
    }

    // The items a sequence yields, as "Artist/SongTitle".
    static std::vector<std::string> drained(const Sequence& next, std::size_t most = 100000) {
        std::vector<std::string> out;
        // The size is checked before the next pull, so with `most` at 7 the eighth item is never
        // requested. The large default also stops a sequence that would not end by itself.
        while (out.size() < most) {
            auto item = next();
            if (!item) break;
            // Both table key attributes must be present as strings, in index entries too, because
            // `at` and std::get throw otherwise.
            const auto& held = *item->item;
            out.push_back(std::get<value::S>(held.at("Artist")).value + "/" +
                          std::get<value::S>(held.at("SongTitle")).value);
        }
        return out;
    }

    // The view borrows the fixture's `state`, which outlives it as long as the view stays local to
    // the test body.
    std::unique_ptr<ItemView> view_of(std::optional<std::string> index,
                                      reads::ReadShape shape = {}) {
        return reads::view(state, index, shape);
    }

    // Reachable from the test bodies, so that a test can alter the description directly and put an
    // index in a status that no write here would produce.
    table_state::TableState state;
};

// The item under partition B shows that a walk of A stays inside A. The position at S4 has no tie,
// since a table key is complete with its partition and sort values. Between S2 and S4, a forward
// walk after S4 has nothing left.
TEST_F(Views, TablePartitionWalks) {
    for (const auto* title : {"S1", "S2", "S3", "S4", "S5"}) put("A", title);
    put("B", "S1");
    const auto table = view_of(std::nullopt);
    const SortCondition between(Kind::Between, key_s("S2"), key_s("S4"));
    const Position at_s4{key_s("A"), key_s("S4"), std::nullopt};
    const struct {
        const char* name;
        std::optional<SortCondition> sort;
        std::optional<Position> position;
        bool forward;
        std::vector<std::string> items;
    } cases[] = {
        {"whole partition", std::nullopt, std::nullopt, true,
         {"A/S1", "A/S2", "A/S3", "A/S4", "A/S5"}},
        {"between, descending", between, std::nullopt, false, {"A/S4", "A/S3", "A/S2"}},
        {"descending after a start key", std::nullopt, at_s4, false, {"A/S3", "A/S2", "A/S1"}},
        {"start on the last admitted key", between, at_s4, true, {}},
        {"begins_with", SortCondition(Kind::BeginsWith, key_s("S")), std::nullopt, false,
         {"A/S5", "A/S4", "A/S3", "A/S2", "A/S1"}},
        {"less than", SortCondition(Kind::Less, key_s("S2")), std::nullopt, true, {"A/S1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(drained(table->partition(key_s("A"), c.sort, c.position, c.forward)), c.items)
            << c.name;
    }
    // A partition value that was never written gives an empty sequence, not an error.
    EXPECT_TRUE(drained(table->partition(key_s("C"), std::nullopt, std::nullopt, true)).empty());
}

// Without a sort key a partition holds at most one item, so a position in it has no sort value to
// continue after. Resuming there must end the walk; ignoring the position would yield the same
// item on every page.
TEST(TableWithoutSortKey, APositionInThePartitionEndsItsWalk) {
    auto description = music_table(false);
    // The sort key is dropped before the state is built from the description, so the state has the
    // hash-only schema from the start.
    description.key_schema.range.reset();
    table_state::TableState state(description);
    state.commit(PrimaryKey{key_s("A"), std::nullopt}, stored(Item{{"Artist", s("A")}}),
                 WriteOrigin::User);
    const auto view = reads::view(state, std::nullopt, {});
    const auto position = view->position(Item{{"Artist", s("A")}});
    EXPECT_FALSE(view->partition(key_s("A"), std::nullopt, position, true)());
    // The same walk without a position does yield the item, which shows that the position alone
    // ended the one above.
    EXPECT_TRUE(view->partition(key_s("A"), std::nullopt, std::nullopt, true)());
}

// A start key must hold exactly the key attributes with their declared types. For ByAlbum that
// means four: Album and Year of the index, then Artist and SongTitle of the table. The last case
// also has four attributes, so checking their number would not be enough.
TEST_F(Views, StartKeysOfTablesAndIndexes) {
    const auto table = view_of(std::nullopt);
    const auto album = view_of("ByAlbum");
    const Item table_key{{"Artist", s("A")}, {"SongTitle", s("S1")}};
    Item index_key = table_key;
    index_key["Album"] = s("X");
    index_key["Year"] = n("1999");
    const struct {
        const char* name;
        const ItemView* view;
        Item start;
        bool valid;
    } cases[] = {
        {"table key", table.get(), table_key, true},
        {"table key with an extra attribute", table.get(),
         Item{{"Artist", s("A")}, {"SongTitle", s("S1")}, {"Price", n("1")}}, false},
        {"table key without its sort value", table.get(), Item{{"Artist", s("A")}}, false},
        {"table key of the wrong type", table.get(),
         Item{{"Artist", n("1")}, {"SongTitle", s("S1")}}, false},
        {"index and table keys", album.get(), index_key, true},
        {"index keys alone", album.get(), Item{{"Album", s("X")}, {"Year", n("1999")}}, false},
        {"index key of the wrong type", album.get(),
         Item{{"Artist", s("A")}, {"SongTitle", s("S1")}, {"Album", s("X")}, {"Year", s("x")}},
         false},
        {"table key in place of an index key", album.get(),
         Item{{"Artist", s("A")}, {"SongTitle", s("S1")}, {"Album", s("X")}, {"Price", n("1")}},
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal([&] { c.view->position(c.start); }),
                  c.valid ? "" : invalid_start)
            << c.name;
    }
    // The index key is split three ways: Album gives the partition, Year the sort value, and the
    // table key becomes the tie.
    const auto position = album->position(index_key);
    EXPECT_EQ(position.partition, key_s("X"));
    EXPECT_EQ(position.sort, key_n("1999"));
    EXPECT_EQ(position.tie, index_store::Tie::of(key("A", "S1")));
    // The LastEvaluatedKey of an index item feeds back as a valid start key.
    Item full = index_key;
    // Price belongs to neither key, so last_key has to drop it; left in, it would make the start
    // key invalid.
    full["Price"] = n("3");
    EXPECT_EQ(album->last_key(full), index_key);
}

// Year orders the entries first and the table key settles equal years, so A/S2 and B/S1 of 2000
// come before A/S1 of 2001. An item whose index key attribute is missing or of another type has no
// entry.
TEST_F(Views, IndexWalksAreSparseAndOrderedByIndexThenTableKey) {
    put("A", "S1", {{"Album", s("X")}, {"Year", n("2001")}});
    put("A", "S2", {{"Album", s("X")}, {"Year", n("2000")}});
    put("B", "S1", {{"Album", s("X")}, {"Year", n("2000")}});
    put("A", "S3", {{"Album", s("X")}});             // no Year: not in ByAlbum
    put("A", "S4", {{"Album", s("X")}, {"Year", s("y")}});  // Year of another type
    put("A", "S5");
    const auto album = view_of("ByAlbum");
    EXPECT_EQ(drained(album->partition(key_s("X"), std::nullopt, std::nullopt, true)),
              (std::vector<std::string>{"A/S2", "B/S1", "A/S1"}));
    // Descending order reverses the ties as well as the sort values.
    EXPECT_EQ(drained(album->partition(key_s("X"), SortCondition(Kind::Equal, key_n("2000")),
                                       std::nullopt, false)),
              (std::vector<std::string>{"B/S1", "A/S2"}));
    // Resuming between two entries of one index value.
    const auto position = album->position(Item{{"Artist", s("A")}, {"SongTitle", s("S2")},
                                               {"Album", s("X")}, {"Year", n("2000")}});
    // The tie in the position makes this work: B/S1 has the same year as the start key, so a
    // position made of the year alone would skip it.
    EXPECT_EQ(drained(album->partition(key_s("X"), SortCondition(Kind::Equal, key_n("2000")),
                                       position, true)),
              (std::vector<std::string>{"B/S1"}));
    // Only three of the six items written have an entry.
    EXPECT_EQ(drained(album->scan(std::nullopt, std::nullopt)).size(), 3u);
}

// ByPrice projects keys only, so Note tells the sources apart: it is absent from the index entry
// and present in the table's item.
TEST_F(Views, LocalIndexReadsThroughTheTableOnlyWhenItMust) {
    put("A", "S1", {{"Price", n("5")}, {"Note", s("n")}});
    reads::ReadShape projected;
    projected.select = models::dynamodb::reads::Select::ALL_PROJECTED_ATTRIBUTES;
    reads::ReadShape all;
    all.select = models::dynamodb::reads::Select::ALL_ATTRIBUTES;
    // The temporary view lives to the end of the full expression, so the sequence is called while
    // its view still exists. Only the yielded item is kept.
    const auto keys_only = view_of("ByPrice", projected)->scan(std::nullopt, std::nullopt)();
    ASSERT_TRUE(keys_only);
    EXPECT_FALSE(keys_only->item->contains("Note"));
    const auto through = view_of("ByPrice", all)->scan(std::nullopt, std::nullopt)();
    ASSERT_TRUE(through);
    EXPECT_TRUE(through->item->contains("Note"));
}

TEST_F(Views, ChoiceOfIndexRefusals) {
    reads::ReadShape consistent;
    consistent.consistent_read = true;
    consistent.select = models::dynamodb::reads::Select::ALL_PROJECTED_ATTRIBUTES;
    reads::ReadShape all;
    all.select = models::dynamodb::reads::Select::ALL_ATTRIBUTES;
    // Index 1 of the description is ByPrice and index 0 is ByAlbum. An index being deleted is
    // refused with the same message as one that does not exist.
    state.description.indexes[1].status = models::dynamodb::table::TableStatus::DELETING;
    const struct {
        const char* name;
        std::string index;
        reads::ReadShape shape;
        std::string message;
    } cases[] = {
        {"consistent read on a global index", "ByAlbum", consistent,
         "Consistent reads are not supported on global secondary indexes"},
        {"unknown index", "Nope", all, "The table does not have the specified index: Nope"},
        {"deleting index", "ByPrice", all, "The table does not have the specified index: ByPrice"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal([&] { view_of(c.index, c.shape); }),
                  c.message)
            << c.name;
    }
    // Set only after the loop, because backfilling is reported ahead of the consistent read: the
    // same index and shape gave the other message in the first case.
    state.description.indexes[0].backfilling = true;
    EXPECT_EQ(refusal([&] { view_of("ByAlbum", consistent); }),
              "Cannot read from backfilling global secondary index: ByAlbum");
}

TEST_F(Views, ScanResumesAfterItsPartitionWasEmptied) {
    for (int artist = 0; artist < 20; ++artist) {
        for (const auto* title : {"S1", "S2"}) put("P" + std::to_string(artist), title);
    }
    // Stopping at an odd count over partitions of two leaves one partially read when a partition's
    // items come together.
    const auto first = drained(view_of(std::nullopt)->scan(std::nullopt, std::nullopt), 7);
    ASSERT_EQ(first.size(), 7u);
    const auto last = first.back();
    const auto artist = last.substr(0, last.find('/'));
    const auto title = last.substr(last.find('/') + 1);
    remove(artist, "S1");
    remove(artist, "S2");
    const auto table = view_of(std::nullopt);
    // The position is built from the key alone, since the item it names and its whole partition
    // are gone by now. The scan must still find its place, without repeating or losing other
    // items.
    const auto rest = drained(table->scan(
        table->position(Item{{"Artist", s(artist)}, {"SongTitle", s(title)}}), std::nullopt));
    std::set<std::string> seen(first.begin(), first.end());
    for (const auto& item : rest) EXPECT_TRUE(seen.insert(item).second) << item << " repeated";
    // Of the 40 items, one may be missing: if the first page ended on S1, its sibling S2 was
    // removed unread, leaving 39. If it ended on S2, both had been seen.
    EXPECT_EQ(seen.size(), 40u - (title == "S1" ? 1u : 0u));
}

// The four segments must be disjoint and together cover all 150 items. Checking for a multiple of
// 3 after each segment shows that no partition is divided between two.
TEST_F(Views, SegmentsSplitTheScanByPartition) {
    for (int artist = 0; artist < 50; ++artist) {
        for (const auto* title : {"S1", "S2", "S3"}) put("P" + std::to_string(artist), title);
    }
    const auto table = view_of(std::nullopt);
    std::set<std::string> all;
    for (std::uint32_t segment = 0; segment < 4; ++segment) {
        for (const auto& item : drained(table->scan(std::nullopt, Segment{segment, 4}))) {
            EXPECT_TRUE(all.insert(item).second) << item << " in two segments";
        }
        EXPECT_EQ(all.size() % 3, 0u) << "every item of a partition lies in one segment";
    }
    EXPECT_EQ(all.size(), 150u);
    EXPECT_EQ(drained(table->scan(std::nullopt, Segment{0, 1})).size(), 150u);
    // A single segment of one must match the plain scan in order too, not just in number.
    EXPECT_EQ(drained(table->scan(std::nullopt, Segment{0, 1})),
              drained(table->scan(std::nullopt, std::nullopt)));
}

}  // namespace
}  // namespace quoravin::services::dynamodb::view
