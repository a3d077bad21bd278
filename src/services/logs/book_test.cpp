/*
 * Drives the book with seeded random changes and compares what it keeps step by step (document
 * size, chunk and event indexes, expiry, checkpoints) with the same thing worked out afresh from
 * the whole state. The generators build a stored document and random changes to it; a change edits
 * the state as its methods are called, so the state already shows a change that is still pending.
 * The tests then read the change's record or what it replaced, end it with take(), and hand what
 * it replaced to refresh, which brings the book up to date, or to restore, which undoes the
 * change. Later tests use small hand-made states to pin boundaries, refused text, failed saves and
 * memory use.
 */
#include "services/logs/book.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <random>
#include <set>
#include <tuple>

#include "services/logs/chunks.hpp"
#include "services/logs/dispatch.hpp"
#include "test_support/memory_snapshot_store.hpp"

namespace quoravin::services::logs {
namespace {

using models::logs::GroupSettings;

const std::vector<std::string> regions{"us-east-1", "eu-west-1"};
const std::vector<std::string> group_names{"/app/a", "/app/b", "/oak-lane/audit/1", "c"};
// The last name has seven characters but eight bytes in UTF-8, so a size counted in characters
// would come out wrong.
const std::vector<std::string> stream_names{"s1", "s2", "ström 3"};

// The standard fixes the sequence mt19937 gives for a seed, so a failure comes back with its seed.
// Adding or dropping a draw here shifts every later choice of the test that calls it.
GroupSettings settings_of(const std::string& region, const std::string& name, std::mt19937& random) {
    GroupSettings settings;
    settings.name = name;
    settings.arn = "arn:aws:logs:" + region + ":000000000000:log-group:" + name;
    settings.created = 1'700'000'000'000 + static_cast<std::int64_t>(random() % 1000);
    // The second draw takes place just when the first asks for a retention, so groups without one
    // use up one number fewer.
    if (random() % 2) settings.retention = std::vector<std::int64_t>{1, 3, 7}[random() % 3];
    settings.deletion_protection = random() % 2;
    if (random() % 2) settings.tags["team"] = std::to_string(random() % 3);
    return settings;
}

// A document with events in every stream, timestamps spread over ten days before `now`, in
// runs that are sometimes out of order.
nlohmann::json query_record(std::int64_t created) {
    // The JSON library reads a braced list of pairs that each begin with a string as an object,
    // and other lists as arrays: groups becomes an array of one name, statistics an object.
    return {{"created", created},
            {"groups", {"/app"}},
            {"query", "fields @message"},
            {"region", "us-east-1"},
            {"results", nlohmann::json::array()},
            {"statistics", {{"recordsMatched", 0}}},
            {"status", "Complete"}};
}

nlohmann::json stored_document(std::mt19937& random, std::int64_t now) {
    nlohmann::json regions_json = nlohmann::json::object();
    std::uint64_t order = 0;
    for (const auto& region : regions) {
        auto& groups = regions_json[region] = nlohmann::json::object();
        for (const auto& name : group_names) {
            // About one group in four is left out, so that later changes also meet names the state
            // does not hold.
            if (random() % 4 == 0) continue;
            auto group = models::logs::settings_json(settings_of(region, name, random));
            auto& streams = group["streams"] = nlohmann::json::object();
            for (const auto& stream : stream_names) {
                auto events = nlohmann::json::array();
                // Some streams span more than one run of events.
                const auto count = random() % 5 == 0 ? 1030 + random() % 40 : random() % 40;
                // A stream has at most 1069 events with steps under ten minutes, which is less
                // than seven and a half days, so starting ten days back leaves every event before
                // now.
                std::int64_t timestamp = now - 10 * day_ms;
                for (std::size_t i = 0; i < count; ++i) {
                    timestamp += static_cast<std::int64_t>(random() % 600'000);
                    // An occasional step back of an hour puts events out of time order within the
                    // stored list, which loading has to cope with.
                    if (random() % 50 == 0) timestamp -= 3'600'000;
                    // Raised before use, so orders begin at 1 and run on across all streams,
                    // groups and regions.
                    ++order;
                    events.push_back({{"event_id", "e-" + std::to_string(order)},
                                      {"ingestion_time", timestamp + 5},
                                      {"message", std::string(random() % 40, 'm') + "é"},
                                      {"order", order},
                                      {"timestamp", timestamp}});
                    if (random() % 3 == 0) events.back()["lasting"] = true;
                }
                streams[stream] = {{"created", now - 11 * day_ms}, {"events", std::move(events)}};
            }
            groups[name] = std::move(group);
        }
    }
    // next_order is stored as the last order given and not as the next free one. New events
    // therefore start at next_order + 1, as the batches built further down do.
    return {{"next_order", order},
            {"policies", nlohmann::json::object()},
            {"queries", {{"q1", query_record(now - 8 * day_ms)}, {"q2", query_record(now - day_ms)}}},
            {"regions", std::move(regions_json)},
            {"producer_ids", {{"us-east-1|/oak-lane/audit/1|r1", now}}}};
}

// One random change: every kind of record, on names that exist and some that do not.
void random_change(Book::Change& change, std::mt19937& random, std::int64_t now) {
    // Names come from the same short lists the document was built from, so changes often hit the
    // same record again, even within one change.
    const auto& region = regions[random() % regions.size()];
    const auto& name = group_names[random() % group_names.size()];
    const auto& stream = stream_names[random() % stream_names.size()];
    // Eleven equally likely draws: setting a group has two of them, 0 and 1, and case 9 shares its
    // one among query cuts, other entries and new queries.
    switch (random() % 11) {
        case 8: {
            // A batch: ascending timestamps within a day, orders above the counter, sometimes
            // before the stream's last events and more than a chunk long.
            std::vector<models::logs::StoredLogEvent> events;
            // The inner draw picks the range first: one batch in eight may reach 300 events, the
            // others stop at 8. The leading 1 keeps a batch from being empty.
            const auto count = 1 + random() % (random() % 8 == 0 ? 300 : 8);
            auto timestamp = now - static_cast<std::int64_t>(random() % 10) * day_ms;
            // Read from the pending change's state, where an earlier batch of the same change has
            // already moved the counter, so two batches do not share orders.
            auto order = change.state().next_order;
            for (std::size_t i = 0; i < count; ++i) {
                timestamp += static_cast<std::int64_t>(random() % 100);
                ++order;
                // Some identifiers do not end in their order, as ingested records' do not.
                const auto id = random() % 4 == 0 ? "w-" + std::to_string(order) + "x"
                                                  : "u-" + std::to_string(order);
                // The quote and the newline each take two bytes once escaped, so the stored text
                // is longer than the message itself. A size that counted raw characters would be
                // caught here.
                events.push_back({timestamp, std::string(random() % 20, 'n') + "\"\n", now, id,
                                  order, 0, random() % 3 == 0});
            }
            change.put_events(region, name, stream, events);
            return;
        }
        case 0:
        case 1:
            change.set_group(region, settings_of(region, name, random));
            break;
        case 2:
            change.remove_group(region, name);
            break;
        case 3:
            change.create_stream(region, name, stream, now + static_cast<std::int64_t>(random() % 5));
            break;
        case 4:
            change.remove_stream(region, name, stream);
            break;
        case 5:
            // Cutoffs fall zero to nine days back while stored events begin ten days back, so a
            // cut may take all of a stream, part of it or nothing.
            change.cut(region, name, stream, now - static_cast<std::int64_t>(random() % 10) * day_ms);
            break;
        case 6:
            // Sometimes lasting events through another order than the others.
            if (random() % 2) {
                change.evict(region, name, stream, random() % 20'000);
            } else {
                change.evict(region, name, stream, random() % 20'000, random() % 20'000);
            }
            break;
        case 7:
            if (random() % 2) {
                change.put_policy(region, "p" + std::to_string(random() % 3),
                                  std::make_shared<const nlohmann::json>(nlohmann::json{
                                      {"lastUpdatedTime", now}, {"policyName", "p"}}));
            } else {
                change.remove_policy(region, "p" + std::to_string(random() % 3));
            }
            break;
        case 10: {
            // Keys set, moved and removed, some of them twice in one change.
            std::map<std::string, std::optional<std::int64_t>> keys;
            // The bound is drawn again on each pass. The first pass always runs, a second follows
            // with a chance of three in four, a third then with one in two and a fourth with one
            // in four, so there are one to four passes.
            for (std::size_t i = 0; i < 1 + random() % 4; ++i) {
                // Held in a map first, so a key drawn twice in this loop keeps its last time and
                // is passed on once. The times take just three values, which makes keys with equal
                // times common in the time index.
                keys["us-east-1|/oak-lane/audit/1|r" + std::to_string(random() % 6)] =
                    random() % 3 == 0 ? std::nullopt
                                      : std::optional<std::int64_t>(now - random() % 3);
            }
            std::vector<models::logs::ProducerIds::Setting> settings;
            for (const auto& [key, time] : keys) settings.push_back({key, time});
            change.put_producers(std::move(settings));
            break;
        }
        case 9:
            if (random() % 2) {
                change.cut_queries(now - static_cast<std::int64_t>(random() % 10) * day_ms);
            } else if (random() % 3 == 0) {
                // The first of entry_maps is passed over here; the draw covers the three after it.
                const auto map = entry_maps[1 + random() % 3];
                const auto key = "k" + std::to_string(random() % 4);
                if (random() % 3 == 0) {
                    change.put_entry(map, key, nullptr);
                } else {
                    change.put_entry(map, key,
                                     std::make_shared<const nlohmann::json>(nlohmann::json{
                                         {"timestamp", static_cast<std::int64_t>(random() % 5)},
                                         {"series", nlohmann::json::object()}}));
                }
            } else {
                change.put_query("q" + std::to_string(random() % 4),
                                 std::make_shared<const nlohmann::json>(query_record(
                                     now - static_cast<std::int64_t>(random() % 10) * day_ms)));
            }
    }
}

// A fixed moment in milliseconds. The clock is not read, so ages and expiry fall the same way in
// every run.
constexpr std::int64_t now = 1'750'000'000'000;

// The chunks of the emulator's own groups, by least order, with where they are: what the
// book's index of them must yield.
using OwnRow = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                          const models::logs::Chunk*, std::string, std::string, std::string>;
// Walks every stream of every group under the prefix and sorts the rows. The least order comes
// first in the tuple and so decides the sort; the chunk's address is part of the row, so equal
// rows mean the very same chunk object and not just equal contents.
std::vector<OwnRow> own_chunks_of(const LogsState& state) {
    std::vector<OwnRow> rows;
    for (const auto& [region, groups] : state.regions) {
        for (const auto& [name, group] : groups) {
            if (!name.starts_with(own_group_prefix)) continue;
            for (const auto& [stream_name, stream] : group->streams) {
                for (const auto& chunk : stream->chunks) {
                    rows.emplace_back(chunk->min_order, chunk->max_order, chunk->document_bytes,
                                      chunk->lasting_bytes, chunk.get(), region, name,
                                      stream_name);
                }
            }
        }
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}
// Keeps the order in which the book gave the chunks. Sorting here would hide an index that yields
// them out of order, since the rows compared against are sorted.
std::vector<OwnRow> rows_of(const std::vector<Book::OwnChunk>& chunks) {
    std::vector<OwnRow> rows;
    for (const auto& c : chunks) {
        // Names are copied out of the pointers the book hands over, so rows can still be compared
        // after the state has moved on. The chunk's address is just compared, not followed.
        rows.emplace_back(c.min_order, c.max_order, c.bytes, c.lasting, c.chunk, *c.region,
                          *c.group, *c.stream);
    }
    return rows;
}
// What own_chunks yields for a change not yet refreshed, and the bytes it answers.
std::vector<OwnRow> pending_own_chunks(const Book& book, const LogsState& state,
                                       const Book::Replaced& replaced, std::uint64_t& total,
                                       std::uint64_t& lasting) {
    // The callback answers true for each chunk, and the callers expect every own chunk to have
    // been seen. The total comes back as the return value, the lasting part through the pointer.
    std::vector<Book::OwnChunk> seen;
    total = book.own_chunks(
        state, replaced,
        [&](const Book::OwnChunk& chunk) {
            seen.push_back(chunk);
            return true;
        },
        &lasting);
    return rows_of(seen);
}
// The sums pick their field by position: 2 is the document bytes and 3, in lasting_of, the lasting
// bytes. A change to the order of OwnRow has to be carried into both.
std::uint64_t bytes_of(const std::vector<OwnRow>& rows) {
    std::uint64_t sum = 0;
    for (const auto& row : rows) sum += std::get<2>(row);
    return sum;
}
std::uint64_t lasting_of(const std::vector<OwnRow>& rows) {
    std::uint64_t sum = 0;
    for (const auto& row : rows) sum += std::get<3>(row);
    return sum;
}

// Checks that replay can repeat records a checkpoint already holds. checkpoints[i] is the document
// after the first i records, so starting at record 1 on checkpoint 3 applies records 1 and 2 a
// second time before going on with record 3. Every pair of checkpoint and earlier start must end
// in the live state.
TEST(LogsBook, ReplayingEverySuffixOntoEveryLaterCheckpointGivesTheLiveState) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        std::mt19937 random(seed);
        auto state = Book::load(stored_document(random, now));
        std::vector<nlohmann::json> checkpoints{Book::document(state)};
        std::vector<nlohmann::json> records;
        for (int step = 0; step < 30; ++step) {
            Book::Change change(state);
            const auto writes = 1 + random() % 3;
            for (std::size_t i = 0; i < writes; ++i) random_change(change, random, now);
            // A change that altered nothing adds neither a record nor a checkpoint, which keeps
            // the two lists in step: record i leads from checkpoint i to checkpoint i + 1.
            if (change.empty()) continue;
            // Taken while the change is still pending, and parsed from its text, so the replay
            // works from what a reader of the written record would get.
            records.push_back(nlohmann::json::parse(change.record_text()));
            change.take();
            checkpoints.push_back(Book::document(state));
        }
        const auto live = Book::document(state);
        for (std::size_t checkpoint = 0; checkpoint < checkpoints.size(); ++checkpoint) {
            for (std::size_t first = 0; first <= checkpoint; ++first) {
                // Loaded anew for each start, because replay edits the state it is given and would
                // carry one run into the next.
                auto replayed = Book::load(checkpoints[checkpoint]);
                for (auto record = records.begin() + static_cast<std::ptrdiff_t>(first);
                     record != records.end(); ++record) {
                    Book::replay(replayed, *record);
                }
                ASSERT_EQ(Book::document(replayed), live)
                    << "seed " << seed << ", checkpoint " << checkpoint << ", from " << first;
            }
        }
    }
}

// Follows one book through sixty steps. Each change is first measured while the book does not know
// of it, then either rolled back or taken in, and after both the kept size and indexes must equal
// those counted from the whole state.
TEST(LogsBook, KeepsTheExactSizeOfTheDocumentThroughChangesAndRollbacks) {
    std::mt19937 random(7);
    auto state = Book::load(stored_document(random, now));
    Book book;
    engine::DocumentSizes sizes;
    // Counts everything once from the state. The later steps pass on just what each change
    // replaced, so an error in one step would stay and show in the following ones.
    book.reset(state, &sizes);
    ASSERT_EQ(book.size(), models::logs::json_bytes(Book::document(state)));
    ASSERT_EQ(rows_of(book.indexed_own_chunks()), own_chunks_of(state));
    for (int step = 0; step < 60; ++step) {
        // Dumped before the change is made, since the change edits the state in place and this is
        // what a rollback must bring back.
        const auto before = Book::document(state);
        Book::Change change(state);
        // As the bound is drawn on each pass, this makes one to three random changes, which may
        // fall on the same record.
        for (std::size_t i = 0; i < 1 + random() % 3; ++i) random_change(change, random, now);
        const auto bytes = models::logs::json_bytes(Book::document(state));
        ASSERT_EQ(book.size_with(state, change.replaced()), bytes) << "step " << step;
        // The own chunks as the change left them, before the index hears of it.
        std::uint64_t pending_bytes = 0, pending_lasting = 0;
        const auto expected_own = own_chunks_of(state);
        ASSERT_EQ(pending_own_chunks(book, state, change.replaced(), pending_bytes,
                                     pending_lasting),
                  expected_own)
            << "step " << step;
        ASSERT_EQ(pending_bytes, bytes_of(expected_own)) << "step " << step;
        ASSERT_EQ(pending_lasting, lasting_of(expected_own)) << "step " << step;
        // The time index of the producer keys holds every key, oldest first.
        const auto every_producer = [&] {
            const auto all = book.stale_producers(state, std::numeric_limits<std::int64_t>::max(),
                                                  0, 0, {});
            ASSERT_EQ(all.size(), state.producer_ids.size()) << "step " << step;
            for (std::size_t i = 1; i < all.size(); ++i) {
                ASSERT_LE(*state.producer_ids.find(all[i - 1]), *state.producer_ids.find(all[i]));
            }
        };
        if (random() % 4 == 0) {
            // The book has not been refreshed with this change, so restore meets indexes that
            // still describe the earlier state. It has to put the state back without taking out of
            // the indexes something they never held.
            book.restore(state, change.take(), &sizes);
            ASSERT_EQ(Book::document(state), before);
            ASSERT_EQ(rows_of(book.indexed_own_chunks()), own_chunks_of(state)) << "step " << step;
            ASSERT_EQ(book.size(), models::logs::json_bytes(before));
            every_producer();
            continue;
        }
        // Here refresh reads what was replaced while the change still holds it, and take() ends
        // the change afterwards. Size and rows are then compared with the values worked out before
        // the refresh.
        book.refresh(state, change.replaced(), &sizes);
        change.take();
        ASSERT_EQ(book.size(), bytes);
        ASSERT_EQ(rows_of(book.indexed_own_chunks()), expected_own) << "step " << step;
        // The shared total gets its share through the pointer given to reset, refresh and restore,
        // so it must agree with the book's own size. Tests that do not look at it pass null.
        ASSERT_EQ(sizes.total(), bytes);
        every_producer();
        // The event index finds every event where it is.
        for (const auto& [region, groups] : state.regions) {
            for (const auto& [name, group] : groups) {
                for (const auto& [stream_name, stream] : group->streams) {
                    for (const auto& chunk : stream->chunks) {
                        for (const auto& event : chunk->events) {
                            // An identifier can lead to several places, so the test asks that the
                            // event's own place is among them, matched by its order and by region,
                            // group and stream, and not that it is the sole answer.
                            const auto places = book.locate(event.event_id());
                            const auto here = std::find_if(
                                places.begin(), places.end(), [&](const auto& place) {
                                    return place.second == event.order &&
                                           std::tie(place.first->region, place.first->group,
                                                    place.first->stream) ==
                                               std::tie(region, name, stream_name);
                                });
                            ASSERT_NE(here, places.end()) << "step " << step << " " << event.event_id();
                        }
                    }
                }
            }
        }
    }
}

// Expires the same state in two ways, by a pass over everything and by the groups and queries the
// due index names, and expects equal documents. An index that names too few groups leaves events
// behind that the full pass removes.
TEST(LogsBook, IndexedExpiryRemovesWhatAPassOverTheWholeStateRemoves) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 random(seed);
        auto state = Book::load(stored_document(random, now));
        Book book;
        book.reset(state, nullptr);
        // Moments before, at and after the first events expire, and well past all of them.
        for (const std::int64_t at : {now - 9 * day_ms, now - 2 * day_ms, now, now + 30 * day_ms}) {
            // Copied before the change exists, because the change edits state itself and both ways
            // must start from the same contents.
            auto expected = state;
            expire(expected, at);
            Book::Change change(state);
            for (const auto& [region, name] : book.due().due_groups(at)) {
                expire_group(change, region, name, at);
            }
            if (book.due().queries_due(at, query_lifetime_ms))
                change.cut_queries(at - query_lifetime_ms);
            book.refresh(state, change.replaced(), nullptr);
            change.take();
            ASSERT_EQ(Book::document(state), Book::document(expected)) << "seed " << seed;
            // Once refreshed, nothing may remain due at the same moment. A group that stayed
            // listed would be visited again on each pass with nothing left to remove.
            EXPECT_TRUE(book.due().due_groups(at).empty());
        }
    }
}

// A stream grown by appends and by batches landing among its events keeps the sums and the
// order flag that counting all its chunks again gives.
TEST(LogsBook, GrownStreamsKeepWhatCountingTheirChunksGives) {
    // with_events carries the stream's sums forward from batch to batch, while make counts them
    // from the chunks. Comparing after every round shows the first batch at which the two part.
    std::mt19937 random(5);
    auto stream = models::logs::LogStream::make(7, {});
    std::uint64_t order = 0;
    for (int round = 0; round < 200; ++round) {
        std::vector<models::logs::StoredLogEvent> batch;
        const auto count = 1 + random() % 150;
        // Mostly later than all held, sometimes among them; messages of varied sizes.
        const std::int64_t base = round % 4 == 3 ? static_cast<std::int64_t>(random() % 5'000)
                                                 : 10'000 + round * 100;
        for (std::size_t i = 0; i < count; ++i) {
            // The order is raised while the identifier is built, so the event named id-0 has order
            // 1.
            const std::string id = "id-" + std::to_string(order++);
            // Timestamps within a batch are drawn at random and repeat, so with_events is given
            // unsorted input and must sort it to keep the flag tested below.
            batch.push_back({base + static_cast<std::int64_t>(random() % 90),
                             std::string(random() % 40, 'm') + (random() % 7 == 0 ? "\"\n" : ""),
                             round, id, order});
        }
        stream = with_events(stream, std::move(batch));
        const auto counted = models::logs::LogStream::make(stream->created, stream->chunks);
        // Copies the values into a tuple, so streams are compared by what they add up to and not
        // by their chunks or addresses.
        const auto fields = [](const models::logs::LogStream& each) {
            return std::tuple(each.message_bytes, each.document_bytes, each.event_count,
                              each.oldest, each.max_ingestion, each.max_order, each.sorted);
        };
        ASSERT_EQ(fields(*stream), fields(*counted)) << "round " << round;
        // Tested apart from the comparison above, which would also hold if both sides said the
        // stream was unsorted.
        ASSERT_TRUE(stream->sorted) << "round " << round;
    }
}

// Eviction through an order keeps exactly the later events (lasting ones: those after their own
// order), with the sums and flags that counting the chunks left gives, whether or not the
// stream's orders ascend chunk by chunk.
TEST(LogsBook, EvictionKeepsTheLaterEventsAndWhatCountingTheirChunksGives) {
    // Runs the same checks on a stream whose orders rise with its timestamps and on one whose
    // orders are drawn at random. In the second a chunk's place says nothing about its orders, so
    // no run of chunks can be dropped just for coming first.
    std::mt19937 random(9);
    for (const bool ascending : {true, false}) {
        auto stream = models::logs::LogStream::make(3, {});
        std::uint64_t order = 0;
        for (int round = 0; round < 40; ++round) {
            std::vector<models::logs::StoredLogEvent> batch;
            // With the bound drawn on each pass a batch can reach 100 events but is usually much
            // shorter. It is never empty, as the first pass always runs.
            for (std::size_t i = 0; i < 1 + random() % 100; ++i) {
                // Orders out of step with the timestamps when not ascending.
                const auto each = ascending ? ++order : 1 + random() % 100'000;
                // A round's timestamps stay within its own thousand, as i is below 100. Batches
                // thus arrive in time order even where their orders do not ascend.
                batch.push_back({1'000 + round * 1'000 + static_cast<std::int64_t>(i), "m",
                                 static_cast<std::int64_t>(random() % 50), "e", each, 0,
                                 random() % 3 == 0});
            }
            stream = with_events(stream, std::move(batch));
        }
        // Makes sure the stream really is of the kind this pass means to test, so that the
        // unordered case does not quietly repeat the ordered one.
        ASSERT_EQ(stream->orders_ascending, ascending);
        const auto fields = [](const models::logs::LogStream& each) {
            return std::tuple(each.message_bytes, each.document_bytes, each.event_count,
                              each.oldest, each.max_ingestion, each.max_order, each.sorted,
                              each.orders_ascending);
        };
        // Order and lasting flag of each event in the sequence the chunks hold them, noted before
        // any eviction. The expected result of each pick is filtered from this list.
        std::vector<std::pair<std::uint64_t, bool>> orders;
        for (const auto& chunk : stream->chunks) {
            for (const auto& event : chunk->events) orders.emplace_back(event.order, event.lasting);
        }
        for (int pick = 0; pick < 60; ++pick) {
            // The ascending range goes one past the last order, so a draw can evict everything as
            // well as nothing. The other range covers 0 to 100'000, all orders that can occur.
            const auto drawn = [&] { return random() % (ascending ? order + 2 : 100'001); };
            const std::uint64_t through = pick == 0 ? 0 : drawn();
            // Even picks use one bound for both kinds of event, odd picks draw the lasting bound
            // on its own, so it may lie above or below the other.
            const std::uint64_t lasting_through = pick % 2 == 0 ? through : drawn();
            // Each pick starts from the full stream again, which eviction must leave as it was,
            // since the list of orders is not rebuilt.
            const auto evicted = evict_stream(stream, through, lasting_through);
            std::vector<std::uint64_t> left, expected;
            for (const auto& chunk : evicted->chunks) {
                for (const auto& event : chunk->events) left.push_back(event.order);
            }
            for (const auto& [each, lasting] : orders) {
                // The bound itself is evicted, so an event must lie above it to stay. With a bound
                // of 10 and a lasting bound of 4, a lasting event of order 7 stays and an ordinary
                // one of order 7 goes.
                if (each > (lasting ? lasting_through : through)) expected.push_back(each);
            }
            // Compares sequences and not sets, so events that were kept but shuffled would fail
            // too.
            ASSERT_EQ(left, expected) << through << ", lasting " << lasting_through;
            const auto counted = models::logs::LogStream::make(evicted->created, evicted->chunks);
            ASSERT_EQ(fields(*evicted), fields(*counted)) << through;
        }
    }
}

// Checks the edges of cutting and evicting on 3000 events with timestamps 10, 20 up to 30'000, and
// that what is not touched keeps its address. Sharing matters because a new object for unchanged
// contents costs a copy and looks like a change to whoever compares pointers.
TEST(LogsBook, CutsRunsByTheirBoundsAndKeepsUntouchedStreamsShared) {
    std::vector<models::logs::StoredLogEvent> events;
    for (std::uint64_t order = 1; order <= 3000; ++order) {
        events.push_back({static_cast<std::int64_t>(order * 10), "m", 0, "e", order});
    }
    std::vector<models::logs::ChunkPtr> chunks;
    // Splits the events into full chunks by hand, with the last one taking what is left, so the
    // chunk borders are known to the checks below.
    for (std::size_t at = 0; at < events.size(); at += models::logs::chunk_events) {
        const auto end = std::min(events.size(), at + models::logs::chunk_events);
        chunks.push_back(models::logs::Chunk::of({events.begin() + at, events.begin() + end}));
    }
    const auto stream = models::logs::LogStream::make(0, chunks);
    struct Case {
        std::int64_t cutoff;
        std::size_t kept;
    };
    // A cutoff keeps events at or after it. 11 drops just the event at 10; 10'245 drops 1024
    // events, as the first kept is order 1025 at 10'250, leaving 1976; 30'001 lies past the last
    // event and leaves none.
    for (const auto& [cutoff, kept] : {Case{0, 3000}, Case{11, 2999},
                                       Case{10'245, 1976}, Case{30'001, 0}}) {
        const auto cut = cut_stream(stream, cutoff);
        std::size_t count = 0;
        for (const auto& chunk : cut->chunks) count += chunk->events.size();
        EXPECT_EQ(count, kept) << cutoff;
        if (kept == 3000) {
            // Equality of the pointers: a cut that removes nothing must hand back the same stream,
            // not an equal copy.
            EXPECT_EQ(cut, stream);
        }
        // first_event is asked for just when something was kept, as an emptied stream has no first
        // event.
        if (kept > 0) {
            EXPECT_GE(cut->first_event().timestamp, cutoff);
        }
    }
    // Through the end of the first chunk: the others stay shared.
    const auto evicted = evict_stream(stream, models::logs::chunk_events);
    EXPECT_EQ(evicted->chunks.size(), stream->chunks.size() - 1);
    EXPECT_EQ(evicted->chunks.front(), stream->chunks[1]);
}

// The checkpoint's text, gathered from the pieces the sink hears.
std::string checkpoint_text(const LogsState& state, std::size_t* pieces = nullptr) {
    // Appends each piece during the call, so nothing depends on how long the piece's memory lasts.
    // An empty piece counts as a failure. The counter is optional, since most callers want just
    // the text.
    std::string text;
    Book::document_text(state, [&](std::string_view piece) {
        EXPECT_FALSE(piece.empty());
        text += piece;
        if (pieces != nullptr) ++*pieces;
    });
    return text;
}

// The checkpoint text is written straight from the state and must equal, byte for byte, what
// dumping the JSON document gives. Random changes fill the state first; hand-made records then add
// the names, numbers and texts that are easy to get wrong.
TEST(LogsBook, WritesTheCheckpointAsTheCompactDumpOfItsDocumentFromTheStateItself) {
    std::mt19937 random(11);
    auto state = Book::load(stored_document(random, now));
    for (int step = 0; step < 40; ++step) {
        Book::Change change(state);
        for (std::size_t i = 0; i < 1 + random() % 3; ++i) random_change(change, random, now);
        change.take();
    }
    // What the rest of the document holds beside groups: every member, and names and texts
    // that need escapes.
    Book::Change change(state);
    change.put_policy("eu-west-1", "p \"q\"",
                      std::make_shared<const nlohmann::json>(nlohmann::json{
                          {"policyDocument", "{\"Version\":\"2012-10-17\"}"}, {"z", {1, 2}}}));
    change.put_entry(EntryMap::metric_work, "k\t1",
                     std::make_shared<const nlohmann::json>(nlohmann::json{{"a", nullptr}}));
    // Covers key text beyond ASCII, a control character that JSON must escape, and a negative
    // time, whose sign takes up room of its own.
    change.put_producers({{"us-east-1|/oak-lane/audit/1|r\u00e9", now}, {"a|b|c", now - 1},
                          {"z|\x01|c", -5}});
    GroupSettings settings;
    settings.name = "/oak-lane/events/\u00e9";
    settings.arn = "arn:x";
    // The JSON library keeps object members sorted by key, so its dump puts the tag with the quote
    // before b. A writer that followed the order given here would differ from it.
    settings.tags = {{"b", "2"}, {"a\"", "1"}};
    change.set_group("us-east-1", settings);
    change.create_stream("us-east-1", settings.name, "s", 3);
    // Stays without events, so the form of an empty stream is compared as well.
    change.create_stream("us-east-1", settings.name, "empty", 4);
    // One message past a piece of the sink, and the characters the dump escapes.
    change.put_events("us-east-1", settings.name, "s",
                      {{-1, std::string(1'300'000, 'x') + "\"\\\b\f\n\r\t\x1f\x7f ✓ 😀", 2, "i\n",
                        state.next_order + 1},
                       {7, "", 8, "j", state.next_order + 2}});
    change.take();
    std::size_t pieces = 0;
    const auto text = checkpoint_text(state, &pieces);
    EXPECT_EQ(text, Book::document(state).dump());
    // The long message must reach the sink in more than one piece, so a writer that gathered the
    // whole text before handing it over would fail here.
    EXPECT_GE(pieces, 2u);
    // Equal text alone would not show that it can be read back, so it is also loaded and compared
    // as a document.
    EXPECT_EQ(Book::document(Book::load(nlohmann::json::parse(text))), Book::document(state));
    EXPECT_EQ(checkpoint_text(LogsState{}), Book::document(LogsState{}).dump());

    // Text the dump refuses is refused as the engine's encoder refuses it.
    LogsState bad;
    Book::Change refused(bad);
    refused.set_group("us-east-1", settings);
    refused.create_stream("us-east-1", settings.name, "s", 1);
    refused.take();
    // put_events refuses such text, so the bad event is placed by hand: the group is copied, its
    // stream replaced in the copy, and the copy put in the state in place of the old one.
    auto group = std::make_shared<models::logs::LogGroup>(*bad.regions["us-east-1"][settings.name]);
    group->streams["s"] = models::logs::LogStream::make(
        1, {models::logs::Chunk::of({{1, "a\xff", 1, "i", 1}})});
    bad.regions["us-east-1"][settings.name] = group;
    // Caught by hand to look at the message of the error. The added failure reports a writer that
    // did not throw at all.
    try {
        checkpoint_text(bad);
        ADD_FAILURE() << "text that is not UTF-8 was written";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.message, "Cannot encode catalog");
    }
}

// Compares the record text of events and producer keys with the dump of the same values, and
// checks that text which is not UTF-8 is turned away before it leaves any trace in the change.
TEST(LogsBook, WritesEventAndProducerRecordsAsTheCompactDumpWouldAndRefusesWhatItRefuses) {
    LogsState state;
    GroupSettings settings;
    settings.name = "/oak-lane/audit/1";
    settings.arn = "arn";
    // The NUL is added as a character of its own, because a string built from a literal would end
    // at it. The raw literal holds backslashes and quotes, which need escaping a second time when
    // the message is written.
    const std::vector<std::string> messages{
        "plain", R"({"a":"b\\c"})", std::string("tab\t nul ") + '\0' + " \x1f del \x7f",
        "ström ✓ 😀", ""};
    Book::Change change(state);
    change.set_group("us-east-1", settings);
    change.create_stream("us-east-1", settings.name, "s \"1\"", 5);
    std::vector<models::logs::StoredLogEvent> events;
    auto expected = nlohmann::json::array();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // The events are gathered before any is put, so next_order stands still during the loop
        // and i + 1 alone tells the orders apart.
        const auto order = state.next_order + i + 1;
        events.push_back({-7, messages[i], 9, "id-" + std::to_string(i) + "\u00e9", order});
        // Each event is recorded as a plain list of timestamp, message, ingestion time, identifier
        // and order, without member names.
        expected.push_back({-7, messages[i], 9, events.back().event_id(), order});
    }
    change.put_events("us-east-1", settings.name, "s \"1\"", events);
    change.put_producers({{"k\"1", 12}, {"k2", std::nullopt}});
    auto records = nlohmann::json::parse(change.record_text());
    // One record each for the group, the stream, the events and the producer keys.
    ASSERT_EQ(records.size(), 4u);
    const nlohmann::json events_record = {
        {"events", {"us-east-1", settings.name, "s \"1\"", {{"created", 5}, {"events", expected}}}}};
    // The arrays are spelled out because a braced list of pairs that begin with strings would turn
    // into an object. The removed key is recorded with null as its time.
    const nlohmann::json producers_record = {
        {"producers", nlohmann::json::array({nlohmann::json::array({"k\"1", 12}),
                                             nlohmann::json::array({"k2", nullptr})})}};
    // Byte for byte what the dump of the same values writes.
    const auto text = change.record_text();
    // Searched for within the whole text, as the records of the group and the stream stand in it
    // too.
    EXPECT_NE(text.find(events_record.dump()), std::string::npos);
    EXPECT_NE(text.find(producers_record.dump()), std::string::npos);
    EXPECT_EQ(state.producer_ids.find("k\"1"), std::optional<std::int64_t>(12));

    // Text that is not UTF-8 is refused before anything is written.
    for (const auto& bad : {std::string("a\xff"), std::string("\xc0\xaf"),
                                  std::string("\xed\xa0\x80"), std::string("\xe2\x82")}) {
        LogsState other;
        Book::Change refused(other);
        refused.set_group("us-east-1", settings);
        refused.create_stream("us-east-1", settings.name, "s", 1);
        EXPECT_ANY_THROW(refused.put_events("us-east-1", settings.name, "s",
                                            {{1, bad, 1, "i", other.next_order + 1}}));
        EXPECT_ANY_THROW(refused.put_producers({{bad, 1}}));
        // The group and stream records are all that is left, so neither refused call added a part
        // of its record before throwing.
        EXPECT_EQ(nlohmann::json::parse(refused.record_text()).size(), 2u);
    }
}

// Follows the event index through removals by order and by time. After each the identifiers
// removed must be gone and the others found, and a rollback must bring all 200 back.
TEST(LogsBook, EventsThatCutsAndEvictionsRemoveLeaveTheEventIndexAndComeBackWithARollback) {
    LogsState state;
    Book book;
    book.reset(state, nullptr);
    GroupSettings settings;
    settings.name = "/oak-lane/audit/1";
    settings.arn = "arn";
    const std::string region = "us-east-1";
    std::vector<std::string> ids;
    {
        Book::Change change(state);
        change.set_group(region, settings);
        change.create_stream(region, settings.name, "s", 1);
        std::vector<models::logs::StoredLogEvent> events;
        for (std::uint64_t i = 0; i < 200; ++i) {
            // The trailing letter gives identifiers that do not end in their order, so the index
            // cannot read the order off them.
            ids.push_back("record-" + std::to_string(i) + "x");
            events.push_back({static_cast<std::int64_t>(1000 + i), "m", 1, ids.back(),
                              state.next_order + i + 1});
        }
        change.put_events(region, settings.name, "s", std::move(events));
        book.refresh(state, change.take(), nullptr);
    }
    const auto indexed = [&](std::size_t i) { return !book.locate(ids[i]).empty(); };
    const auto count = [&] {
        std::size_t found = 0;
        for (std::size_t i = 0; i < ids.size(); ++i) found += indexed(i);
        return found;
    };
    ASSERT_EQ(count(), 200u);
    // The counter stands at the last order given, so with 200 events and a last order of 200 the
    // first is 200 - 199 = 1.
    const auto first_order = state.next_order - 199;

    struct Case {
        bool by_time;
        std::size_t removed;  // the oldest this many go
    };
    for (const auto& [by_time, removed] : {Case{false, 70}, Case{true, 150}}) {
        Book::Change change(state);
        if (by_time) {
            // Timestamps start at 1000 and rise by one, so a cutoff of 1150 removes 1000 to 1149,
            // which is 150 events, and keeps the one at 1150.
            change.cut(region, settings.name, "s", 1000 + static_cast<std::int64_t>(removed));
        } else {
            // The bound is evicted as well, hence the 1 taken off: from a first order of 1,
            // removing 70 events means going through order 70.
            change.evict(region, settings.name, "s", first_order + removed - 1);
        }
        // Kept in a variable because it is needed twice, by the refresh and then by the restore
        // that takes the same change back.
        auto replaced = change.take();
        book.refresh(state, replaced, nullptr);
        EXPECT_EQ(count(), 200 - removed) << by_time;
        // The last event removed and the first one kept are looked up by name, since a matching
        // count alone would also fit a removal shifted by one.
        EXPECT_FALSE(indexed(removed - 1));
        EXPECT_TRUE(indexed(removed));
        // A change whose record failed is taken back with what it removed from the index.
        book.restore(state, replaced, nullptr);
        EXPECT_EQ(count(), 200u) << by_time;
    }
}

// Removing a stream or its group takes the identifiers of its events out of the event index,
// those stored by the same change included; the other stream's stay.
TEST(LogsBook, RemovedStreamsAndGroupsLeaveTheEventIndex) {
    // Each case stores 100 events in two streams, removes one stream or the whole group, and looks
    // up every identifier. Storing the removed ones again then shows that no old place lingers
    // beside the new one.
    GroupSettings settings;
    settings.name = "/oak-lane/audit/1";
    settings.arn = "arn";
    const std::string region = "us-east-1";
    // Reads the counter when called. The second call comes after the first batch was put, so its
    // orders follow on from those of the first.
    const auto events_of = [](LogsState& state, const std::string& prefix) {
        std::vector<models::logs::StoredLogEvent> events;
        for (std::uint64_t i = 0; i < 100; ++i) {
            events.push_back({static_cast<std::int64_t>(1000 + i), "m", 1,
                              prefix + std::to_string(i) + "x", state.next_order + i + 1});
        }
        return events;
    };
    struct Case {
        const char* name;
        bool whole_group;
        bool same_change;  // the removed stream's events stored by the removing change
    };
    for (const auto& [name, whole_group, same_change] :
         {Case{"stream", false, false}, Case{"group", true, false},
          Case{"stream stored and removed at once", false, true}}) {
        LogsState state;
        Book book;
        book.reset(state, nullptr);
        Book::Change change(state);
        change.set_group(region, settings);
        change.create_stream(region, settings.name, "kept", 1);
        change.put_events(region, settings.name, "kept", events_of(state, "kept-"));
        change.create_stream(region, settings.name, "gone", 1);
        change.put_events(region, settings.name, "gone", events_of(state, "gone-"));
        // Skipped when storing and removing share a change: the book then learns of both in a
        // single refresh and must not keep events it finds among neither the old nor the new. In
        // the other cases the same change object is used again after take().
        if (!same_change) book.refresh(state, change.take(), nullptr);
        if (whole_group) {
            change.remove_group(region, settings.name);
        } else {
            change.remove_stream(region, settings.name, "gone");
        }
        book.refresh(state, change.take(), nullptr);
        for (std::size_t i = 0; i < 100; ++i) {
            EXPECT_TRUE(book.locate("gone-" + std::to_string(i) + "x").empty()) << name << i;
            // The second stream shares the group, so its identifiers must be gone exactly when the
            // whole group was removed.
            EXPECT_EQ(book.locate("kept-" + std::to_string(i) + "x").empty(), whole_group)
                << name << i;
        }
        // Stored again, the identifiers are found in their new place.
        Book::Change again(state);
        // Removing the group took its settings along, so it has to be set again before a stream
        // can be created in it.
        if (whole_group) again.set_group(region, settings);
        again.create_stream(region, settings.name, "gone", 2);
        again.put_events(region, settings.name, "gone", events_of(state, "gone-"));
        book.refresh(state, again.take(), nullptr);
        // Exactly one place: two would mean that the removed stream's entry was still in the
        // index.
        EXPECT_EQ(book.locate("gone-7x").size(), 1u) << name;
    }
}

// The pieces a document written in pieces names.
std::set<std::string> named_pieces(const nlohmann::json& document) {
    // Gathers the first element of each chunk entry and each producer entry, which is the piece's
    // name. Several chunks may lie in the same piece, so a set is used. at() throws when the
    // member is missing, which fails the test for a document not written in pieces.
    std::set<std::string> named;
    for (const auto& [region, groups] : document["regions"].items()) {
        for (const auto& [name, group] : groups.items()) {
            for (const auto& [stream_name, stream] : group["streams"].items()) {
                for (const auto& chunk : stream.at("chunks")) named.insert(chunk[0]);
            }
        }
    }
    for (const auto& piece : document.at("producer_pieces")) named.insert(piece[0]);
    return named;
}

std::set<std::string> names_of(const std::map<std::string, std::string>& pieces) {
    std::set<std::string> names;
    for (const auto& [name, text] : pieces) names.insert(name);
    return names;
}

// Takes a checkpoint every eight steps and checks each one by loading it into a fresh book.
// Between checkpoints the records are collected, and at the end the last checkpoint with the
// records after it must give the live state.
TEST(LogsBook, PiecewiseCheckpointsLoadAsTheLiveStateAndKeepEachPieceAsWritten) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        std::mt19937 random(seed);
        auto state = Book::load(stored_document(random, now));
        clients::catalog::MemorySnapshotStore store;
        Book book;
        std::map<std::string, std::string> earlier;
        std::vector<nlohmann::json> records;  // since the last checkpoint
        // The last step is included, so step 40 takes a checkpoint and then makes one more round
        // of changes, which leaves a record to replay unless that round changed nothing.
        for (int step = 0; step <= 40; ++step) {
            if (step % 8 == 0) {
                // The book gets no reset or refresh in this test, so checkpoint has to find out
                // what changed from the state it is given.
                book.checkpoint(state, store);
                records.clear();
                const auto pieces = store.pieces();
                for (const auto& [name, text] : pieces) {
                    // A piece's text is fixed once written under its name. If it were overwritten,
                    // the document still stored from the checkpoint before would load other
                    // contents than it was saved with.
                    if (earlier.contains(name)) {
                        ASSERT_EQ(text, earlier[name]) << "seed " << seed;
                    }
                }
                const auto document = nlohmann::json::parse(*store.document());
                // Works in both directions: a named piece missing from the store could not be
                // loaded, and a stored piece nobody names would take up room for good.
                ASSERT_EQ(named_pieces(document), names_of(pieces)) << "seed " << seed;
                Book fresh;
                ASSERT_EQ(Book::document(fresh.load(document, store)), Book::document(state))
                    << "seed " << seed << ", step " << step;
                earlier = pieces;
            }
            Book::Change change(state);
            for (std::size_t i = 0; i < 1 + random() % 3; ++i) random_change(change, random, now);
            if (change.empty()) continue;
            records.push_back(nlohmann::json::parse(change.record_text()));
            change.take();
        }
        // The last checkpoint and the records since give the live state.
        Book fresh;
        auto loaded = fresh.load(nlohmann::json::parse(*store.document()), store);
        // Replays just the records since the last checkpoint, as the list is emptied at each one.
        for (const auto& record : records) Book::replay(loaded, record);
        EXPECT_EQ(Book::document(loaded), Book::document(state)) << "seed " << seed;
    }
}

// An audit group of `count` events from order `first` on, each with its producer key of time
// `now + order`.
void audit(Book::Change& change, std::uint64_t first, std::size_t count) {
    std::vector<models::logs::StoredLogEvent> events;
    std::vector<models::logs::ProducerIds::Setting> keys;
    for (std::uint64_t order = first; order < first + count; ++order) {
        const auto id = "r-" + std::to_string(order);
        events.push_back({now + static_cast<std::int64_t>(order), std::string(290, 'm'), now, id,
                          order, 0, order % 5 == 0});
        keys.push_back({"us-east-1|/oak-lane/audit/1|" + id, now + static_cast<std::int64_t>(order)});
        // Puts a batch at every 500th event into the stream its last order picks: order 500 goes
        // to s2, 1000 to s1 and 1500 to s0. std::exchange leaves a fresh empty vector behind for
        // the next batch.
        if (events.size() == 500) {
            change.put_events("us-east-1", "/oak-lane/audit/1", "s" + std::to_string(order % 3),
                              std::exchange(events, {}));
        }
    }
    // The remainder goes to s0, so a call for fewer than 500 events touches that stream alone.
    if (!events.empty()) {
        change.put_events("us-east-1", "/oak-lane/audit/1", "s0", std::move(events));
    }
    // The keys go in as one setting after all the events, with times that rise with the orders, so
    // later calls add keys newer than those held.
    change.put_producers(std::move(keys));
}

std::uint64_t text_bytes(const std::map<std::string, std::string>& pieces) {
    std::uint64_t bytes = 0;
    for (const auto& [name, text] : pieces) bytes += text.size();
    return bytes;
}

// Measures how much a checkpoint writes. The first writes everything, a small change after it
// should cost little, and a large removal must shrink the stored pieces and not leave them mostly
// unused.
TEST(LogsBook, ACheckpointWritesWhatChangedAndRemovesThePiecesItNoLongerNames) {
    LogsState state;
    {
        Book::Change change(state);
        GroupSettings settings;
        settings.name = "/oak-lane/audit/1";
        settings.arn = "arn:x";
        change.set_group("us-east-1", settings);
        for (const auto* stream : {"s0", "s1", "s2"}) {
            change.create_stream("us-east-1", settings.name, stream, now);
        }
        audit(change, 1, 20'000);
        change.take();
    }
    clients::catalog::MemorySnapshotStore store;
    Book book;
    // checkpoint answers the bytes it wrote. With nothing stored before, that cannot be less than
    // the whole document as text.
    const auto whole = book.checkpoint(state, store);
    EXPECT_GE(whole, Book::document(state).dump().size());
    const auto first = store.pieces();
    {
        Book::Change change(state);
        audit(change, 20'001, 100);
        change.take();
    }
    // A hundred events and keys more: the chunks they joined, the newest producer keys and the
    // document naming the rest.
    const auto step = book.checkpoint(state, store);
    // 100 events on top of 20'000 must cost less than a twentieth of the first checkpoint.
    EXPECT_LT(step * 20, whole) << step << " of " << whole;
    const auto second = store.pieces();
    std::size_t kept = 0;
    // Counts first pieces that are still stored under their names. As a name keeps its text, these
    // are the ones that were not written again.
    for (const auto& [name, text] : first) kept += second.contains(name) ? 1 : 0;
    // At most the newest producer piece and the piece of the chunks that grew were written
    // again.
    EXPECT_GE(kept + 2, first.size()) << kept << " of " << first.size();

    // Nearly every event evicted and nearly every key removed: what the pieces hold stays
    // within twice what is held.
    {
        Book::Change change(state);
        for (const auto* stream : {"s0", "s1", "s2"}) {
            change.evict("us-east-1", "/oak-lane/audit/1", stream, 19'000);
        }
        std::vector<models::logs::ProducerIds::Setting> removed;
        for (std::uint64_t order = 1; order <= 19'000; ++order) {
            // An empty optional removes the key. Of the 20'100 keys, those of orders 19'001 to
            // 20'100 stay, which is 1'100.
            removed.push_back({"us-east-1|/oak-lane/audit/1|r-" + std::to_string(order), {}});
        }
        change.put_producers(std::move(removed));
        change.take();
    }
    book.checkpoint(state, store);
    const auto third = store.pieces();
    const auto held = Book::document(state).dump().size();
    // Pieces that hold a few live entries among many removed ones would break this bound, so they
    // have to be written again without the removed part.
    EXPECT_LT(text_bytes(third), 2 * held) << text_bytes(third) << " for " << held;
    EXPECT_EQ(named_pieces(nlohmann::json::parse(*store.document())), names_of(third));
    Book fresh;
    EXPECT_EQ(Book::document(fresh.load(nlohmann::json::parse(*store.document()), store)),
              Book::document(state));
}

// Lets a checkpoint fail once while saving a piece and once while saving the document. Either way
// the stored document must load as before, and the next checkpoint must succeed and clear away
// pieces the failed one had written.
TEST(LogsBook, ACheckpointThatFailsLeavesThePreviousOneWholeAndTheNextRemovesWhatItLeft) {
    struct Case {
        const char* name;
        bool piece_fails;  // else the document's save
    };
    for (const auto& each : {Case{"a piece", true}, Case{"the document", false}}) {
        std::mt19937 random(5);
        auto state = Book::load(stored_document(random, now));
        clients::catalog::MemorySnapshotStore store;
        Book book;
        book.checkpoint(state, store);
        const auto before = Book::document(state);
        // Copied before the failure, so that each piece of the earlier checkpoint can be looked up
        // afterwards and compared with its text.
        const auto pieces = store.pieces();
        {
            Book::Change change(state);
            audit(change, state.next_order + 1, 700);
            change.take();
        }
        if (each.piece_fails) {
            store.fail_next_piece_save(AwsError::internal("Cannot sync catalog transaction"));
        } else {
            store.fail_next_save(AwsError::internal("Cannot sync catalog transaction"));
        }
        EXPECT_THROW(book.checkpoint(state, store), AwsError) << each.name;
        // What a kill at that point leaves loads as the checkpoint before.
        Book reopened;
        EXPECT_EQ(Book::document(reopened.load(nlohmann::json::parse(*store.document()), store)),
                  before)
            << each.name;
        // at() throws for a piece that is gone, so a failed checkpoint that had already removed
        // old pieces is caught as well.
        for (const auto& [name, text] : pieces) EXPECT_EQ(store.pieces().at(name), text);
        // The next checkpoint, by the book that failed or by the one reopened, names what it
        // keeps and removes what the failed one left.
        for (Book* writer : {&book, &reopened}) {
            writer->checkpoint(state, store);
            EXPECT_EQ(named_pieces(nlohmann::json::parse(*store.document())),
                      names_of(store.pieces()))
                << each.name;
            Book fresh;
            EXPECT_EQ(Book::document(fresh.load(nlohmann::json::parse(*store.document()), store)),
                      Book::document(state))
                << each.name;
        }
    }
}

TEST(LogsBook, StoredEventsKeepNoMoreRoomThanTheirTexts) {
    // Texts and lists built by appends hold room they no longer use.
    const auto roomy = [](std::string text) {
        // Returned by move or in place, which keeps the 4096 reserved bytes, where a copy of the
        // string would usually drop them.
        std::string out;
        out.reserve(4096);
        out += text;
        return out;
    };
    std::vector<models::logs::StoredLogEvent> events;
    events.reserve(64);
    for (std::uint64_t order = 1; order <= 3; ++order) {
        events.push_back({1, roomy(std::string(300, 'm')), 1, roomy(std::string(40, 'i')), order});
    }
    std::vector<models::logs::StoredLogEvent> more;
    more.reserve(64);
    more.push_back({2, roomy(std::string(300, 'n')), 2, roomy(std::string(40, 'j')), 4});
    const auto chunk = models::logs::Chunk::of(std::move(events));
    // Builds a second chunk from the first and the new events. Both are checked below, so the
    // first must stay whole.
    const auto grown = models::logs::Chunk::extended(*chunk, std::move(more));
    for (const auto* stored : {chunk.get(), grown.get()}) {
        // The vectors handed in had room for 64 events, which a chunk that just took them over
        // would still hold.
        EXPECT_EQ(stored->events.capacity(), stored->events.size());
        // A stored event holds its texts in one allocation of their bytes.
        for (const auto& event : stored->events) {
            EXPECT_EQ(event.message().size(), 300u);
            EXPECT_EQ(event.event_id().size(), 40u);
        }
    }
    EXPECT_EQ(grown->events.back().message(), std::string(300, 'n'));
    EXPECT_EQ(grown->events.back().event_id(), std::string(40, 'j'));
}

// The heap a stored audit event costs, with its entry in the event index and its producer key,
// stays below the bytes it adds to the document, so that a store filled to its bound holds no
// more than the bound: measured over a group filled as audit delivery fills it (UUID
// identifiers, JSON messages, batches of a stream, a producer key each).
TEST(LogsBook, AStoredAuditEventCostsLessHeapThanItsDocumentBytes) {
    LogsState state;
    Book book;
    book.reset(state, nullptr);
    GroupSettings settings;
    settings.name = "/oak-lane/audit/123456789012";
    settings.arn = "arn";
    const std::string region = "us-east-1";
    {
        Book::Change change(state);
        change.set_group(region, settings);
        change.create_stream(region, settings.name, "sts.amazonaws.com/2026-12-28", 1);
        // The group and the stream are taken in before the first measurement, so their fixed cost
        // does not count towards the events.
        book.refresh(state, change.take(), nullptr);
    }
    std::mt19937_64 random(7);
    // 32 random hex digits with hyphens before digits 8, 12, 16 and 20 give the usual 36
    // characters in groups of 8, 4, 4, 4 and 12.
    const auto uuid = [&] {
        std::string id;
        for (int i = 0; i < 32; ++i) {
            if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
            id += "0123456789abcdef"[random() % 16];
        }
        return id;
    };
    // The event's identifier is written into its message too, so it appears twice in the document,
    // beside a second random one for the request.
    const auto message = [&](const std::string& id) {
        return R"({"awsRegion":"us-east-1","eventID":")" + id +
               R"(","eventName":"GetCallerIdentity","eventSource":"sts.amazonaws.com",)"
               R"("eventTime":"2026-12-28T14:00:00Z","eventType":"AwsApiCall","readOnly":true,)"
               R"("recipientAccountId":"123456789012","requestID":")" + uuid() +
               R"(","sourceIPAddress":"127.0.0.1","userAgent":"Boto3/1.34.0 Python/3.11",)"
               R"("userIdentity":{"accountId":"123456789012","arn":"arn:aws:iam::123456789012:)"
               R"(user/load-)" + std::to_string(random() % 5000) + R"(","type":"IAMUser"}})";
    };
    constexpr std::size_t count = 20'000, batch = 50;
    // glibc's count of the bytes in allocations now in use. The vectors of a batch are freed at
    // the end of each pass, so the difference after the loop shows what the state and the book
    // have kept.
    const auto heap_before = mallinfo2().uordblks;
    const auto size_before = book.size();
    for (std::size_t at = 0; at < count; at += batch) {
        Book::Change change(state);
        std::vector<models::logs::StoredLogEvent> events;
        for (std::size_t i = 0; i < batch; ++i) {
            auto id = uuid();
            // The message is built before the identifier is moved into the event, as it needs the
            // text.
            auto text = message(id);
            events.push_back({1'700'000'000'000, std::move(text), 1'700'000'000'000, std::move(id),
                              state.next_order + i + 1, 0, true});
        }
        change.put_events(region, settings.name, "sts.amazonaws.com/2026-12-28",
                          std::move(events));
        book.refresh(state, change.take(), nullptr);
    }
    // Averaged over 20'000 events added in 400 changes, so the growth of containers in steps is
    // spread over many events.
    const auto heap = static_cast<double>(mallinfo2().uordblks - heap_before) / count;
    const auto document = static_cast<double>(book.size() - size_before) / count;
    // Recorded in the test report as well as printed, so the figures can be followed without a
    // failure.
    RecordProperty("heap_bytes_per_event", std::to_string(heap));
    RecordProperty("document_bytes_per_event", std::to_string(document));
    std::printf("heap %.0f B, document %.0f B an event\n", heap, document);
    EXPECT_LT(heap, document);

    // The producer keys of as many events as the service keeps keys for, as delivery sets them.
    constexpr std::size_t keys = 100'000;
    // Both counts start anew here, so the events stored above do not enter into the cost of a key.
    const auto key_heap_before = mallinfo2().uordblks;
    const auto key_size_before = book.size();
    for (std::size_t at = 0; at < keys; at += batch) {
        Book::Change change(state);
        std::vector<models::logs::ProducerIds::Setting> taken;
        for (std::size_t i = 0; i < batch; ++i) {
            // All keys get the same time, so the time index has to tell them apart by something
            // other than time.
            taken.push_back({region + "|" + settings.name + "|" + uuid(), 1'700'000'000'000});
        }
        change.put_producers(std::move(taken));
        book.refresh(state, change.take(), nullptr);
    }
    const auto key_heap = static_cast<double>(mallinfo2().uordblks - key_heap_before) / keys;
    const auto key_document = static_cast<double>(book.size() - key_size_before) / keys;
    RecordProperty("heap_bytes_per_producer_key", std::to_string(key_heap));
    std::printf("heap %.0f B, document %.0f B a producer key\n", key_heap, key_document);
    // A key's text in the document is short, so the bound for its heap is looser than for events:
    // three times its document bytes.
    EXPECT_LT(key_heap, 3 * key_document);
}

}  // namespace
}  // namespace quoravin::services::logs
