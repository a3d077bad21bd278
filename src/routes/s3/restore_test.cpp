/*
 * Feeds whole documents to restore_request and compares one line of text per case, either the
 * values read or the refusal. Both outcomes share that form, so a single table covers accepted and
 * refused input. Many refused documents hold two problems at once, which pins down the order of
 * the checks as well as the checks themselves.
 */
#include <gtest/gtest.h>

#include "routes/s3/objects.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::routes::s3::objects {
namespace {

// "days/tier" for a document read, else "status code message".
std::string read(const std::string& body) {
    // The message is part of the line because several refusals share the code MalformedXML and the
    // status 400, and only the message tells them apart.
    return test_support::outcome_line(
        [&] {
            const auto request = restore_request(body);
            return std::to_string(request.days) + "/" + request.tier;
        },
        {.form = "{status} {code} {message}"});
}

// Declares a default namespace, so elements put inside need no prefix; the case with prefixed
// names writes out its own root.
std::string document(const std::string& inner) {
    return "<RestoreRequest xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">" + inner +
           "</RestoreRequest>";
}

// To read a case with two problems, look for the earlier check: a Days inside a Days followed by
// Select expects the 501 of the unknown name, and two Days with bad text expect the repeat, not
// the bad count.
TEST(RestoreRequest, ChecksNamesThenPlacesThenRepeatsThenDays) {
    const std::string unreadable = "400 MalformedXML Invalid restore request";
    const std::string unsupported = "501 NotImplemented Unsupported restore request field";
    // An empty Tier belongs here, while an empty Days gives bad_days: placement demands text of a
    // Tier but leaves the text of Days to the number check.
    const std::string misplaced = "400 MalformedXML Invalid restore field structure";
    const std::string repeated = "400 MalformedXML Invalid duplicate or missing restore fields";
    // The bound is the largest unsigned 32-bit value: 4294967295 is read, and one more overflows
    // to this refusal.
    const std::string bad_days = "400 InvalidArgument Invalid restore days";
    std::string deep;
    // Each pass wraps the previous string, giving 300 nested elements whose name is allowed. The
    // expected line is the unreadable one, so the depth is refused by the XML reader, before names
    // or places are looked at.
    for (int i = 0; i < 300; ++i) deep = "<GlacierJobParameters>" + deep + "</GlacierJobParameters>";
    const struct {
        const char* label;
        std::string body;
        std::string expected;
    } cases[] = {
        {"empty body", "", unreadable},
        {"not XML", "RestoreRequest", unreadable},
        {"a document type", "<!DOCTYPE r><RestoreRequest/>", unreadable},
        {"not UTF-8", document("<Tier>\xff</Tier>"), unreadable},
        {"too deep", document(deep), unreadable},
        {"another root", "<Restore/>", "400 MalformedXML Expected RestoreRequest"},
        {"empty", "<RestoreRequest/>", "0/Standard"},
        {"days and nested tier",
         document("<Days>7</Days><GlacierJobParameters><Tier>Bulk</Tier></GlacierJobParameters>"),
         "7/Bulk"},
        {"prefixed names", "<s:RestoreRequest xmlns:s=\"x\"><s:Days>2</s:Days></s:RestoreRequest>",
         "2/Standard"},
        {"tier untrimmed", document("<Tier> Expedited </Tier>"), "0/ Expedited "},
        {"days zero", document("<Days>0</Days>"), "0/Standard"},
        {"days with plus", document("<Days>+7</Days>"), "7/Standard"},
        {"days at the bound", document("<Days>4294967295</Days>"), "4294967295/Standard"},
        {"days past the bound", document("<Days>4294967296</Days>"), bad_days},
        {"negative days", document("<Days>-1</Days>"), bad_days},
        {"days with spaces", document("<Days> 7</Days>"), bad_days},
        {"two signs", document("<Days>++7</Days>"), bad_days},
        {"empty days", document("<Days/>"), bad_days},
        {"unknown field", document("<OutputLocation/>"), unsupported},
        // An unknown element is reported before a misplaced or repeated one.
        {"unknown after misplaced", document("<Days><Days>1</Days></Days><Select/>"),
         unsupported},
        {"days under parameters",
         document("<GlacierJobParameters><Days>1</Days></GlacierJobParameters>"), misplaced},
        {"days with a child", document("<Days><Tier>x</Tier></Days>"), misplaced},
        {"empty tier", document("<Tier></Tier>"), misplaced},
        {"empty parameters", document("<GlacierJobParameters/>"), misplaced},
        {"parameters with two children",
         document("<GlacierJobParameters><Tier>a</Tier><Tier>b</Tier></GlacierJobParameters>"),
         misplaced},
        {"nested request", document("<RestoreRequest/>"), misplaced},
        // A misplaced element is reported before a repeated one.
        {"repeated and misplaced",
         document("<Days>1</Days><Days>2</Days><GlacierJobParameters/>"), misplaced},
        {"two days", document("<Days>1</Days><Days>1</Days>"), repeated},
        {"tier at root and nested",
         document("<GlacierJobParameters><Tier>a</Tier></GlacierJobParameters><Tier>b</Tier>"),
         repeated},
        // Repeats are found before the day count is read.
        {"bad days repeated", document("<Days>x</Days><Days>y</Days>"), repeated},
    };
    // EXPECT_EQ does not stop at a failure, so one run reports every failing case, each with its
    // label.
    for (const auto& c : cases) EXPECT_EQ(read(c.body), c.expected) << c.label;
}

}  // namespace
}  // namespace quoravin::routes::s3::objects
