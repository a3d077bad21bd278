/*
 * Checks the lifecycle rule reader, the filter test and the due timing, mostly through tables of
 * inputs and expected results. Small builders nest XML text from tags and transitions up through a
 * rule to the whole configuration. `outcome` then turns what `rules` returns or throws into one
 * string, so accepted and refused documents are compared the same way. A separate test reads one
 * rich rule back field by field. The timing test sends each row through `due` and also through
 * `due_at` and `second_of`, because both routes must give the same answer. The tests share
 * constant strings only, so they can run in any order.
 */
#include "services/s3/archive/rules.hpp"

#include <gtest/gtest.h>

#include "test_support/refusal.hpp"

namespace quoravin::services::s3::lifecycle {
namespace {

// Refusals are compared as whole strings, code and message together, so rewording the message in
// the reader breaks every row that expects it.
const std::string kInvalid = "MalformedXML: Invalid lifecycle configuration";
// An unsupported class has a code of its own, while "STANDARD" as a transition target gets the
// general refusal above.
const std::string kClass = "InvalidStorageClass: Unsupported local storage class";

// Takes a piece of text rather than one char, so it can repeat whole rules and multi-byte
// characters: 128 times "\xc3\xa9" is 256 bytes but 128 characters, which is how the tag key row
// shows that the limit counts characters.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// The argument goes in unescaped, so callers pass finished markup. An empty one gives a root
// without rules, which the reader refuses.
std::string configuration(std::string_view rules) {
    return "<LifecycleConfiguration>" + std::string(rules) + "</LifecycleConfiguration>";
}

// Writes the Status element itself, so a body holds only the parts under test. Passing another
// status covers disabled rules and the exact letter case.
std::string rule(std::string_view body, std::string_view status = "Enabled") {
    return "<Rule><Status>" + std::string(status) + "</Status>" + std::string(body) + "</Rule>";
}

// A valid action for rows whose subject lies elsewhere. A rule needs one: the row whose only
// content is a false delete marker flag is refused for lack of an action.
const std::string kExpire = "<Expiration><Days>1</Days></Expiration>";

// An empty `filter` still writes an empty Filter element, which is not the same as having none:
// NewerNoncurrentVersions is refused in a rule without a filter.
std::string filtered(std::string_view filter, std::string_view action = kExpire) {
    return rule("<Filter>" + std::string(filter) + "</Filter>" + std::string(action));
}

std::string tag(std::string_view key, std::string_view value = "v") {
    return "<Tag><Key>" + std::string(key) + "</Key><Value>" + std::string(value) + "</Value></Tag>";
}

// Hides the reader's own `transition` for unqualified calls in this unnamed namespace, so the rows
// below build text and reach the reader only through `rules`. An empty `when` leaves out both days
// and date.
std::string transition(std::string_view when, std::string_view storage_class = "GLACIER") {
    return "<Transition>" + std::string(when) + "<StorageClass>" + std::string(storage_class) +
           "</StorageClass></Transition>";
}

// "rules=N" for an accepted document, else the refusal as "Code: message".
std::string outcome(const std::string& document) {
    // `rules` has to run inside the lambda, so that its exception is thrown within the helper's
    // call and not while the arguments are built. The count covers enabled rules only.
    return test_support::outcome_line(
        [&] { return "rules=" + std::to_string(rules(document).size()); }, {.status = 400});
}

// Limits are tested on both sides: 1000 rules pass and 1001 fail, an ID of 255 passes and 256
// fails, a filter prefix of 1024 passes and 1025 fails. A prefix directly under the rule has no
// such limit, hence the row with 5000. "No rules" is refused, yet a document with only a disabled
// rule is accepted and yields zero. Disabled rules are still checked: one that repeats another
// rule's ID refuses the whole document.
TEST(LifecycleRules, AcceptsAndRefusesDocuments) {
    // The last rows test conflicts between transitions. Inside one rule, equal days are refused.
    // Across two rules with the same filter, day 5 to GLACIER and day 5 to DEEP_ARCHIVE contradict
    // each other and are refused, while the same class twice passes, as do different classes under
    // the different prefixes "a" and "b".
    const struct {
        std::string name;
        std::string document;
        std::string outcome;
    } cases[] = {
        {"one rule", configuration(rule(kExpire)), "rules=1"},
        {"no rules", configuration(""), kInvalid},
        {"1000 rules", configuration(repeated(rule(kExpire), 1000)), "rules=1000"},
        {"1001 rules", configuration(repeated(rule(kExpire), 1001)), kInvalid},
        {"not XML", "<LifecycleConfiguration>", kInvalid},
        {"not UTF-8", configuration(rule(kExpire)) + "\xff", kInvalid},
        {"document type", "<!DOCTYPE x>" + configuration(rule(kExpire)), kInvalid},
        {"other root", "<Lifecycle>" + rule(kExpire) + "</Lifecycle>", kInvalid},
        {"namespaced", "<a:LifecycleConfiguration xmlns:a=\"urn:x\"><a:Rule><a:Status>Enabled"
                       "</a:Status><a:Expiration><a:Days>1</a:Days></a:Expiration></a:Rule>"
                       "</a:LifecycleConfiguration>", "rules=1"},
        {"unknown child", configuration(rule(kExpire + "<Other/>")), kInvalid},
        {"disabled only", configuration(rule(kExpire, "Disabled")), "rules=0"},
        {"status case", configuration(rule(kExpire, "enabled")), kInvalid},
        {"id 255", configuration(rule("<ID>" + std::string(255, 'i') + "</ID>" + kExpire)),
         "rules=1"},
        {"id 256", configuration(rule("<ID>" + std::string(256, 'i') + "</ID>" + kExpire)),
         kInvalid},
        {"id repeated with a disabled rule",
         configuration(rule("<ID>a</ID>" + kExpire) + rule("<ID>a</ID>" + kExpire, "Disabled")),
         kInvalid},
        {"empty ids are not compared",
         configuration(rule("<ID/>" + kExpire) + rule("<ID></ID>" + kExpire)), "rules=2"},
        {"expiration days 0",
         configuration(rule("<Expiration><Days>0</Days></Expiration>")), kInvalid},
        {"expiration days +30",
         configuration(rule("<Expiration><Days>+30</Days></Expiration>")), "rules=1"},
        {"expiration days with a space",
         configuration(rule("<Expiration><Days> 30</Days></Expiration>")), kInvalid},
        {"days with date",
         configuration(rule("<Expiration><Days>1</Days><Date>2020-01-01T00:00:00Z</Date>"
                            "</Expiration>")), kInvalid},
        {"date at midnight by offset",
         configuration(rule("<Expiration><Date>2026-03-01T02:00:00+02:00</Date></Expiration>")),
         "rules=1"},
        {"date past midnight",
         configuration(rule("<Expiration><Date>2026-03-01T00:00:01Z</Date></Expiration>")),
         kInvalid},
        {"bare date", configuration(rule("<Expiration><Date>2026-03-01</Date></Expiration>")),
         kInvalid},
        {"marker TRUE",
         configuration(rule("<Expiration><ExpiredObjectDeleteMarker>TRUE"
                            "</ExpiredObjectDeleteMarker></Expiration>")), kInvalid},
        {"marker false alone has no action",
         configuration(rule("<Expiration><ExpiredObjectDeleteMarker>false"
                            "</ExpiredObjectDeleteMarker></Expiration>")), kInvalid},
        {"prefix and filter", configuration(rule("<Prefix>a</Prefix><Filter/>" + kExpire)),
         kInvalid},
        {"empty filter", configuration(filtered("")), "rules=1"},
        {"prefix and tag side by side", configuration(filtered("<Prefix>a</Prefix>" + tag("k"))),
         kInvalid},
        {"prefix and tag in And",
         configuration(filtered("<And><Prefix>a</Prefix>" + tag("k") + "</And>")), "rules=1"},
        {"And with one child", configuration(filtered("<And>" + tag("k") + "</And>")), kInvalid},
        {"filter prefix 1024",
         configuration(filtered("<Prefix>" + std::string(1024, 'p') + "</Prefix>")), "rules=1"},
        {"filter prefix 1025",
         configuration(filtered("<Prefix>" + std::string(1025, 'p') + "</Prefix>")), kInvalid},
        {"rule prefix without limit",
         configuration(rule("<Prefix>" + std::string(5000, 'p') + "</Prefix>" + kExpire)),
         "rules=1"},
        {"size bounds 100/100",
         configuration(filtered("<And><ObjectSizeGreaterThan>100</ObjectSizeGreaterThan>"
                                "<ObjectSizeLessThan>100</ObjectSizeLessThan></And>")),
         kInvalid},
        {"size bounds 99/100",
         configuration(filtered("<And><ObjectSizeGreaterThan>99</ObjectSizeGreaterThan>"
                                "<ObjectSizeLessThan>100</ObjectSizeLessThan></And>")),
         "rules=1"},
        {"tag key 128 characters",
         configuration(filtered(tag(repeated("\xc3\xa9", 128)))), "rules=1"},
        {"tag key 129 characters", configuration(filtered(tag(std::string(129, 'k')))), kInvalid},
        {"repeated tag key",
         configuration(filtered("<And>" + tag("k") + tag("k", "w") + "</And>")), kInvalid},
        {"abort without days",
         configuration(rule("<AbortIncompleteMultipartUpload/>")), kInvalid},
        {"abort with a tag filter",
         configuration(filtered(tag("k"), "<AbortIncompleteMultipartUpload><DaysAfterInitiation>1"
                                          "</DaysAfterInitiation></AbortIncompleteMultipartUpload>")),
         kInvalid},
        {"newer noncurrent 101",
         configuration(filtered("", "<NoncurrentVersionExpiration><NoncurrentDays>1"
                                    "</NoncurrentDays><NewerNoncurrentVersions>101"
                                    "</NewerNoncurrentVersions></NoncurrentVersionExpiration>")),
         kInvalid},
        {"newer noncurrent without a filter",
         configuration(rule("<NoncurrentVersionExpiration><NoncurrentDays>1</NoncurrentDays>"
                            "<NewerNoncurrentVersions>2</NewerNoncurrentVersions>"
                            "</NoncurrentVersionExpiration>")),
         kInvalid},
        {"transition days 0", configuration(rule(transition("<Days>0</Days>"))), "rules=1"},
        {"transition without days or date", configuration(rule(transition(""))), kInvalid},
        {"transition to STANDARD",
         configuration(rule(transition("<Days>1</Days>", "STANDARD"))), kInvalid},
        {"transition to REDUCED_REDUNDANCY",
         configuration(rule(transition("<Days>1</Days>", "REDUCED_REDUNDANCY"))), kClass},
        {"two transitions with equal days",
         configuration(rule(transition("<Days>5</Days>") +
                            transition("<Days>5</Days>", "DEEP_ARCHIVE"))),
         kInvalid},
        {"noncurrent transition with a date",
         configuration(rule("<NoncurrentVersionTransition><Date>2020-01-01T00:00:00Z</Date>"
                            "<StorageClass>GLACIER</StorageClass></NoncurrentVersionTransition>")),
         kInvalid},
        {"same filter, same days, other classes",
         configuration(rule(transition("<Days>5</Days>")) +
                       rule(transition("<Days>5</Days>", "DEEP_ARCHIVE"))),
         kInvalid},
        {"same filter, same days, same class",
         configuration(rule(transition("<Days>5</Days>")) + rule(transition("<Days>5</Days>"))),
         "rules=2"},
        {"other prefixes, same days, other classes",
         configuration(rule("<Prefix>a</Prefix>" + transition("<Days>5</Days>")) +
                       rule("<Prefix>b</Prefix>" + transition("<Days>5</Days>", "DEEP_ARCHIVE"))),
         "rules=2"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the streamed name
    // tells which row it was.
    for (const auto& test : cases) EXPECT_EQ(outcome(test.document), test.outcome) << test.name;
}

// One rule carries an expiration date, noncurrent expiry and both kinds of transition, so a value
// stored in the wrong field shows up. The noncurrent count differs on purpose between the
// expiration (2) and the transition (1).
TEST(LifecycleRules, ReadsTheFieldsOfARule) {
    const auto read = rules(configuration(
        filtered("<And><Prefix>logs/</Prefix>" + tag("k", "") +
                     "<ObjectSizeGreaterThan>+10</ObjectSizeGreaterThan></And>",
                 "<Expiration><Date>2020-01-01T00:00:00Z</Date></Expiration>"
                 "<NoncurrentVersionExpiration><NoncurrentDays>3</NoncurrentDays>"
                 "<NewerNoncurrentVersions>2</NewerNoncurrentVersions>"
                 "</NoncurrentVersionExpiration>" +
                     transition("<Days>30</Days>", "STANDARD_IA") +
                     "<NoncurrentVersionTransition><NoncurrentDays>7</NoncurrentDays>"
                     "<StorageClass>DEEP_ARCHIVE</StorageClass><NewerNoncurrentVersions>1"
                     "</NewerNoncurrentVersions></NoncurrentVersionTransition>")));
    // ASSERT stops the test here when the count is wrong; going on would index past the end of the
    // vector.
    ASSERT_EQ(read.size(), 1u);
    const auto& got = read[0];
    EXPECT_EQ(got.filter.prefix, "logs/");
    // The empty value counts as a value: the tag is kept with "" and not dropped.
    EXPECT_EQ(got.filter.tags, (std::vector<models::s3::Tag>{{"k", ""}}));
    // The document says "+10"; the reader accepts a leading plus sign and stores the plain number.
    EXPECT_EQ(got.filter.object_size_greater_than, 10u);
    // 1577836800 is 2020-01-01T00:00:00Z in seconds since the epoch.
    EXPECT_EQ(got.expiration_date, Date(std::chrono::seconds(1577836800)));
    EXPECT_EQ(got.noncurrent_days, 3);
    EXPECT_EQ(got.newer_noncurrent_versions, 2u);
    ASSERT_EQ(got.transitions.size(), 1u);
    EXPECT_EQ(got.transitions[0].days, 30);
    EXPECT_EQ(got.transitions[0].storage_class, "STANDARD_IA");
    ASSERT_EQ(got.noncurrent_transitions.size(), 1u);
    EXPECT_EQ(got.noncurrent_transitions[0].storage_class, "DEEP_ARCHIVE");
    EXPECT_EQ(got.noncurrent_transitions[0].newer_noncurrent_versions, 1u);
}

TEST(LifecycleRules, FilterMatchesPrefixTagsAndStrictSizes) {
    // Filled by position in the order of the fields in `Filter`, so swapping the two size fields
    // there would silently swap these bounds. Sizes from 11 to 19 match.
    Filter filter{"a/", {{"k", "v"}}, 10, 20};
    models::s3::Object object;
    object.size = 15;
    // The wanted tag comes second, next to one the filter does not name, so extra tags and their
    // order must not matter.
    object.tags = {{"x", "y"}, {"k", "v"}};
    EXPECT_TRUE(filter.matches("a/b", object));
    // A key equal to the prefix matches; the next check uses a key one character too short.
    EXPECT_TRUE(filter.matches("a/", object));
    EXPECT_FALSE(filter.matches("a", object));
    // Equal to the lower bound, which is exclusive.
    object.size = 10;
    EXPECT_FALSE(filter.matches("a/b", object));
    // Back to a matching size, so that only the missing tag can cause the refusal.
    object.size = 15;
    object.tags = {};
    EXPECT_FALSE(filter.matches("a/b", object));
    // Without any condition set, even an empty key and an object without tags match.
    EXPECT_TRUE(Filter{}.matches("", object));
}

// The text must be valid RFC 3339, since the parse result is dereferenced without a check.
models::s3::Instant at(std::string_view text) {
    return *models::date_time::parse_rfc3339(text);
}

// Days are added first, then the time moves to the following midnight: 2024-03-10T15:00 plus 1 day
// is 03-11T15:00, due from 03-12T00:00. A reference at exactly 03-10T00:00 gives the same 03-12,
// because a sum that is itself midnight still moves on a day.
TEST(LifecycleTiming, DueFromTheMidnightAfterTheDays) {
    // In the row with both values the date, 03-20, has not come yet, but the days make it due on
    // 03-12. The row with 106751991167300 days comes to 9223372036854720000 seconds, which fits a
    // signed 64-bit integer by less than a day, so adding the reference would overflow; it must
    // read as not due.
    const struct {
        std::string reference;
        std::optional<std::int64_t> days;
        std::optional<std::string> date;
        std::string now;
        bool due;
    } cases[] = {
        {"2024-03-10T15:00:00Z", 1, {}, "2024-03-11T23:59:59.999Z", false},
        {"2024-03-10T15:00:00Z", 1, {}, "2024-03-12T00:00:00Z", true},
        {"2024-03-10T00:00:00Z", 1, {}, "2024-03-11T00:00:00Z", false},
        {"2024-03-10T00:00:00Z", 1, {}, "2024-03-12T00:00:00Z", true},
        {"2024-03-10T15:00:00Z", 0, {}, "2024-03-11T00:00:00Z", true},
        {"2024-03-10T15:00:00Z", 0, {}, "2024-03-10T23:00:00Z", false},
        {"2024-03-10T15:00:00Z", {}, "2024-03-10T00:00:00Z", "2024-03-10T00:00:00Z", true},
        {"2024-03-10T15:00:00Z", {}, "2024-03-11T00:00:00Z", "2024-03-10T23:59:59Z", false},
        {"2024-03-10T15:00:00Z", {}, {}, "2100-01-01T00:00:00Z", false},
        {"2024-03-10T15:00:00Z", 1, "2024-03-20T00:00:00Z", "2024-03-12T00:00:00Z", true},
        {"2024-03-10T15:00:00Z", 106751991167300, {}, "2100-01-01T00:00:00Z", false},
    };
    for (const auto& test : cases) {
        std::optional<Date> date;
        // Built from parsed seconds and not through `at`, because `Date` has a wider range than
        // `Instant`.
        if (test.date) {
            date = Date(std::chrono::seconds(
                models::date_time::parse_rfc3339_timestamp(*test.date)->seconds));
        }
        // A -1 in the failure message stands for a row without days.
        EXPECT_EQ(due(at(test.reference), test.days, date, at(test.now)), test.due)
            << test.reference << " + " << test.days.value_or(-1) << " at " << test.now;
        // The instant the due index files: due from that second on, not a second before.
        const auto from = due_at(at(test.reference), test.days, date);
        // No second at all means the action never comes due, so the row must expect false and
        // there is no boundary to test.
        if (!from) {
            EXPECT_FALSE(test.due);
            continue;
        }
        const auto second = [](std::int64_t s) {
            return models::s3::Instant(std::chrono::seconds(s));
        };
        // 4102444800 is 2100-01-01T00:00:00Z. Later seconds are not turned into an `Instant`,
        // whose range is narrower; the comparison after this block still covers them.
        if (*from < 4102444800) {
            EXPECT_TRUE(due(at(test.reference), test.days, date, second(*from)));
            // One second earlier must not be due, which proves that `due_at` gives the first such
            // second and not just some later one.
            EXPECT_FALSE(due(at(test.reference), test.days, date, second(*from - 1)));
        }
        // Fractions are cut off: 23:59:59.999 falls in second 23:59:59, one short of midnight, and
        // so is not due.
        EXPECT_EQ(second_of(at(test.now)) >= *from, test.due) << test.now;
    }
}

TEST(LifecycleTiming, RanksColdToWarm) {
    EXPECT_EQ(rank("STANDARD"), 0);
    // Shares 0 with "STANDARD", so a rank alone cannot tell an unknown class from the standard
    // one.
    EXPECT_EQ(rank("REDUCED_REDUNDANCY"), 0);
    EXPECT_EQ(rank("STANDARD_IA"), 1);
    EXPECT_EQ(rank("GLACIER_IR"), 4);
    EXPECT_EQ(rank("DEEP_ARCHIVE"), 6);
}

}  // namespace
}  // namespace quoravin::services::s3::lifecycle
