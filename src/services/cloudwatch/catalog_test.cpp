/*
 * Checks the catalog's storage rules on a plain state, without the engine, a clock or a store. One
 * small document serves as the starting point: it is loaded and written back, spoiled in one
 * respect at a time, and changed so that the log record and the rollback can each be compared with
 * a full document.
 */
#include "services/cloudwatch/catalog.hpp"

#include <gtest/gtest.h>

#include "test_support/refusal.hpp"

namespace quoravin::services::cloudwatch {
namespace {

using nlohmann::json;
using test_support::refusal_of;

// The empty shelf is written as json::object() because bare braces would make it null, which
// `load` refuses. History has two items, so a loaded state takes 3 as its next sequence.
const json kDocument = {
    {"schema", 1},
    {"account", "123456789012"},
    {"alarms", {{"us-east-1|cpu", {{"AlarmName", "cpu"}, {"StateValue", "OK"}}}}},
    {"dashboards", {{"main", {{"DashboardBody", "{}"}}}}},
    {"history", {{{"AlarmName", "cpu"}, {"Timestamp", 1}}, {{"AlarmName", "cpu"}, {"Timestamp", 2}}}},
    {"pending", json::object()}};

TEST(MonitoringCatalog, DocumentReadsBackAsWritten) {
    const CatalogBook book("123456789012");
    EXPECT_EQ(book.document(book.load(kDocument)), kDocument);
    // An empty state still writes all its members, with empty objects and an empty array rather
    // than null.
    EXPECT_EQ(book.document(CatalogState{}),
              json({{"schema", 1}, {"account", "123456789012"}, {"alarms", json::object()},
                    {"dashboards", json::object()}, {"history", json::array()},
                    {"pending", json::object()}}));
}

// Each case spoils one thing in an otherwise good document, so the message shows which check
// refused it. The status is 500 because the stored data is at fault, not a caller's input.
TEST(MonitoringCatalog, RefusesDocumentsOfAnotherShapeOrAccount) {
    const CatalogBook book("123456789012");
    auto other = kDocument;
    other["account"] = "210987654321";
    auto schema = kDocument;
    schema["schema"] = 2;
    auto no_pending = kDocument;
    no_pending.erase("pending");
    auto text_alarm = kDocument;
    text_alarm["alarms"]["x"] = "text";
    const std::pair<json, std::string> cases[] = {
        {other, "Monitoring catalog schema/account mismatch"},
        {schema, "Monitoring catalog schema/account mismatch"},
        {no_pending, "Invalid monitoring catalog"},
        {text_alarm, "Invalid monitoring catalog"},
        {json::array(), "Invalid monitoring catalog"},
    };
    for (const auto& [document, message] : cases) {
        const auto refusal = refusal_of([&] { book.load(document); });
        EXPECT_EQ(refusal.message, message) << document.dump();
        EXPECT_EQ(refusal.status, 500);
    }
}

// Exercises a removal, a replacement, an insertion and a second write to one key in a single
// change, then compares the replayed and the rolled-back state with the expected documents.
TEST(MonitoringCatalog, ChangesReplayFromTheirRecordsAndRollBack) {
    const CatalogBook book("123456789012");
    auto state = book.load(kDocument);
    const auto before = book.document(state);
    CatalogBook::Change change(state);
    EXPECT_TRUE(change.empty());
    change.put(Shelf::alarms, "us-east-1|cpu", nullptr);
    change.put(Shelf::dashboards, "main", std::make_shared<const json>(json{{"DashboardBody", "[]"}}));
    change.put(Shelf::history, "3", std::make_shared<const json>(json{{"Timestamp", 3}}));
    // The second write to "main" matters twice: the log record must carry only the final null, and
    // the rollback must end at the original "{}" rather than at the "[]" in between.
    change.put(Shelf::dashboards, "main", nullptr);
    EXPECT_FALSE(change.empty());
    // `put` writes into `state` at once, so the changed document can be read before anything is
    // committed.
    const auto after = book.document(state);
    auto replayed = book.load(kDocument);
    // Goes through text and back, as a record read from a log would, on a fresh copy of the same
    // starting document.
    book.replay(replayed, json::parse(change.record_text()));
    EXPECT_EQ(book.document(replayed), after);
    EXPECT_EQ(after["history"].size(), 3u);
    EXPECT_TRUE(after["dashboards"].empty());
    change.rollback();
    EXPECT_EQ(book.document(state), before);
}

}  // namespace
}  // namespace quoravin::services::cloudwatch
