/*
 * Tests the rule book from the outside and its document format from below. The fixture tests open
 * a book on logged storage, change it through its public calls and compare a JSON view of its
 * contents before and after failures, refusals and restarts. A restart is played by dropping the
 * book and opening another on the same storage. The document tests work without storage: they load
 * JSON into a shelf, stage changes on it, and check which documents load and whether replayed
 * records lead back to the live state.
 */
#include "services/events/book.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "test_support/failing_log_files.hpp"
#include "test_support/logged_storage.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::events::book {
namespace {

using nlohmann::json;
using Fault = test_support::FailingLogFiles::Fault;

const Region east("us-east-1");
const Region west("eu-west-1");

// The ARN names the bus only when it is not the default one: rule "a" gets ".../rule/a" on
// "default" and ".../rule/orders/a" on "orders". The state is left as Rule sets it, and the
// generation test relies on that being enabled.
Rule rule_named(const std::string& name, const std::string& bus = "default",
                const Region& region = east, std::vector<Target> targets = {}) {
    Rule rule;
    rule.name = name;
    rule.bus = bus;
    rule.region = region;
    rule.arn = "arn:aws:events:" + region.name() + ":000000000000:rule/" +
               (bus == "default" ? "" : bus + "/") + name;
    rule.event_pattern = R"({"source": ["app"]})";
    rule.targets = std::move(targets);
    return rule;
}

EventBus bus_named(const std::string& name, const Region& region = east) {
    return {name, "arn:aws:events:" + region.name() + ":000000000000:event-bus/" + name, region};
}

// The queue ARN varies with the id alone, so a target looks the same whichever region its rule is
// in. The optional fields stay unset.
Target target(const std::string& id) {
    return {id, "arn:aws:sqs:us-east-1:000000000000:q-" + id, std::nullopt, std::nullopt,
            std::nullopt};
}

std::vector<std::string> ids(const std::vector<Target>& targets) {
    std::vector<std::string> out;
    for (const auto& each : targets) out.push_back(each.id);
    return out;
}

// "<code> (<status>): <message>" of what the action throws, "" when it throws nothing.
std::string failure(const std::function<void()>& action) {
    return test_support::outcome_line(action, {.form = "{code} ({status}): {message}"});
}

// A test can open a book several times in its life; the storage inherited from LoggedStorage
// outlives each book, which is what lets a second open() find what the first one wrote.
class RuleBooks : public ::testing::Test, protected test_support::LoggedStorage {
  protected:
    // Replaced by each open(), so a checkpoint call reaches the log of the book opened last.
    std::shared_ptr<clients::catalog::ChangeLog> log;

    // Callers that restart must reset the old book first: in `book = open()` the right side runs
    // before the assignment, so without the reset two books would be on the same storage at once.
    std::unique_ptr<RuleBook> open() {
        log = change_log("events", "000000000000/events");
        auto book = std::make_unique<RuleBook>(clock, "000000000000/events");
        // Starting reads the stored document, so open() throws here when that document does not
        // load.
        book->start(store, log);
        return book;
    }

    // What the book shows of the buses and rules these tests use.
    static json shown(RuleBook& book) {
        // The keys "buses" and "rules" appear with their first entry only, so an empty book shows
        // as {}. Generations are not part of this view and rules on buses other than "default" and
        // "orders" are left out; tests that care about generations ask current() or compare the
        // stored document.
        json out = json::object();
        for (const auto& region : {east, west}) {
            for (const auto& bus : book.custom_buses(region)) {
                out["buses"].push_back(models::events::bus_json(bus));
            }
            for (const auto& bus : {"default", "orders"}) {
                for (const auto& rule : book.rules(region, bus)) {
                    out["rules"].push_back(models::events::rule_json(rule));
                }
            }
        }
        return out;
    }
};

// Whatever mutation a failed flush takes back leaves the book as it was, live, in the stored
// document and after a restart, the generation counter included.
TEST_F(RuleBooks, AFailedCommitChangesNeitherTheLiveBookNorTheStoredDocument) {
    auto book = open();
    book->add_bus(bus_named("orders"));
    book->add_bus(bus_named("empty"));
    book->upsert_rule(rule_named("a"));
    book->set_targets(east, "default", "a", {target("t1")});
    book->upsert_rule(rule_named("b"));
    // Three puts have taken generations by now and set_targets took none, so this is 3. The number
    // is checked after every failed change and again after the restart.
    const auto last = book->upsert_rule(rule_named("c", "orders")).generation;
    // Writes the present state as the stored document, giving a baseline to compare with once the
    // failures are over.
    log->checkpoint();
    const auto stored = store->document();
    ASSERT_TRUE(stored);
    const auto before = shown(*book);

    // The cases share one book and run in order. This works because each change has to be taken
    // back completely: a leftover from one case would show up in the comparison of that case and
    // the ones after it.
    const struct {
        const char* name;
        std::function<void(RuleBook&)> change;
    } cases[] = {
        {"put an existing rule",
         [](RuleBook& book) {
             auto changed = rule_named("a");
             changed.description = "changed";
             book.upsert_rule(changed);
         }},
        {"put a new rule", [](RuleBook& book) { book.upsert_rule(rule_named("d")); }},
        {"set targets", [](RuleBook& book) { book.set_targets(east, "default", "a", {}); }},
        {"update targets",
         [](RuleBook& book) {
             book.update_targets(east, "default", "a", [](const std::vector<Target>& targets) {
                 auto next = targets;
                 next.push_back(target("t2"));
                 return next;
             });
         }},
        {"set state",
         [](RuleBook& book) { book.set_state(east, "default", "a", RuleState::Disabled); }},
        {"delete a rule", [](RuleBook& book) { book.delete_rule(east, "default", "b"); }},
        {"add a bus", [](RuleBook& book) { book.add_bus(bus_named("new")); }},
        {"remove a bus", [](RuleBook& book) { book.remove_bus(east, "empty"); }},
        {"renew the rules", [](RuleBook& book) { book.renew_rules(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault hits the next sync, so a case proves something only if its change reaches the
        // disk. A change that staged nothing would throw nothing and fail the expectation below.
        files->fail_next(Fault::sync);
        EXPECT_EQ(failure([&] { c.change(*book); }),
                  "InternalFailure (500): Cannot sync catalog transaction");
        EXPECT_EQ(shown(*book), before);
        // Rule "c" is touched by the renewal alone, which would give it a new generation. Its old
        // one still being current shows that generations are rolled back as well, which shown()
        // cannot tell.
        EXPECT_TRUE(book->current(east, "orders", "c", last));
    }
    // A second checkpoint writes the live state out again. Equality with the first document covers
    // what shown() omits, such as the generation counter.
    log->checkpoint();
    EXPECT_EQ(store->document(), stored);
    book.reset();
    book = open();
    EXPECT_EQ(shown(*book), before);
    // Puts, the state change and the renewal all asked for numbers and failed. None of those
    // numbers may be used up, so the next put gets 4 right after 3.
    EXPECT_EQ(book->upsert_rule(rule_named("e")).generation, last + 1);
}

// One counter serves all rules of the book, and the literals below follow it from 1 to 9.
// Inserting a put, state change or renewal shifts every number after it.
TEST_F(RuleBooks, GenerationsRiseByOnePerPutOrStateChangeAndNotPerTargetChange) {
    auto book = open();
    // A new rule comes with its targets; a put of an existing one keeps the stored targets.
    const auto first = book->upsert_rule(rule_named("a", "default", east, {target("x")}));
    EXPECT_EQ(first.generation, 1u);
    EXPECT_EQ(ids(first.rule.targets), std::vector<std::string>{"x"});
    // The put carries target "y", yet the rule keeps "x": targets of an existing rule change
    // through the target calls only, while the pattern is replaced.
    auto changed = rule_named("a", "default", east, {target("y")});
    changed.event_pattern = R"({"source": ["other"]})";
    const auto second = book->upsert_rule(changed);
    EXPECT_EQ(second.generation, 2u);
    EXPECT_EQ(ids(second.rule.targets), std::vector<std::string>{"x"});
    // A generation is current only until the next one is given to the rule, so a holder of number
    // 1 finds out that its rule has moved on.
    EXPECT_FALSE(book->current(east, "default", "a", 1));
    EXPECT_EQ(book->current(east, "default", "a", 2)->event_pattern, changed.event_pattern);

    // Targets change without a generation, so a running timer carries on with the new ones.
    book->set_targets(east, "default", "a", {target("z")});
    EXPECT_EQ(ids(book->current(east, "default", "a", 2)->targets), std::vector<std::string>{"z"});

    EXPECT_EQ(book->upsert_rule(rule_named("b")).generation, 3u);
    // Rule "a" goes from 2 to 4 because "b" took 3 in between. The put replaces "a" where it
    // stands, so the listing below still has it ahead of "b".
    EXPECT_EQ(book->upsert_rule(rule_named("a")).generation, 4u);
    std::vector<std::string> names;
    for (const auto& rule : book->rules(east, "default")) names.push_back(rule.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

    EXPECT_EQ(book->set_state(east, "default", "a", RuleState::Disabled).generation, 5u);
    // Number 5 is the newest generation of "a", but a disabled rule has no current generation at
    // all. Enabling it again takes a new number and does not revive 5.
    EXPECT_FALSE(book->current(east, "default", "a", 5));
    EXPECT_EQ(book->set_state(east, "default", "a", RuleState::Enabled).generation, 6u);
    EXPECT_TRUE(book->current(east, "default", "a", 6));

    // A renewal of every rule is one record and hands out generations in stored order.
    const auto syncs = files->syncs();
    const auto renewed = book->renew_rules();
    // Two rules are renewed with one sync, so a failure cannot leave one of them renewed and the
    // other not.
    EXPECT_EQ(files->syncs() - syncs, 1u);
    // An assertion that ends the test, since the lines below index into the list.
    ASSERT_EQ(renewed.size(), 2u);
    EXPECT_EQ(renewed[0].rule.name, "a");
    EXPECT_EQ(renewed[0].generation, 7u);
    EXPECT_EQ(renewed[1].rule.name, "b");
    EXPECT_EQ(renewed[1].generation, 8u);
    EXPECT_FALSE(book->current(east, "default", "a", 6));

    // Rule "b" has no targets, which deletion requires; "a" would be refused here.
    book->delete_rule(east, "default", "b");
    EXPECT_FALSE(book->current(east, "default", "b", 8));
    // A removal of what is not there stages nothing.
    const auto before = files->syncs();
    book->delete_rule(east, "default", "b");
    book->remove_bus(east, "nowhere");
    EXPECT_EQ(files->syncs(), before);

    // The counter is durable: numbers keep rising after a restart.
    book.reset();
    book = open();
    EXPECT_TRUE(book->current(east, "default", "a", 7));
    // The deleted "b" held generation 8, and the highest number still on a rule is 7. Getting 9
    // shows that the counter is stored by itself and not worked out from the remaining rules.
    EXPECT_EQ(book->upsert_rule(rule_named("c")).generation, 9u);
}

// Refusals come from checks on the contents, unlike the failed syncs above, and each has its own
// code and message. The view must be the same after each one, so the cases can share a book.
TEST_F(RuleBooks, RefusalsChangeNothing) {
    auto book = open();
    book->add_bus(bus_named("orders"));
    book->upsert_rule(rule_named("a", "orders", east, {target("x")}));
    const auto before = shown(*book);
    // Rule "a" exists on "orders" in east only. The first two cases miss it by bus and by region,
    // which shows that both belong to the key of a rule.
    const struct {
        const char* name;
        std::function<void(RuleBook&)> change;
        const char* expected;
    } cases[] = {
        {"look up a missing rule", [](RuleBook& book) { book.rule(east, "default", "a"); },
         "ResourceNotFoundException (400): Rule a does not exist on EventBus default."},
        {"targets of a missing rule",
         [](RuleBook& book) { book.set_targets(west, "orders", "a", {}); },
         "ResourceNotFoundException (400): Rule a does not exist on EventBus orders."},
        {"state of a missing rule",
         [](RuleBook& book) { book.set_state(east, "orders", "b", RuleState::Disabled); },
         "ResourceNotFoundException (400): Rule b does not exist on EventBus orders."},
        {"delete a rule with targets",
         [](RuleBook& book) { book.delete_rule(east, "orders", "a"); },
         "ValidationException (400): Rule can't be deleted since it has targets."},
        {"add a bus twice", [](RuleBook& book) { book.add_bus(bus_named("orders")); },
         "ResourceAlreadyExistsException (400): Event bus orders already exists."},
        {"remove a bus with rules", [](RuleBook& book) { book.remove_bus(east, "orders"); },
         "ValidationException (400): Event bus orders still has rules; delete them first."},
        {"a refusal of the target update",
         [](RuleBook& book) {
             // The error comes out of the caller's own function and must pass through
             // update_targets unchanged. The lambda needs its written return type: it never
             // returns, so the deduced type would be void and would not fit the expected
             // signature.
             book.update_targets(east, "orders", "a",
                                 [](const std::vector<Target>&) -> std::vector<Target> {
                                     throw AwsError("LimitExceededException", "too many", 400);
                                 });
         },
         "LimitExceededException (400): too many"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure([&] { c.change(*book); }), c.expected);
        EXPECT_EQ(shown(*book), before);
    }
    // A bus is told apart by its region too.
    book->add_bus(bus_named("orders", west));
    // Removing the west bus succeeds although "orders" in east still has a rule, so the check for
    // remaining rules looks at one region only.
    book->remove_bus(west, "orders");
    EXPECT_EQ(shown(*book), before);
}

// Two writers merging their own targets into one rule at once both keep theirs.
TEST_F(RuleBooks, ConcurrentTargetUpdatesKeepBothSides) {
    auto book = open();
    book->upsert_rule(rule_named("a"));
    // Per writer, so 50 targets are expected in the end.
    constexpr int each = 25;
    auto writer = [&](const std::string& side) {
        for (int i = 0; i < each; ++i) {
            // The function receives the targets as they stand and returns the whole next list. If
            // reading and storing were two separate steps, both writers could start from the same
            // list and the later one would drop the other's target.
            book->update_targets(east, "default", "a", [&](const std::vector<Target>& targets) {
                auto next = targets;
                next.push_back(target(side + std::to_string(i)));
                return next;
            });
        }
    };
    std::thread left(writer, "l"), right(writer, "r");
    left.join();
    right.join();
    // The threads interleave differently from run to run, so the stored order means nothing here
    // and both lists are sorted before comparing.
    auto kept = ids(book->rule(east, "default", "a").targets);
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> expected;
    for (const auto* side : {"l", "r"}) {
        for (int i = 0; i < each; ++i) expected.push_back(side + std::to_string(i));
    }
    // Needed although the list is built in counting order: as text "l10" sorts before "l2".
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);
}

// One bus, one rule and one target, so the edits in the cases can address index 0 throughout.
// Optional values are written as null because the writer puts them out that way, and the round
// trip compares the whole document.
json stored_document() {
    return json::parse(R"({
        "buses": [{"name": "orders", "arn": "arn:aws:events:us-east-1:000000000000:event-bus/orders",
                   "region": "us-east-1"}],
        "rules": [{"generation": 3, "rule": {
            "name": "a", "arn": "arn:aws:events:us-east-1:000000000000:rule/orders/a",
            "bus": "orders", "region": "us-east-1", "event_pattern": "{}",
            "schedule_expression": null, "state": "Enabled", "description": "d",
            "role_arn": null, "targets": [{"id": "t", "arn": "arn:aws:sqs:us-east-1:000000000000:q",
                                           "input": null, "input_path": null,
                                           "sqs_message_group_id": null}]}}],
        "generations": 3})");
}

TEST(EventsDocument, ReadsWhatItNeedsAndSkipsWhatItDoesNotKnow) {
    // Proves first that the unedited document loads and is written back identically. Otherwise a
    // refusal below could have a cause other than the edit.
    ASSERT_EQ(Book::document(Book::load(stored_document())), stored_document());
    // Missing or mistyped required members are refused. An optional member may be absent, as the
    // description is in one case, but must have the right type when present. Unknown keys are
    // ignored at both levels.
    const struct {
        const char* name;
        std::function<void(json&)> edit;
        bool reads;
    } cases[] = {
        {"a rule without targets", [](json& d) { d["rules"][0]["rule"].erase("targets"); }, false},
        {"a rule without state", [](json& d) { d["rules"][0]["rule"].erase("state"); }, false},
        {"an unknown state", [](json& d) { d["rules"][0]["rule"]["state"] = "On"; }, false},
        {"a slot without generation", [](json& d) { d["rules"][0].erase("generation"); }, false},
        {"a counter that is text", [](json& d) { d["generations"] = "3"; }, false},
        {"no buses", [](json& d) { d.erase("buses"); }, false},
        {"a bus without arn", [](json& d) { d["buses"][0].erase("arn"); }, false},
        {"a target without id", [](json& d) { d["rules"][0]["rule"]["targets"][0].erase("id"); },
         false},
        {"a description of the wrong type",
         [](json& d) { d["rules"][0]["rule"]["description"] = 5; }, false},
        {"a rule without description", [](json& d) { d["rules"][0]["rule"].erase("description"); },
         true},
        {"an extra key in a rule", [](json& d) { d["rules"][0]["rule"]["extra"] = 1; }, true},
        {"an extra key in the document", [](json& d) { d["extra"] = {1}; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy per case, so edits do not pile up.
        auto document = stored_document();
        c.edit(document);
        EXPECT_EQ(failure([&] { (void)Book::load(document); }),
                  c.reads ? "" : "InternalFailure (500): Invalid EventBridge catalog");
    }
}

TEST_F(RuleBooks, AStoredDocumentThatDoesNotReadStopsTheStart) {
    auto document = stored_document();
    document["rules"][0]["rule"].erase("targets");
    // Saves straight to the store, past the log, because no book would write such a document
    // itself.
    store->save(document);
    EXPECT_EQ(failure([&] { open(); }), "InternalFailure (500): Invalid EventBridge catalog");
}

// Records hold whole values: replaying every suffix of the log onto any checkpoint taken at or
// after its start gives the live book, in the same order.
TEST(EventsDocument, ReplayingEverySuffixOntoEveryLaterCheckpointGivesTheLiveBook) {
    // Fixed seeds repeat the same run each time. The values come from the generator with % and not
    // through a standard distribution, whose results may differ between libraries.
    for (unsigned seed = 1; seed <= 4; ++seed) {
        std::mt19937 random(seed);
        Shelf shelf = Book::load(stored_document());
        // Entry 0 is the state before any record, and entry k the state after the first k records.
        // There is always one checkpoint more than there are records.
        std::vector<json> checkpoints{Book::document(shelf)};
        std::vector<json> records;
        for (int step = 0; step < 40; ++step) {
            Book::Change change(shelf);
            for (unsigned writes = 1 + random() % 3; writes > 0; --writes) {
                // Four names, two regions and two buses make just 16 possible rules, so forty
                // steps often replace or remove something written earlier, which is where replay
                // order matters.
                const auto name = std::string(1, char('a' + random() % 4));
                const auto& region = random() % 3 ? east : west;
                const auto bus = random() % 2 ? std::string("default") : std::string("orders");
                // Two of the five values put a rule, so puts are twice as likely as each other
                // action. Buses made here are called "a" to "d", so the stored "orders" bus is
                // never removed.
                switch (random() % 5) {
                    case 0:
                    case 1:
                        change.put_slot(
                            {rule_named(name, bus, region, {target(std::to_string(random() % 3))}),
                             change.next_generation()});
                        break;
                    case 2:
                        change.remove_rule(region.name(), bus, name);
                        break;
                    case 3:
                        change.put_bus(bus_named(name, region));
                        break;
                    default:
                        change.remove_bus(region.name(), name);
                }
            }
            // Removing what is not there stages nothing. Such a step adds neither a record nor a
            // checkpoint, which keeps the two lists aligned.
            if (change.empty()) continue;
            // Parsed from the text that would be logged, so the record's written form is tested
            // along with its content.
            records.push_back(json::parse(change.record_text()));
            change.take();
            checkpoints.push_back(Book::document(shelf));
        }
        const auto live = Book::document(shelf);
        for (std::size_t checkpoint = 0; checkpoint < checkpoints.size(); ++checkpoint) {
            // Records before the checkpoint may be applied a second time, but none after it may be
            // left out, hence the bound. With checkpoint 2 and from 0, records 0 and 1 run again
            // over a state that already holds them, then the rest follow, and the result must
            // still equal the live book.
            for (std::size_t from = 0; from <= checkpoint; ++from) {
                auto replayed = Book::load(checkpoints[checkpoint]);
                for (auto record = records.begin() + static_cast<std::ptrdiff_t>(from);
                     record != records.end(); ++record) {
                    Book::replay(replayed, *record);
                }
                ASSERT_EQ(Book::document(replayed), live)
                    << "seed " << seed << ", checkpoint " << checkpoint << ", from " << from;
            }
        }
    }
}

}  // namespace
}  // namespace quoravin::services::events::book
