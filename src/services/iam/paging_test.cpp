/*
 * Checks IAM paging through `paginate`, `encode` and `decode`, without a server or a catalog.
 * Listings are runs of integers in which each item equals its position, so the first item of a
 * page shows the offset it was cut at. The table test reduces a page or a thrown AwsError to one
 * string, which lets good and refused markers share one list of cases.
 */
#include "services/iam/paging.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "models/base64.hpp"
#include "models/error.hpp"

namespace quoravin::services::iam::paging {
namespace {

std::vector<int> numbers(int count) {
    std::vector<int> items(static_cast<std::size_t>(count));
    std::iota(items.begin(), items.end(), 0);
    return items;
}

// A marker of the earlier "1:<offset>:<binding>" format.
std::string earlier(std::string_view offset_text) {
    // The 43 letters only fill the place of the binding. The callers expect a refusal even where
    // the offset text, such as "3", would fit the listing.
    return models::base64::encode_url("1:" + std::string(offset_text) + ":" + std::string(43, 'A'));
}

// "<first item or ->+<page size>" of the page, or the error.
std::string outcome(int count, std::string_view scope, std::string_view filter,
                    const std::optional<std::string>& marker,
                    std::optional<std::int64_t> max_items) {
    try {
        auto page = paginate(numbers(count), scope, filter, marker, max_items);
        // Items 100 to 149 of a 150 item listing read "100+50". An empty page has no first item to
        // read, so it becomes "-+0".
        return (page.items.empty() ? "-" : std::to_string(page.items[0])) + "+" +
               std::to_string(page.items.size());
    } catch (const AwsError& error) {
        return error.code + " " + std::to_string(error.status) + " " + error.message;
    }
}

TEST(IamPaging, PagesWalkTheListingAndTheLastPageHasNoMarker) {
    auto first = paginate(numbers(250), "ListUsers", "", std::nullopt, std::nullopt);
    EXPECT_EQ(first.items, std::vector<int>(numbers(100)));
    ASSERT_TRUE(first.next_marker);
    // The marker holds the next page's offset: items 0 to 99 were returned, so it carries 100.
    EXPECT_EQ(decode(*first.next_marker, "ListUsers", ""), 100u);
    auto second = paginate(numbers(250), "ListUsers", "", first.next_marker, std::nullopt);
    auto third = paginate(numbers(250), "ListUsers", "", second.next_marker, std::nullopt);
    // The third page starts at 200 because both earlier pages took the default of 100, and 250 -
    // 200 leaves the 50 items checked next.
    EXPECT_EQ(third.items.front(), 200);
    EXPECT_EQ(third.items.size(), 50u);
    EXPECT_FALSE(third.next_marker);

    // A listing that exactly fills the page has nothing after it, so a full page alone must not
    // produce a marker.
    EXPECT_FALSE(paginate(numbers(100), "ListUsers", "", std::nullopt, std::nullopt).next_marker);
    auto empty = paginate(numbers(0), "ListUsers", "", std::nullopt, std::nullopt);
    EXPECT_TRUE(empty.items.empty());
    EXPECT_FALSE(empty.next_marker);
    // The marker is bound to the offset, not to the size: a new MaxItems goes on from there.
    auto resized = paginate(numbers(250), "ListUsers", "", first.next_marker, 1000);
    // The marker's offset of 100 still holds under the new size, and 250 - 100 leaves 150, well
    // below the 1000 asked for.
    EXPECT_EQ(resized.items.size(), 150u);
    EXPECT_EQ(paginate(numbers(3), "ListUsers", "", std::nullopt, 1).items, std::vector<int>{0});
}

TEST(IamPaging, MarkerTable) {
    const std::string valid = encode(100, "ListUsers", "PathPrefix=%2F");
    const std::string marker_error = "InvalidInput 400 Invalid IAM pagination marker";
    const std::string size_error = "ValidationError 400 MaxItems must be between 1 and 1000";
    struct Case {
        const char* name;
        std::string marker;
        std::string scope;
        std::string filter;
        std::optional<std::int64_t> max_items;
        int count;
        std::string expected;  // the error, or the first item and page size
    };
    // Rows that reuse `valid` change one thing at a time: the count, the scope, the filter or the
    // marker's text. Offset 100 is accepted with 100 items, as an empty page, and refused with 99.
    // In the rows for sizes 0, -1 and 1001 the marker is bad too, so they also prove that the size
    // is checked first.
    const std::vector<Case> cases = {
        {"issued", valid, "ListUsers", "PathPrefix=%2F", {}, 150, "100+50"},
        {"offset at the end", valid, "ListUsers", "PathPrefix=%2F", {}, 100, "-+0"},
        {"listing shrank below it", valid, "ListUsers", "PathPrefix=%2F", {}, 99, marker_error},
        {"another scope", valid, "ListGroups", "PathPrefix=%2F", {}, 150, marker_error},
        {"another filter", valid, "ListUsers", "PathPrefix=%2Fteam%2F", {}, 150, marker_error},
        {"empty marker", "", "ListUsers", "", {}, 150, marker_error},
        {"padding", valid + "=", "ListUsers", "PathPrefix=%2F", {}, 150, marker_error},
        {"standard alphabet",
         models::base64::encode("1:0:" + std::string(43, 'A')),
         "ListUsers",
         "",
         {},
         150,
         marker_error},
        {"earlier format", earlier("3"), "ListUsers", "", {}, 5, marker_error},
        {"earlier format, leading plus", earlier("+3"), "ListUsers", "", {}, 5, marker_error},
        {"issued at 3", encode(3, "ListUsers", ""), "ListUsers", "", {}, 5, "3+2"},
        {"not UTF-8", models::base64::encode_url("1:\xff:x"), "ListUsers", "", {}, 5, marker_error},
        {"size 0 before a bad marker", "%%", "ListUsers", "", 0, 5, size_error},
        {"size -1", "", "ListUsers", "", -1, 5, size_error},
        {"size 1001", "", "ListUsers", "", 1001, 5, size_error},
        {"size 1000", encode(0, "ListUsers", ""), "ListUsers", "", 1000, 5, "0+5"},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since all rows share one expectation.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(c.count, c.scope, c.filter, c.marker, c.max_items), c.expected);
    }
}

TEST(IamPaging, MarkersAreUnpaddedUrlSafeAndBoundToTheOffset) {
    const auto text = encode(0, "ListRoles", "");
    // "=" is not in the list, so a padded marker would fail here as well as one with "+" or "/".
    EXPECT_EQ(
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    EXPECT_NE(text, encode(1, "ListRoles", ""));
    EXPECT_NE(text, encode(0, "ListRoles", "PathPrefix=%2F"));
}

}  // namespace
}  // namespace quoravin::services::iam::paging
