/*
 * Checks the paging of describe results, the instance type table and the image catalog. The paging
 * tests slice the ten records 0 to 9, so an expected page can be read directly as a range of
 * offsets. Tokens that should work are made with PageRequest::token, and those that should fail
 * are spelled out or encoded from text. Refusals are compared by code, message and status
 * together, because clients see all three.
 */
#include "models/ec2/catalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/base64.hpp"
#include "models/ec2/instance.hpp"
#include "models/error.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::models::ec2::catalog {
namespace {

using test_support::Refusal;
using test_support::refusal_of;

std::vector<int> ten() {
    std::vector<int> records(10);
    std::iota(records.begin(), records.end(), 0);
    return records;
}

// Half-open like a page: range(2, 5) is 2, 3, 4, and it is empty when from is not below to.
std::vector<int> range(int from, int to) {
    std::vector<int> records;
    for (int i = from; i < to; ++i) records.push_back(i);
    return records;
}

// A token of the earlier format: the standard base64 of `text`.
std::string token_for(std::string_view text) { return base64::encode(text); }

// The token of the offset an "offset:<n>" text names.
std::string issued(std::string_view text) {
    // Parses what follows the colon. std::stoull reaches the largest 64-bit offset and throws
    // above it, so use this only for offsets that fit.
    return PageRequest::token(std::stoull(std::string(text.substr(text.find(':') + 1))));
}

TEST(Ec2Paging, PagesWalkTheRecordsAndTheLastHasNoToken) {
    struct Case {
        std::optional<std::uint64_t> max_results;
        std::optional<std::string> next_token;
        std::vector<int> items;
        std::optional<std::uint64_t> next;  // the offset of the next token
    };
    constexpr auto huge = std::numeric_limits<std::uint64_t>::max();
    // A start at or past the tenth record gives an empty page without a token, not an error. Three
    // records from offset 7 end exactly at 10, so nothing remains and no token follows, whereas
    // three from offset 2 end at 5 and do get one. With a wrapping sum, the largest page size from
    // offset 3 would end at 2: an empty page with a token pointing backwards.
    const std::vector<Case> cases = {
        {5, std::nullopt, range(0, 5), 5},
        {5, issued("offset:5"), range(5, 10), std::nullopt},
        {std::nullopt, issued("offset:3"), range(3, 10), std::nullopt},
        {std::nullopt, issued("offset:10"), {}, std::nullopt},
        {std::nullopt, issued("offset:50"), {}, std::nullopt},
        {5, issued("offset:50"), {}, std::nullopt},
        {std::nullopt, issued("offset:2"), range(2, 10), std::nullopt},
        {3, issued("offset:7"), range(7, 10), std::nullopt},
        {3, issued("offset:2"), range(2, 5), 5},
        // The end saturates instead of wrapping round to a small number.
        {huge, issued("offset:3"), range(3, 10), std::nullopt},
        {huge, issued("offset:18446744073709551615"), {}, std::nullopt},
        {5, issued("offset:18446744073709551615"), {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.next_token.value_or("no token"));
        const auto page = PageRequest{c.max_results, c.next_token}.slice(ten());
        EXPECT_EQ(page.items, c.items);
        // An ASSERT, because the check below dereferences the page's token and must not run when
        // it is missing.
        ASSERT_EQ(page.next_token.has_value(), c.next.has_value());
        if (c.next) {
            EXPECT_EQ(*page.next_token, PageRequest::token(*c.next));
        }
    }
}

TEST(Ec2Paging, TokensRoundTripTheirOffset) {
    // Includes both ends of the range, 0 and the largest 64-bit value, so a token format that
    // narrows the offset fails here.
    for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{5}, std::uint64_t{1000},
                                       std::numeric_limits<std::uint64_t>::max()}) {
        const auto token = PageRequest::token(offset);
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        EXPECT_EQ((PageRequest{std::nullopt, token}.offset()), offset);
    }
    EXPECT_EQ(PageRequest{}.offset(), 0u);
}

TEST(Ec2Paging, MalformedTokensAreRefusedQuotingThem) {
    // Covers signs, spaces, trailing characters, wrong case and numbers too large:
    // 18446744073709551616 is one more than 64 bits can hold. The entry with a NUL passes its
    // length of 9 explicitly, since a plain literal would end at the NUL and lose the very byte
    // under test.
    const std::vector<std::string> tokens = {
        token_for("offset:"),
        token_for("offset:+"),
        token_for("offset:-1"),
        token_for("offset:1a"),
        token_for("offset: 1"),
        token_for("offset:1 "),
        token_for("offset:++1"),
        token_for("Offset:1"),
        token_for("offset:18446744073709551616"),
        token_for("offset:99999999999999999999"),
        token_for("offset:\xC3\xA9"),
        token_for(std::string("offset:1\0", 9)),
        // Once valid: the earlier format's token of offset 5, and its lenient spellings.
        token_for("offset:5"),
        token_for("offset:+2"),
        token_for("offset:007"),
        // base64 of "offset:5" is b2Zmc2V0OjU=; without its padding, with extra padding and with
        // nonzero unused bits it is not the canonical spelling.
        "b2Zmc2V0OjU",
        "b2Zmc2V0OjU==",
        "b2Zmc2V0OjV=",
        "b2Zmc2V0OjU=\n",
        "b2Zmc2V0OjU-",
        "offset:5",
        "",
        "not base64 at all!",
    };
    for (const auto& token : tokens) {
        SCOPED_TRACE(token);
        try {
            (void)PageRequest{5, token}.slice(ten());
            // Reached only when slice did not throw; without it an accepted token would pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const AwsError& error) {
            EXPECT_EQ(error.code, "InvalidPaginationToken");
            EXPECT_EQ(error.status, 400);
            EXPECT_EQ(error.message, "The token '" + token + "' is invalid.");
        }
    }
    // Ties the literal spellings in the list to the encoder: they are variations of this exact
    // text.
    EXPECT_EQ(token_for("offset:5"), "b2Zmc2V0OjU=");
}

TEST(Ec2InstanceTypes, HoldNineteenTypesInNameOrder) {
    const InstanceTypes types;
    // An ASSERT, so that begin() on the next line is not dereferenced for an empty table. Adding
    // or removing a type means changing this count too.
    ASSERT_EQ(types.types().size(), 19u);
    EXPECT_EQ(types.types().begin()->first, "c5.large");
    // m1.small, the type a launch takes without one, is neither 1024 nor 2048 MiB.
    EXPECT_EQ(types.size(InstanceTypes::default_type), (instance::InstanceSize{1, 1740}));
    EXPECT_EQ(types.size("t3.2xlarge"), (instance::InstanceSize{8, 32768}));
    EXPECT_EQ(types.size("t3.nano"), (instance::InstanceSize{2, 512}));
}

TEST(Ec2InstanceTypes, UnknownNamesAreRefusedNamingThem) {
    const InstanceTypes types;
    // Near misses of real names: a different case, a trailing space and a bare prefix. They fail
    // if the lookup ever folds case, trims or matches by prefix.
    for (const std::string name : {"T2.micro", "t2.micro ", "t2", "", "x1.huge"}) {
        SCOPED_TRACE(name);
        // The call sits in a lambda so that refusal_of can run it and hand back the error for
        // comparison; the cast to void marks the result as unused on purpose.
        EXPECT_EQ(refusal_of([&] { (void)types.size(name); }),
                  (Refusal{"InvalidParameterValue",
                           "Invalid value '" + name + "' for InstanceType.", 400}));
    }
}

TEST(Ec2ImageCatalog, ResolvesExactIdsAndListsInIdOrder) {
    const ImageCatalog catalog({{"ami-0bbb", "images:debian/12"}, {"ami-0aaa", "ubuntu:22.04"}},
                               "x86_64");
    EXPECT_EQ(catalog.resolve("ami-0bbb"),
              (MachineImage{"ami-0bbb", "images:debian/12", "x86_64"}));
    // The IDs were given with ami-0bbb first, so this also shows that the listing follows ID order
    // and not the order of writing.
    EXPECT_EQ(catalog.images(), (std::vector<MachineImage>{
                                    {"ami-0aaa", "ubuntu:22.04", "x86_64"},
                                    {"ami-0bbb", "images:debian/12", "x86_64"},
                                }));
    // IDs one letter short, in another case or with a trailing space must not resolve, and the
    // message has to repeat them unchanged, inside the square brackets.
    for (const std::string id : {"AMI-0bbb", "ami-0BBB", "ami-0bb", "ami-0bbb ", ""}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(
            refusal_of([&] { (void)catalog.resolve(id); }),
            (Refusal{"InvalidAMIID.NotFound", "The image id '[" + id + "]' does not exist", 404}));
    }
}

}  // namespace
}  // namespace quoravin::models::ec2::catalog
