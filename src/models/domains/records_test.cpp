/*
 * Tests of the domain records' pure functions, each called directly with literal input. Refusals
 * are compared as a whole: refusal_of runs the call and its result must equal a Refusal of error
 * code, full message and status 400, so rewording a message fails here.
 */
#include "models/domains/records.hpp"

#include <gtest/gtest.h>

#include "test_support/refusal.hpp"

namespace quoravin::models::domains {
namespace {

using test_support::Refusal;
using test_support::refusal_of;

TEST(RegistrarNames, ParsingNormalisesOrQuotesTheInput) {
    struct Case {
        std::string input;
        std::string name;  // empty: refused
    };
    const std::string label63(63, 'a');
    // An input is split after its last \x escape when a hex digit follows: unsplit, the "E" of
    // "Example" or the "c" of "cher" would join the escape. A label of 63 letters passes, one of
    // 64 is refused.
    const Case cases[] = {
        {" \xE2\x80\x83"
         "Example.ORG..\t",
         "example.org"},
        {"xn--bcher-kva.com", "xn--bcher-kva.com"},
        {label63 + ".com", label63 + ".com"},
        {label63 + "a.com", ""},
        {"com", ""},
        {"a.b.com", ""},
        {"", ""},
        {"under_score.com", ""},
        {"-lead.com", ""},
        {"trail-.com", ""},
        {"b\xC3\xBC"
         "cher.com",
         ""},
        {"*.example.com", ""},
    };
    for (const auto& c : cases) {
        if (c.name.empty()) {
            EXPECT_EQ(refusal_of([&] { DomainName::parse(c.input); }),
                      (Refusal{"InvalidInput",
                               "Domain name " + c.input +
                                   " is invalid: expected a second-level name such as example.com",
                               400}))
                << c.input;
        } else {
            EXPECT_EQ(DomainName::parse(c.input).text(), c.name) << c.input;
        }
    }
}

TEST(RegistrarNames, OnlyTheRegistrarsTldsAreSupported) {
    EXPECT_NO_THROW(supported("example.internal"));
    EXPECT_EQ(refusal_of([] { supported("example.invalid"); }),
              (Refusal{"UnsupportedTLD", "TLD .invalid is not supported.", 400}));
}

TEST(RegistrarDates, TheCalendarEndsWhereDatesCanBeWritten) {
    EXPECT_TRUE(within_calendar(0));
    // The last second of the last year passes and the next one fails; the lower bound is inclusive
    // in the same way.
    EXPECT_TRUE(within_calendar(8'210'298'412'799));
    EXPECT_FALSE(within_calendar(8'210'298'412'800));
    EXPECT_TRUE(within_calendar(-8'334'632'937'600));
    EXPECT_FALSE(within_calendar(-8'334'632'937'601));
}

}  // namespace
}  // namespace quoravin::models::domains
