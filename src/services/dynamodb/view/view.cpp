/*
 * Gives reads one way to walk a table or an index, by partition or by scan. The reads::view
 * function picks the source, refuses what cannot be read and returns an ItemView. That view turns
 * a start key into a Position, and partition or scan turns the Position into a lazy Sequence that
 * yields one item per call; last_key goes the other way, from an item to the key a next page
 * starts from. Views and sequences point into the table's state, which must stay in place and
 * unmodified while they are used; only detached copies what it needs.
 */
#include "services/dynamodb/view/view.hpp"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/validation/validation.hpp"
#include "services/dynamodb/view/bounds.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::index_view {

using index_store::IndexSort;
using index_store::Tie;
using ValueBound = bounds::Bound<models::dynamodb::KeyValue>;

// An index bound on a sort value widened to (sort value, tie) keys, so it holds or leaves out
// every entry with that sort value whatever its table key.
bounds::Bound<IndexSort> edge(const ValueBound& bound, bounds::End end) {
    using IndexBound = bounds::Bound<IndexSort>;
    // Returns early because an unbounded bound carries only a default key, which must not be
    // compared with anything.
    if (!bound.bounded()) return IndexBound::unbounded();
    const bool included = bound.kind == ValueBound::Kind::Included;
    // Picks the tie on the outer side of the sort value's entries. For value 5, a lower Included
    // starts at (5, min) and a lower Excluded at (5, max), past every entry of 5; an upper
    // Included ends at (5, max) and an upper Excluded at (5, min), before the first of them.
    const bool low_tie = (end == bounds::End::Lower) == included;
    IndexSort key{bound.key, low_tie ? Tie::min() : Tie::max()};
    return included ? IndexBound::included(std::move(key)) : IndexBound::excluded(std::move(key));
}

}  // namespace quoravin::services::dynamodb::index_view

namespace quoravin::services::dynamodb::view {

namespace messages = models::dynamodb::messages;
namespace key_condition = expression::key_condition;
using index_store::IndexShelf;
using index_store::IndexSort;
using index_store::Tie;
using storage::SortValue;

namespace {

using ValueBound = bounds::Bound<KeyValue>;

// The key a bound string ends below: the prefix with its last byte below 0xff raised by one
// (the bytes after it dropped); nothing when every byte is 0xff.
std::optional<std::string> prefix_end(std::string prefix) {
    while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xff) prefix.pop_back();
    // Also the result for an empty prefix; the caller then keeps the upper bound it had.
    if (prefix.empty()) return std::nullopt;
    // The bytes 61 ff become 62, the smallest string above everything that starts with 61 ff. The
    // casts keep the step unsigned, since char may be signed and 7f has to become 80.
    prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

// Whatever is neither Included nor Excluded becomes unbounded.
ValueBound value_bound(const key_condition::Bound& bound) {
    if (const auto* included = std::get_if<key_condition::Included>(&bound)) {
        return ValueBound::included(included->value);
    }
    if (const auto* excluded = std::get_if<key_condition::Excluded>(&bound)) {
        return ValueBound::excluded(excluded->value);
    }
    return ValueBound::unbounded();
}

// The sort-value range that holds every value the condition accepts; begins_with also ends
// below the first string or binary past its prefix.
std::pair<ValueBound, ValueBound> sort_range(const SortCondition& condition) {
    // The range may be wider than the condition, as for a prefix of ff bytes alone, so the walk
    // still tests each value it meets.
    auto [lower, upper] = condition.range();
    std::pair<ValueBound, ValueBound> out{value_bound(lower), value_bound(upper)};
    if (condition.kind() == SortCondition::Kind::BeginsWith && out.first.bounded()) {
        // Refers into out.first, which stays untouched below; only out.second is replaced.
        const auto& prefix = out.first.key.value;
        if (const auto* text = std::get_if<models::dynamodb::value::S>(&prefix)) {
            if (auto end = prefix_end(text->value)) {
                // For the prefix ab the range runs from ab up to but not including ac, so the walk
                // stops there without testing every later value of the partition.
                out.second = ValueBound::excluded(KeyValue{models::dynamodb::value::S{*end}});
            }
        } else if (const auto* bytes = std::get_if<models::dynamodb::value::B>(&prefix)) {
            if (auto end = prefix_end(bytes->value)) {
                out.second = ValueBound::excluded(KeyValue{models::dynamodb::value::B{*end}});
            }
        }
    }
    return out;
}

// The in-partition keys of a table: the optional sort value.
bounds::Bound<SortValue> widened(const ValueBound& bound, bounds::End) {
    // A table holds one entry per sort value, so there is no tie to choose and the end does not
    // matter. The cast works because both Kind enums come from the same template and number their
    // members alike.
    if (!bound.bounded()) return bounds::Bound<SortValue>::unbounded();
    return bounds::Bound<SortValue>{static_cast<bounds::Bound<SortValue>::Kind>(bound.kind),
                                     SortValue(bound.key)};
}

}  // namespace

namespace {

// The two overloads let Walk read the sort value from either kind of key; null means the entry has
// none.
const KeyValue* sort_of(const SortValue& key) { return key ? &*key : nullptr; }
const KeyValue* sort_of(const IndexSort& key) { return key.first ? &*key.first : nullptr; }

// The page item shares ownership of the stored item while pointing at the item inside it, so
// nothing is copied and the stored item lives as long as the page item does. Its size travels
// along.
paging::PageItem yielded(const StoredItemPtr& stored) {
    return {models::dynamodb::items::SharedItem(stored, &stored->item), stored->bytes};
}

// A lazy walk over [first, last) of one partition: ascending from the front or descending from
// the back, keeping the entries whose sort value passes the condition; index entries are
// resolved to the table's items when `table` is set.
template <class K>
struct Walk {
    using Iterator = typename std::map<K, StoredItemPtr>::const_iterator;
    // The part not yet walked. Each call shrinks it from one end, and two equal iterators,
    // including two default ones, mean there is nothing left.
    Iterator first{};
    Iterator last{};
    bool forward = true;
    std::optional<SortCondition> sort;
    // Null returns the entries as they are stored; for index entries that is the index's own form
    // of the item.
    const storage::Storage* table = nullptr;

    std::optional<paging::PageItem> operator()() {
        while (first != last) {
            // The entry is consumed before it is tested, so one that is skipped is not met again.
            // Backward, last is one past the next entry and has to step first.
            const auto entry = forward ? first++ : --last;
            if (sort) {
                const KeyValue* value = sort_of(entry->first);
                // An entry without a sort value cannot satisfy a sort condition and is left out.
                if (value == nullptr || !sort->matches(*value)) continue;
            }
            // An index entry whose item is not found in the table is skipped, and the walk goes on
            // to the next one.
            if (auto item = resolved(entry->first, entry->second)) return yielded(item);
        }
        return std::nullopt;
    }

    StoredItemPtr resolved(const K& key, const StoredItemPtr& stored) const {
        // Decided at compile time, because a table's key has no second part and the lookup would
        // not compile for it.
        if constexpr (std::is_same_v<K, IndexSort>) {
            if (table != nullptr) {
                const PrimaryKey* primary = key.second.key();
                return primary == nullptr ? nullptr : table->find(*primary);
            }
        }
        return stored;
    }
};

// Every partition of a shelf in scan order from a start slot, skipping the slots of other
// segments by their hash; the start partition is walked from after the start key.
template <class K>
struct ScanWalk {
    // The shelf is held by pointer and must outlive the scan.
    const shelf::Shelf<K>* shelf = nullptr;
    typename shelf::Shelf<K>::Slots::const_iterator slot{};
    // Kept for the whole scan so the start partition can be recognized when its slot comes up.
    std::optional<std::pair<KeyValue, K>> start;
    std::optional<Segment> segment;
    const storage::Storage* table = nullptr;
    // The partition being walked. It starts out empty, so the first call goes straight on to the
    // slots.
    Walk<K> current{};

    std::optional<paging::PageItem> operator()() {
        for (;;) {
            if (auto item = current()) return item;
            if (slot == shelf->scan_slots().end()) return std::nullopt;
            // Steps on before the tests below, so that each continue moves to another slot.
            const auto& next = *slot++;
            // With four segments a hash of 10 belongs to segment 2, since 10 % 4 = 2. One
            // partition thus falls to one segment as a whole. The total must not be zero.
            if (segment && next.hash % segment->total != segment->segment) continue;
            const auto* partition = shelf->partition(next.key);
            if (partition == nullptr) continue;
            auto lower = bounds::Bound<K>::unbounded();
            // Only the start partition is cut. If it has gone since the last page, the scan begins
            // at the next slot and no partition matches here, so nothing further is skipped.
            if (start && start->first == next.key) lower = bounds::Bound<K>::excluded(start->second);
            auto [first, last] =
                bounds::ranged(partition->items, lower, bounds::Bound<K>::unbounded());
            // The loop then draws from the new walk; if nothing lies after the start key it is
            // empty and the next slot follows.
            current = Walk<K>{first, last, true, std::nullopt, table};
        }
    }
};

// Only sets up the walk; no partition is opened until the sequence is first called.
template <class K>
Sequence scanned(const shelf::Shelf<K>& shelf, std::optional<std::pair<KeyValue, K>> start,
                 std::optional<Segment> segment, const storage::Storage* table) {
    ScanWalk<K> walk;
    walk.shelf = &shelf;
    walk.slot = shelf.scan_slots().begin();
    if (start) {
        // Slots are searched by hash together with key, so the scan resumes at the start partition
        // itself or, if that is gone, at the one after it. The SlotRef points into start, so the
        // lookup has to come before start is moved into the walk.
        walk.slot = shelf.scan_slots().lower_bound(
            scan_order::SlotRef{scan_order::slot_hash(start->first), &start->first});
    }
    walk.start = std::move(start);
    walk.segment = segment;
    walk.table = table;
    walk.current.first = walk.current.last = {};
    return walk;
}

// Narrows in three steps: the condition's range, then the start position, then the iterators found
// from both. The condition is also handed to the walk as a filter.
template <class K, class Widen>
Sequence walked(const shelf::Shelf<K>& shelf, const KeyValue& value,
                std::optional<SortCondition> sort, std::optional<K> position, bool forward,
                const storage::Storage* table, Widen widen) {
    const auto* partition = shelf.partition(value);
    // A missing partition is an ordinary empty result, not an error.
    if (partition == nullptr) return [] { return std::optional<paging::PageItem>(); };
    std::pair<bounds::Bound<K>, bounds::Bound<K>> range{bounds::Bound<K>::unbounded(),
                                                        bounds::Bound<K>::unbounded()};
    if (sort) {
        auto [lower, upper] = sort_range(*sort);
        range = {widen(lower, bounds::End::Lower), widen(upper, bounds::End::Upper)};
    }
    // The position can only narrow the range. With sort values from 5 upward, a forward start at 3
    // leaves the bound at 5, while a start at 7 moves it to just after 7.
    if (position) range = bounds::after(std::move(range), *position, forward);
    auto [first, last] = bounds::ranged(partition->items, range.first, range.second);
    return Walk<K>{first, last, forward, std::move(sort), table};
}

// Any failure of a start key's check is the one start-key message.
template <class Check>
auto start_checked(Check check) {
    // Only AwsError is replaced; other exceptions pass through unchanged.
    try {
        return check();
    } catch (const AwsError&) {
        throw messages::invalid_start_key();
    }
}

// Serves a table's own entries, which are already the full items, so its walks get no table to
// resolve against. The storage and the schema are held by reference and must outlive the view.
class TableView final : public ItemView {
  public:
    TableView(const storage::Storage& items, const KeySchema& schema)
        : items_(items), schema_(schema) {}

    const KeySchema& schema() const override { return schema_; }

    Position position(const Item& start_key) const override {
        auto key = start_checked([&] { return validation::lookup_key(schema_, start_key); });
        // A table key identifies its item alone, so the position carries no tie.
        return Position{std::move(key.hash), std::move(key.range), std::nullopt};
    }

    Item last_key(const Item& item) const override {
        return models::dynamodb::value::key_attributes(item, schema_);
    }

    Sequence partition(const KeyValue& value, std::optional<SortCondition> sort,
                       std::optional<Position> position, bool forward) const override {
        std::optional<SortValue> start;
        // The start is an optional around an optional: on a table without a sort key it holds an
        // empty sort value, which still counts as a position. The single entry of the partition is
        // then excluded and the walk ends, where an unset start would return it again.
        if (position) start = position->sort;
        return walked<SortValue>(items_, value, std::move(sort), std::move(start), forward,
                                 nullptr, widened);
    }

    Sequence scan(std::optional<Position> position, std::optional<Segment> segment) const override {
        std::optional<std::pair<KeyValue, SortValue>> start;
        if (position) start.emplace(std::move(position->partition), std::move(position->sort));
        return scanned<SortValue>(items_, std::move(start), segment, nullptr);
    }

    ConsumedCapacity consumed(const TableName& table, CapacityUnits units) const override {
        return ConsumedCapacity{table, {}, {}, units};
    }

    // The callbacks capture copies of the schema and the table name, so the reply stays usable
    // after the view and the state behind it are gone.
    reads::ViewReply detached(const TableName& table) const override {
        return reads::ViewReply{
            [schema = schema_](const Item& item) {
                return models::dynamodb::value::key_attributes(item, schema);
            },
            [table](CapacityUnits units) { return ConsumedCapacity{table, {}, {}, units}; }};
    }

  private:
    const storage::Storage& items_;
    const KeySchema& schema_;
};

// Keeps the first occurrence of each name in its original order: Genre, Id, Id becomes Genre, Id.
// The set takes its own copy before the name is moved out.
std::vector<models::dynamodb::AttributeName> distinct(
    std::vector<models::dynamodb::AttributeName> names) {
    std::vector<models::dynamodb::AttributeName> out;
    std::set<models::dynamodb::AttributeName> seen;
    for (auto& name : names) {
        if (seen.insert(name).second) out.push_back(std::move(name));
    }
    return out;
}

// The units are booked under the index in the list of its kind, and the table's own figure stays
// 0.
ConsumedCapacity index_consumed(const TableName& table, const IndexName& index, IndexKind kind,
                                CapacityUnits units) {
    ConsumedCapacity out{table, {}, {}, 0};
    (kind == IndexKind::Global ? out.global_indexes : out.local_indexes).emplace_back(index, units);
    return out;
}

// Serves the entries of one index. With table_items set each entry is replaced by the table's
// item, and with null it is returned as the index holds it. The attribute names of both keys are
// kept without repeats, because position compares their number with the size of a start key.
class IndexView final : public ItemView {
  public:
    IndexView(const IndexShelf& entries, const IndexDescription& index,
              const KeySchema& table_schema, const storage::Storage* table_items)
        : entries_(entries),
          index_(index),
          table_schema_(table_schema),
          table_items_(table_items),
          key_names_(distinct(index.key_names(table_schema))) {}

    const KeySchema& schema() const override { return index_.key_schema; }

    Position position(const Item& start_key) const override {
        return start_checked([&] {
            // The lookups below see only the attributes picked out for them, so a surplus
            // attribute would go unnoticed without this count.
            if (start_key.size() != key_names_.size()) throw messages::invalid_start_key();
            auto table_key = validation::lookup_key(
                table_schema_, models::dynamodb::value::key_attributes(start_key, table_schema_));
            auto index_key = validation::lookup_key(
                index_.key_schema,
                models::dynamodb::value::key_attributes(start_key, index_.key_schema));
            // The index key places the start in a partition and at a sort value; the table key, as
            // the tie, tells apart entries that share both.
            return Position{std::move(index_key.hash), std::move(index_key.range),
                            Tie::of(std::move(table_key))};
        });
    }

    // Returns the attributes of the index key and the table key, the same set that position
    // demands of a start key.
    Item last_key(const Item& item) const override {
        return models::dynamodb::value::project(item, key_names_);
    }

    Sequence partition(const KeyValue& value, std::optional<SortCondition> sort,
                       std::optional<Position> position, bool forward) const override {
        std::optional<IndexSort> start;
        // Without a tie the position sits before the entries of its sort value: a forward walk
        // still returns them, and a backward walk leaves them out.
        if (position) start = IndexSort{position->sort, position->tie.value_or(Tie::min())};
        return walked<IndexSort>(entries_, value, std::move(sort), std::move(start), forward,
                                 table_items_, dynamodb::index_view::edge);
    }

    // Differs from a table scan in two ways: the start within the partition includes the tie, and
    // entries can be resolved to the table's items.
    Sequence scan(std::optional<Position> position, std::optional<Segment> segment) const override {
        std::optional<std::pair<KeyValue, IndexSort>> start;
        if (position) {
            start.emplace(std::move(position->partition),
                          IndexSort{std::move(position->sort), position->tie.value_or(Tie::min())});
        }
        return scanned<IndexSort>(entries_, std::move(start), segment, table_items_);
    }

    ConsumedCapacity consumed(const TableName& table, CapacityUnits units) const override {
        return index_consumed(table, index_.name, index_.kind, units);
    }

    // Copies the key names, the index name and its kind into the callbacks, since the view only
    // refers to the index description.
    reads::ViewReply detached(const TableName& table) const override {
        return reads::ViewReply{
            [names = key_names_](const Item& item) {
                return models::dynamodb::value::project(item, names);
            },
            [table, name = index_.name, kind = index_.kind](CapacityUnits units) {
                return index_consumed(table, name, kind, units);
            }};
    }

  private:
    const IndexShelf& entries_;
    const IndexDescription& index_;
    const KeySchema& table_schema_;
    const storage::Storage* table_items_;
    std::vector<models::dynamodb::AttributeName> key_names_;
};

}  // namespace

std::unique_ptr<ItemView> table_view(const storage::Storage& items, const KeySchema& schema) {
    return std::make_unique<TableView>(items, schema);
}

// A null table_items is valid and means the entries are returned as stored. The other arguments
// are kept by reference and must outlive the view.
std::unique_ptr<ItemView> index_view(const IndexShelf& entries, const IndexDescription& index,
                                     const KeySchema& table_schema,
                                     const storage::Storage* table_items) {
    return std::make_unique<IndexView>(entries, index, table_schema, table_items);
}

}  // namespace quoravin::services::dynamodb::view

namespace quoravin::services::dynamodb::reads {

namespace {

namespace view_messages = models::dynamodb::messages;

// Whether a read of a local index that does not project everything must see the table's items:
// Select ALL_ATTRIBUTES, or a projection or filter path outside what the index projects.
bool needs_table(const IndexDescription& index, const KeySchema& table_schema,
                 const ReadShape& shape) {
    // An index that projects everything can answer any request from its own entries.
    if (index.projection.type == ProjectionType::ALL) return false;
    if (shape.select == Select::ALL_ATTRIBUTES) return true;
    if (shape.projection) {
        for (const auto& path : shape.projection->projection().paths) {
            // Only the top-level name counts, so one path below an attribute the index lacks is
            // enough to send the read to the table.
            if (!index.projects(table_schema, path.top())) return true;
        }
    }
    // A filter counts even when its attributes are not returned.
    if (shape.filter) {
        for (const auto* path : shape.filter->paths()) {
            if (!index.projects(table_schema, path->top())) return true;
        }
    }
    return false;
}

}  // namespace

// The order of the checks decides which error a request with several problems gets: a missing
// index first, then backfilling, then the limits of global indexes. The view refers into the
// state, so the caller must keep the state in place while reading.
std::unique_ptr<view::ItemView> view(const table_state::TableState& state,
                                     const std::optional<models::dynamodb::IndexName>& name,
                                     const ReadShape& shape) {
    const auto& description = state.description;
    if (!name) return view::table_view(state.storage(), description.key_schema);
    const IndexDescription* index = nullptr;
    for (const auto& candidate : description.indexes) {
        // An index being deleted is already gone for reads and ends in the not-found error below.
        if (candidate.status == models::dynamodb::table::TableStatus::DELETING) continue;
        if (candidate.name == *name) {
            index = &candidate;
            break;
        }
    }
    const auto* entries = state.indexes().find(*name);
    // Both the description and the stored entries are required; either one missing counts as index
    // not found.
    if (index == nullptr || entries == nullptr) {
        throw view_messages::indexes::index_not_found(*name);
    }
    if (index->backfilling) throw view_messages::indexes::backfilling_index(*name);
    if (index->kind == IndexKind::Global) {
        if (shape.consistent_read) throw view_messages::consistent_read_on_global_index();
        // A global index is not read through to the table, so a request for all attributes is
        // refused unless the index projects them all.
        if (shape.select == Select::ALL_ATTRIBUTES &&
            index->projection.type != ProjectionType::ALL) {
            throw view_messages::indexes::all_attributes_on_global_index(*name);
        }
        return view::index_view(*entries, *index, description.key_schema, nullptr);
    }
    // A local index goes through the table only when the request needs attributes it does not
    // hold; otherwise its own entries are enough.
    const bool through_table = needs_table(*index, description.key_schema, shape);
    return view::index_view(*entries, *index, description.key_schema,
                            through_table ? &state.storage() : nullptr);
}

}  // namespace quoravin::services::dynamodb::reads
