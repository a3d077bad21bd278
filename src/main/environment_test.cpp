/*
 * Runs the settings readers over tables of inputs and compares each outcome, as one text, with the
 * row's expected text. A row's Read becomes the EnvironmentValue that a reader takes, and
 * outcome() folds the reader's result or its Failure into a string, so accepted and refused values
 * share one column. Tables whose rows hold a `read` and an `expected` go through expect_reads();
 * those with other inputs, or with several, loop for themselves. Refusals are compared whole, so
 * rewording one in a reader means changing it here too.
 */
#include "main/environment.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "models/failure.hpp"

namespace quoravin {
namespace {

// A value read as "absent", "not unicode" or "text:…", for the tables.
struct Read {
    // Null stands for an absent variable, which keeps it apart from set(""), a variable that is
    // present but empty; several readers treat the two differently.
    const char* text = nullptr;
    bool not_unicode = false;
    EnvironmentValue value() const {
        // Tested before the null check because a not-Unicode Read has a null text as well and
        // would otherwise come out as absent.
        if (not_unicode) return EnvironmentValue::not_unicode();
        if (text == nullptr) return EnvironmentValue::absent();
        return EnvironmentValue::text(text);
    }
    // What a failed check names the value by.
    const char* label() const { return text ? text : "(not set)"; }
};
const Read unset{};
const Read not_unicode{nullptr, true};
Read set(const char* text) { return Read{text}; }

// What a reader gives, as a text: its value, or "refused: " and the start's refusal.
template <class Reader>
std::string outcome(Reader reader) {
    try {
        // fmt writes a bool as "true" or "false" and an integer in decimal, which is why the
        // tables can expect plain text for every result type.
        return fmt::format("{}", reader());
    } catch (const Failure& failure) {
        // Only a Failure becomes a text; any other exception passes through and fails the running
        // test.
        return std::string("refused: ") + failure.what();
    }
}

// Checks the outcome of `reader` on each row (a `read` among its members) against the row's
// `expected` text.
template <class Rows, class Reader>
void expect_reads(const Rows& rows, Reader reader) {
    for (const auto& row : rows) {
        // EXPECT_EQ carries on after a mismatch, so one wrong row does not hide the rows after it.
        EXPECT_EQ(outcome([&] { return reader(row); }), row.expected) << row.read.label();
    }
}

// Stops short of the value because the rows end it in two ways: the given text in quotes, or words
// for a value that has no text.
const std::string yes_no_refusal = "refused: NO_DEFAULTS must be 'true' or 'false', got ";

// The sense is inverted: the variable says "no defaults" while the reader answers whether the
// network is made, so "true" gives "false".
TEST(Environment, NoDefaults) {
    const struct {
        Read read;
        std::string expected;
    } cases[] = {
        {unset, "true"},
        {set("true"), "false"},
        {set("false"), "true"},
        {set("yes"), yes_no_refusal + "'yes'"},
        {set("True"), yes_no_refusal + "'True'"},
        {set("FALSE"), yes_no_refusal + "'FALSE'"},
        {set(""), yes_no_refusal + "''"},
        {set("true "), yes_no_refusal + "'true '"},
        {not_unicode, yes_no_refusal + "a non-Unicode value"},
    };
    expect_reads(cases, [](const auto& row) { return default_network_enabled(row.read.value()); });
}

TEST(Environment, Route53MetricsAndTheirRegion) {
    const RegionCatalog with_us_east({Region("eu-west-1"), Region("us-east-1")});
    // The upper-case name shows that the region must match exactly: this catalog counts as lacking
    // us-east-1.
    const RegionCatalog without({Region("eu-west-1"), Region("US-EAST-1")});
    const std::string spelling = "refused: QUORAVIN_ROUTE53_METRICS must be true or false";
    const std::string region =
        "refused: Route 53 metric export requires us-east-1 enabled; enable it or set "
        "QUORAVIN_ROUTE53_METRICS=false";
    // The rows on `without` fix the order of the checks: "False" is refused for its spelling
    // before the region is looked at, and a valid "false" needs no region at all.
    const struct {
        Read read;
        // A reference, so the catalogs must be declared before the table and outlive it.
        const RegionCatalog& regions;
        std::string expected;
    } cases[] = {
        {unset, with_us_east, "true"},         {set("true"), with_us_east, "true"},
        {set("false"), with_us_east, "false"}, {unset, without, region},
        {set("true"), without, region},        {set("false"), without, "false"},
        {set("TRUE"), with_us_east, spelling}, {set("1"), with_us_east, spelling},
        {set(""), with_us_east, spelling},     {set("False"), without, spelling},
        {not_unicode, with_us_east, spelling},
    };
    expect_reads(cases, [](const auto& row) {
        return route53_metric_export(row.read.value(), row.regions);
    });
}

TEST(Environment, MetricRetentionDays) {
    const std::string refused =
        "refused: QUORAVIN_METRIC_RETENTION_DAYS must be a whole number from 1 to 455";
    // Besides both sides of the range 1 to 455, the rows cover values past 32 and 64 bits, which
    // must be refused rather than wrap into range. Not Unicode gives the default here, whereas the
    // boolean settings refuse it.
    const struct {
        Read read;
        std::string expected;
    } cases[] = {
        {unset, "15"},
        {not_unicode, "15"},
        {set("+7"), "7"},
        {set("1"), "1"},
        {set("007"), "7"},
        {set("455"), "455"},
        {set("0"), refused},
        {set("456"), refused},
        {set("4294967295"), refused},
        {set("4294967296"), refused},
        {set("99999999999999999999999"), refused},
        {set("-1"), refused},
        {set("-0"), refused},
        {set(""), refused},
        {set("+"), refused},
        {set("++7"), refused},
        {set("7 "), refused},
        {set(" 7"), refused},
        {set("7d"), refused},
        {set("0x10"), refused},
    };
    expect_reads(cases, [](const auto& row) { return metric_retention_days(row.read.value()); });
}

TEST(Environment, CloudTrailLookupsPerSecond) {
    const std::string refused =
        "refused: QUORAVIN_CLOUDTRAIL_LOOKUPS_PER_SECOND must be a whole number from 1 to "
        "4294967295";
    // The upper bound is the largest value of the 32-bit result; one more, 4294967296, would
    // become 0 if it were narrowed before the check.
    const struct {
        Read read;
        std::string expected;
    } cases[] = {
        {unset, "2"},           {not_unicode, "2"},    {set("1"), "1"},
        {set("+1000"), "1000"}, {set("4294967295"), "4294967295"},
        {set("0"), refused},    {set("4294967296"), refused},
        {set("-1"), refused},   {set(""), refused},    {set("2 "), refused},
        {set("two"), refused},
    };
    expect_reads(cases,
                 [](const auto& row) { return cloudtrail_lookups_per_second(row.read.value()); });
}

TEST(Environment, FlowFloor) {
    const models::body_stream::FlowFloor fallback{65'536, std::chrono::milliseconds(2'000),
                                                  std::chrono::milliseconds(4'000)};
    // Each part falls back by itself: in the second row the rate 1024 and window 500 are taken
    // while the unreadable grace keeps 2000, giving "1024 2000 500". The upper bound in the
    // refusals is 2^40.
    const struct {
        Read rate, grace, window;
        std::string expected;
    } cases[] = {
        {unset, unset, unset, "65536 2000 4000"},
        {set("1024"), not_unicode, set("500"), "1024 2000 500"},
        {unset, set("+250"), unset, "65536 250 4000"},
        {set("0"), unset, unset,
         "refused: QUORAVIN_TEST_RATE must be a whole number from 1 to 1099511627776"},
        {unset, set("soon"), unset,
         "refused: QUORAVIN_FLOW_GRACE_MS must be a whole number from 1 to 1099511627776"},
        {unset, unset, set("0"),
         "refused: QUORAVIN_FLOW_WINDOW_MS must be a whole number from 1 to 1099511627776"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(outcome([&] {
                      // The rate's variable name is the caller's choice and must reappear in its
                      // refusal; the grace and window names are fixed in the reader.
                      const auto floor = flow_floor(fallback, test.rate.value(), "QUORAVIN_TEST_RATE",
                                                    test.grace.value(), test.window.value());
                      // Joins the three numbers into one text, since outcome() formats a single
                      // value.
                      return fmt::format("{} {} {}", floor.rate, floor.grace.count(),
                                         floor.window.count());
                  }),
                  test.expected);
    }
}

TEST(Environment, SesVerifyIdentities) {
    const std::string refused = "refused: QUORAVIN_SES_VERIFY_IDENTITIES must be true or false";
    // Unset means off here, while the Route 53 switch is on when unset.
    const struct {
        Read read;
        std::string expected;
    } cases[] = {
        {set("true"), "true"},  {set("false"), "false"}, {unset, "false"},
        {set("TRUE"), refused}, {set("1"), refused},     {set("yes"), refused},
        {set(""), refused},     {set("true "), refused}, {not_unicode, refused},
    };
    expect_reads(cases, [](const auto& row) { return ses_verify_identities(row.read.value()); });
}

TEST(Environment, SqsEndpointUrl) {
    // The port follows the last colon, so "[::1]:8080" gives 8080, and a text without a colon is
    // taken whole.
    const struct {
        const char* listen;
        Read read;
        std::string expected;
    } cases[] = {
        {"0.0.0.0:8080", unset, "http://h:8080"},
        {"[::1]:8080", unset, "http://h:8080"},
        {"4566", unset, "http://h:4566"},
        {"localhost:+80", unset, "http://h:+80"},  // the port text is used as it stands
        {"0.0.0.0:8080", not_unicode, "http://h:8080"},
        {"0.0.0.0:8080", set("https://queues.example:9"), "https://queues.example:9"},
    };
    for (const auto& test : cases) {
        models::config::Config config;
        config.listen = test.listen;
        // Differs from every host in the `listen` column, so the expected URLs show that the host
        // comes from this setting.
        config.rds.endpoint_host = "h";
        EXPECT_EQ(sqs_endpoint_url(test.read.value(), config), test.expected) << test.listen;
    }
}

TEST(Environment, HttpPort) {
    const std::string refused =
        "refused: listen must be an address ending in a port from 0 to 65535";
    // 4294967376 is 2^32 + 80 and would pass as port 80 if cut to 32 bits. "[::1]" fails because
    // what follows its last colon is "1]". Port 0 is accepted, unlike for TLS.
    const struct {
        const char* listen;
        std::string expected;
    } cases[] = {
        {"127.0.0.1:4566", "4566"},
        {"0.0.0.0:0", "0"},
        {"[::1]:+80", "80"},
        {"8080", "8080"},
        {"h:65535", "65535"},
        {"h:65536", refused},
        {"h:", refused},
        {"h:-1", refused},
        {"h:80 ", refused},
        {"[::1]", refused},
        {"h:4294967376", refused},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(outcome([&] { return http_port(test.listen); }), test.expected) << test.listen;
    }
}

TEST(Environment, TlsListen) {
    const std::string invalid =
        "refused: QUORAVIN_TLS_LISTEN must be an IP socket address (127.0.0.1:4443)";
    // First step: only presence and encoding are judged, so a host name passes through unchanged.
    const struct {
        Read read;
        std::string expected;
    } addresses[] = {
        {unset, "none"},
        {set(""), "none"},
        {not_unicode, invalid},
        {set("127.0.0.1:8443"), "127.0.0.1:8443"},
        {set("host:8443"), "host:8443"},  // judged by https_port
    };
    for (const auto& test : addresses) {
        // "none" stands for an empty optional, which both an unset and an empty variable give.
        EXPECT_EQ(outcome([&] { return tls_address(test.read.value()).value_or("none"); }),
                  test.expected);
    }

    const std::string not_ip = invalid;
    const std::string port =
        "refused: QUORAVIN_TLS_LISTEN must be an address whose port is neither 0 nor the port of "
        "listen";
    // Second step, stricter than http_port: a "+" before the port, an IPv6 address without
    // brackets and an IPv4 address inside them are all refused.
    const struct {
        const char* address;
        std::string expected;
    } cases[] = {
        {"127.0.0.1:8443", "8443"},  {"0.0.0.0:443", "443"},
        {"[::1]:8443", "8443"},      {"[2001:db8::1]:65535", "65535"},
        {"127.0.0.1:0", port},       {"127.0.0.1:4566", port},
        {"[::]:4566", port},         {"localhost:8443", not_ip},
        {"127.0.0.1", not_ip},       {"::1:8443", not_ip},
        {"[::1]", not_ip},           {"[::1]:", not_ip},
        {"127.0.0.1:+8443", not_ip}, {"127.0.0.1:65536", not_ip},
        {"127.0.0.1:8443 ", not_ip}, {"1.2.3:80", not_ip},
        {"[127.0.0.1]:80", not_ip},  {"", not_ip},
    };
    for (const auto& test : cases) {
        // 4566 plays the HTTP port, so the rows ending in it are refused whatever their address,
        // even "[::]".
        EXPECT_EQ(outcome([&] { return https_port(test.address, 4566); }), test.expected)
            << test.address;
    }
}

}  // namespace
}  // namespace quoravin
