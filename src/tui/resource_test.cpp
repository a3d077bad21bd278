/*
 * Checks the shared browsing values and reply readers without a network: rows, pages and pagers
 * are built in memory, and replies are made from literal XML or JSON text. Expected failures go
 * through `error_of`, which turns a thrown error into its message so that it can be compared like
 * other text. State matters in the page and pager tests: the calls run in sequence on one object,
 * and later expectations depend on what earlier calls left behind.
 */
#include "tui/resource.hpp"

#include <gtest/gtest.h>

#include "test_support/console_error.hpp"

namespace quoravin::tui::services {
namespace {

using clients::aws_http::Reply;

// The id also becomes the name, so a test that needs another name sets it on the returned row.
Resource row(std::string id, ResourceKind kind = ResourceKind::Bucket) {
    return Resource::create(std::move(id), kind, "us-east-1", nlohmann::json::object());
}

// The message of the ApiError `call` throws, or "none".
template <typename F>
std::string error_of(F&& call) {
    return test_support::console_error(std::forward<F>(call), "none");
}

TEST(TuiResource, ActionableByRegionKindAndInstanceState) {
    struct Case {
        ResourceKind kind;
        std::string region;
        nlohmann::json details;
        bool actionable;
    };
    // The state is compared exactly, so "Terminated" with a capital still counts as actionable. A
    // state of 48 is no JSON string, reads as empty text and rules nothing out either.
    const Case cases[] = {
        {ResourceKind::Bucket, "", nlohmann::json::object(), false},
        {ResourceKind::Bucket, "us-east-1", nlohmann::json::object(), true},
        {ResourceKind::Prefix, "us-east-1", nlohmann::json::object(), false},
        {ResourceKind::LogEvent, "us-east-1", nlohmann::json::object(), false},
        {ResourceKind::LogStream, "us-east-1", nlohmann::json::object(), true},
        {ResourceKind::Instance, "us-east-1", {{"state", "terminated"}}, false},
        {ResourceKind::Instance, "us-east-1", {{"state", "Terminated"}}, true},
        {ResourceKind::Instance, "us-east-1", {{"state", 48}}, true},
        {ResourceKind::Instance, "us-east-1", nlohmann::json::object(), true},
    };
    for (const auto& c : cases) {
        auto resource = Resource::create("i-0123abcd", c.kind, c.region, c.details);
        EXPECT_EQ(resource.actionable(), c.actionable) << c.details.dump() << " " << c.region;
    }
    // `text` gives the same empty answer for a number and for an absent member, so callers cannot
    // tell the two apart.
    auto resource = Resource::create("b", ResourceKind::Bucket, "r", {{"n", 5}, {"s", "x"}});
    EXPECT_EQ(resource.name, "b");
    EXPECT_EQ(resource.text("n"), "");
    EXPECT_EQ(resource.text("s"), "x");
    EXPECT_EQ(resource.text("absent"), "");
}

TEST(TuiPage, PushKeepsFirstOccurrenceAndStopsAtTheLimit) {
    Page page;
    page.push(row("a"), 2);
    page.push(row("b"), 2);
    // A duplicate into a full page: no notice, rows unchanged.
    auto repeat = row("a");
    // The summary is the only difference between the two "a" rows, so it shows below which of them
    // the page kept.
    repeat.summary = "second";
    page.push(std::move(repeat), 2);
    ASSERT_EQ(page.rows.size(), 2u);
    EXPECT_EQ(page.rows[0].summary, "");
    EXPECT_EQ(page.notice, "");
    // The (limit+1)th row is dropped with the notice.
    page.push(row("c"), 2);
    ASSERT_EQ(page.rows.size(), 2u);
    EXPECT_EQ(page.notice, window_limit_notice);
    // The id set follows assign and take_rows.
    auto rows = page.take_rows();
    // "a" was held before the rows were taken out. If its id had stayed behind, this push would be
    // refused as a duplicate and the size would be 0.
    page.push(row("a"), 5);
    EXPECT_EQ(page.rows.size(), 1u);
    rows.push_back(row("z"));
    // The page goes from [a] to [a, b, z]. The push of "z" is then refused and "c" is taken, which
    // makes 4 rows; with a stale id set "z" would enter twice and the count would be 5.
    page.assign(std::move(rows));
    page.push(row("z"), 5);
    page.push(row("c"), 5);
    ASSERT_EQ(page.rows.size(), 4u);
    EXPECT_EQ(page.rows.back().id, "c");
}

TEST(TuiPage, PushFoldsTheNameForTheFilter) {
    Page page;
    auto resource = row("id");
    // The accented letters take two bytes each in UTF-8. Lowering only ASCII letters would leave
    // the c3 89 pairs as they are and fail the comparison with c3 a9.
    resource.name = "Alpha-\xc3\x89T\xc3\x89";  // "Alpha-ÉTÉ"
    page.push(std::move(resource), 10);
    EXPECT_EQ(page.rows[0].folded, "alpha-\xc3\xa9t\xc3\xa9");
}

TEST(TuiPager, AdvanceCountsEveryCallAndRefusesRepeatsAndThe100thPage) {
    Pager pager;
    EXPECT_FALSE(pager.advance(std::nullopt));
    EXPECT_FALSE(pager.advance(std::string()));
    // Calls without a usable token still count as pages, but they leave nothing in `seen`.
    EXPECT_EQ(pager.pages, 2u);
    EXPECT_TRUE(pager.seen.empty());

    Pager fresh;
    // These 99 distinct tokens bring the count to 99, so the next call with a token is the
    // hundredth and throws although its token is new.
    for (int i = 0; i < 99; ++i) ASSERT_TRUE(fresh.advance("t" + std::to_string(i))) << i;
    EXPECT_EQ(error_of([&] { fresh.advance(std::string("t-last")); }),
              "100-page limit reached; narrow the query");
    // The limit comes before the empty-token answer only for a token.
    EXPECT_FALSE(fresh.advance(std::nullopt));

    Pager cyclic;
    EXPECT_TRUE(cyclic.advance(std::string("x")));
    // This is only the second page, so the error comes from the repeated token and not from the
    // page limit.
    EXPECT_EQ(error_of([&] { cyclic.advance(std::string("x")); }),
              "Repeated/cyclic pagination token");
}

TEST(TuiReaders, JsonMembers) {
    auto value = nlohmann::json::parse(
        R"({"nextToken":"","n":5,"t":"tok","events":null,"items":[],"logGroupName":""})");
    EXPECT_EQ(next(value, "nextToken"), std::nullopt);
    EXPECT_EQ(next(value, "n"), std::nullopt);
    EXPECT_EQ(next(value, "t"), "tok");
    // A reply that is not an object gives no token instead of an exception.
    EXPECT_EQ(next(nlohmann::json::array(), "t"), std::nullopt);
    // A null member is treated like a missing one; only a real array passes, and it may be empty.
    EXPECT_EQ(error_of([&] { array(value, "events"); }),
              "Malformed response: missing events array");
    EXPECT_TRUE(array(value, "items").empty());
    // An empty string satisfies `required`, while `next` above reads an empty string as no token.
    EXPECT_EQ(required(value, "logGroupName"), "");
    EXPECT_EQ(error_of([&] { required(value, "n"); }), "Malformed response: missing n");
}

Reply xml_reply(std::string body) {
    Reply reply;
    reply.body = std::move(body);
    return reply;
}

TEST(TuiReaders, XmlTagsLaterKeysWinAndErrorsPass) {
    // Four tags cover four rules: a repeated key keeps its last value, a missing Key is stored
    // under the empty key, a prefixed element matches by its local name, and a missing Value
    // becomes empty text.
    auto tags = xml_tags(
        xml_reply("<Tagging xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><TagSet>"
                  "<Tag><Key>k</Key><Value>1</Value></Tag><Tag><Key>k</Key><Value>2</Value></Tag>"
                  "<Tag><Value>nokey</Value></Tag><x:Tag xmlns:x=\"u\"><Key>n</Key></x:Tag>"
                  "</TagSet></Tagging>"));
    EXPECT_EQ(tags, nlohmann::json({{"k", "2"}, {"", "nokey"}, {"n", ""}}));
    EXPECT_EQ(xml_tags(xml_reply("<Tagging/>")), nlohmann::json::object());
    EXPECT_EQ(error_of([] { xml_tags(xml_reply("not xml")); }), "Malformed XML response");
}

TEST(TuiReaders, NodeJsonAndText) {
    pugi::xml_document document;
    ASSERT_TRUE(
        document.load_string("<r><item><a>1</a></item>text<item>2</item><name>n</name><empty/>"
                             "<three>x</three><three>y</three><three>z</three></r>"));
    // `root` is only a handle into `document`, which has to stay alive while the node is read.
    auto root = document.document_element();
    // The loose "text" between the elements is dropped because the parent has child elements. The
    // two items differ in shape and still share one array, an object first and a string second.
    EXPECT_EQ(node_json(root),
              nlohmann::json::parse(R"({"item":[{"a":"1"},"2"],"name":"n","empty":"",
                                        "three":["x","y","z"]})"));
    EXPECT_EQ(text(root, "name"), "n");
    // The first item holds an element and no text of its own, so the answer is empty; the reader
    // does not move on to the second item, whose text is "2".
    EXPECT_EQ(text(root, "item"), "");
    EXPECT_EQ(text(root, "missing"), "");
    EXPECT_EQ(text(root, "three"), "x");
}

}  // namespace
}  // namespace quoravin::tui::services
