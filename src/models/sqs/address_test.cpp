// A queue URL names its queue by its path whatever host it carries; anything that is not a
// URL or ARN of that shape names nothing; the reply base takes the caller's host only when it
// is a plain host.
#include "models/sqs/address.hpp"

#include <gtest/gtest.h>

namespace quoravin::models::sqs {
namespace {

// Flattens the optional address to one string, so a table row can state the whole result. Empty
// parts stay visible between the bars: "||orders" is an address with only a name, while "none" is
// no address at all.
std::string shown(const std::optional<QueueAddress>& address) {
    if (!address) return "none";
    return std::string(address->region) + "|" + std::string(address->account) + "|" +
           std::string(address->name);
}

TEST(QueueAddress, UrlsAndArnsNameRegionAccountAndName) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"http://127.0.0.1:4566/us-east-1/000000000000/orders", "us-east-1|000000000000|orders"},
        {"http://localhost:9/us-east-1/000000000000/orders", "us-east-1|000000000000|orders"},
        {"https://sqs.example/base/path/eu-west-1/000000000000/jobs.fifo",
         "eu-west-1|000000000000|jobs.fifo"},
        {"http://[::1]:4566/us-east-1/000000000000/q", "us-east-1|000000000000|q"},
        {"arn:aws:sqs:us-east-1:000000000000:orders", "us-east-1|000000000000|orders"},
        // Too few segments, an empty one, no host part, or neither a URL nor an ARN.
        {"http://127.0.0.1:4566/000000000000/orders", "none"},
        {"http://127.0.0.1:4566/us-east-1/000000000000/orders/", "none"},
        {"http://127.0.0.1:4566/us-east-1//orders", "none"},
        {"http://us-east-1/000000000000/orders", "none"},
        {"/us-east-1/000000000000/orders", "none"},
        {"orders", "none"},
        {"", "none"},
        {"arn:aws:sqs:us-east-1:000000000000", "none"},
        {"arn:aws:sqs::000000000000:orders", "none"},
        {"arn:aws:sns:us-east-1:000000000000:orders", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(address_of(c.text)), c.expected) << c.text;
}

// Unlike a full URL, a bare path may lack its leading parts, which then come back empty:
// "/000000000000/orders" has no region. The name itself must be there, so a trailing slash gives
// nothing.
TEST(QueueAddress, PathsNameTheQueueWithWhatTheyGive) {
    const struct {
        std::string path;
        std::string expected;
    } cases[] = {
        {"/us-east-1/000000000000/orders", "us-east-1|000000000000|orders"},
        {"/prefix/us-east-1/000000000000/orders", "us-east-1|000000000000|orders"},
        {"/000000000000/orders", "|000000000000|orders"},
        {"/orders", "||orders"},
        {"/", "none"},
        {"", "none"},
        {"/us-east-1/000000000000/orders/", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(path_address(c.path)), c.expected) << c.path;
}

TEST(QueueAddress, ReplyBaseIsTheCallersHostWhenItIsOne) {
    const struct {
        std::string configured;
        std::optional<std::string_view> host;
        std::string expected;
    } cases[] = {
        {"http://127.0.0.1:4566", "localhost:5000", "http://localhost:5000"},
        {"http://127.0.0.1:4566", "[::1]:5000", "http://[::1]:5000"},
        {"https://proxy.example/sqs", "other.example", "https://other.example/sqs"},
        {"http://127.0.0.1:4566", std::nullopt, "http://127.0.0.1:4566"},
        {"http://127.0.0.1:4566", "", "http://127.0.0.1:4566"},
        {"http://127.0.0.1:4566", "evil/path", "http://127.0.0.1:4566"},
        {"http://127.0.0.1:4566", "a b", "http://127.0.0.1:4566"},
        {"http://127.0.0.1:4566", std::string_view("h\"<x>"), "http://127.0.0.1:4566"},
        {"not a url", "localhost:5000", "not a url"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url_base(c.configured, c.host), c.expected) << c.configured;
    }
    // Length alone can rule a host out: each character here is acceptable, but 256 of them are too
    // many.
    EXPECT_EQ(url_base("http://127.0.0.1:4566", std::string(256, 'h')), "http://127.0.0.1:4566");
    EXPECT_EQ(queue_url("http://h:1", "us-east-1", "000000000000", "q"),
              "http://h:1/us-east-1/000000000000/q");
}

}  // namespace
}  // namespace quoravin::models::sqs
