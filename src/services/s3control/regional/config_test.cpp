/*
 * Checks the local regional configuration from its single texts up to a whole configuration, and
 * the storage refresh that reads it. Most tests are tables of input and expected line: a small
 * function runs the code under test through `outcome_line`, which gives the result or the refusal
 * as one text, so accepted and refused inputs share a table. `valid_outpost` is the common
 * starting point of the later tests, which spoil one part of it at a time. The last test builds an
 * S3 service on test fakes and reads the bucket settings back from it.
 */
#include "services/s3control/regional/config.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "models/date_time.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/outposts_storage.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "services/s3control/regional/outposts_storage.hpp"
#include "test_support/refusal.hpp"
#include "test_support/s3_fakes.hpp"

namespace quoravin::services::s3control::regional {
namespace {

using test_support::outcome_line;

// "ok <address> <port>" for an accepted route, else the refusal's message.
std::string route_line(const std::string& route) {
    // The expected code and status are given apart from the text, so the tables need to hold only
    // the message of a refusal.
    return outcome_line(
        [&] {
            const auto address = endpoint_address(route);
            // INET6_ADDRSTRLEN is large enough for an IPv4 text as well, so one buffer serves both
            // branches.
            char text[INET6_ADDRSTRLEN] = {};
            std::uint16_t port = 0;
            // The family stored in the address decides which structure its bytes hold; the address
            // and port must be read through the matching one.
            if (address.storage.ss_family == AF_INET6) {
                const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
                inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
                // Ports are kept in network byte order. Without `ntohs` a little-endian machine
                // would print 9000 (0x2328) as 10275 (0x2823).
                port = ntohs(v6->sin6_port);
            } else {
                const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
                inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
                port = ntohs(v4->sin_port);
            }
            return "ok " + std::string(text) + " " + std::to_string(port);
        },
        {.form = "{message}", .code = "InvalidRequest", .status = 400});
}

TEST(RegionalRoutes, AcceptOnlyHttpLiteralAddressesWithPorts) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://127.0.0.1:9000", "ok 127.0.0.1 9000"},
        {"http://[::1]:9000", "ok ::1 9000"},
        {"http://11.255.255.255:1", "ok 11.255.255.255 1"},
        {"http://255.255.255.255:65535", "ok 255.255.255.255 65535"},
        {"https://127.0.0.1:9000", "Local route requires http:// and a literal IP with port"},
        {"127.0.0.1:9000", "Local route requires http:// and a literal IP with port"},
        {"HTTP://127.0.0.1:9000", "Local route requires http:// and a literal IP with port"},
        {"http:/", "Local route requires http:// and a literal IP with port"},
        {"http://127.0.0.1:9000/", "Local route must have no path or credentials"},
        {"http://user@127.0.0.1:9000", "Local route must have no path or credentials"},
        {"http://localhost:9000", "Local route requires a literal IP with port"},
        {"http://127.0.0.1", "Local route requires a literal IP with port"},
        {"http://127.0.0.1:", "Local route requires a literal IP with port"},
        {"http://127.0.0.1:65536", "Local route requires a literal IP with port"},
        {"http://127.0.0.1:+80", "Local route requires a literal IP with port"},
        {"http://::1:9000", "Local route requires a literal IP with port"},
        {"http://[::1]9000", "Local route requires a literal IP with port"},
        {"http://[fe80::1%eth0]:9000", "Local route requires a literal IP with port"},
        {"http://0.0.0.0:9000", "Invalid local route address"},
        {"http://239.1.1.1:9000", "Invalid local route address"},
        {"http://224.0.0.1:9000", "Invalid local route address"},
        {"http://127.0.0.1:0", "Invalid local route address"},
        {"http://[::]:9000", "Invalid local route address"},
        {"http://[ff02::1]:9000", "Invalid local route address"},
    };
    // EXPECT_EQ lets the loop go on after a failure, and the streamed route tells which row
    // failed.
    for (const auto& [route, expected] : cases) EXPECT_EQ(route_line(route), expected) << route;
}

TEST(RegionalCidrs, ReadCanonicalIpv4Networks) {
    const auto line = [](const std::string& text) {
        return outcome_line(
            [&] {
                const auto [network, mask] = cidr(text);
                // `cidr` returns both numbers in host byte order and `in_addr` holds network
                // order, hence the conversion before printing.
                in_addr a{htonl(network)}, m{htonl(mask)};
                // `inet_ntoa` writes into a buffer that its next call reuses, so the network's
                // text is copied into a string before the mask is printed.
                std::string out = inet_ntoa(a);
                return out + " " + inet_ntoa(m);
            },
            {.form = "{message}", .code = "InvalidRequest", .status = 400});
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"11.0.0.0/8", "11.0.0.0 255.0.0.0"},
        {"11.0.0.0/+8", "11.0.0.0 255.0.0.0"},
        {"11.1.0.0/16", "11.1.0.0 255.255.0.0"},
        {"11.1.2.3/32", "11.1.2.3 255.255.255.255"},
        {"0.0.0.0/0", "0.0.0.0 0.0.0.0"},
        {"11.0.0.0/008", "11.0.0.0 255.0.0.0"},
        {"11.0.0.1/8", "CIDR must be a canonical network address"},
        {"11.0.0.0/33", "Invalid IPv4 CIDR"},
        {"11.0.0.0/", "Invalid IPv4 CIDR"},
        {"11.0.0.0/-8", "Invalid IPv4 CIDR"},
        {"11.0.0.0/+", "Invalid IPv4 CIDR"},
        {"11.0.0.0/99999999999999999999", "Invalid IPv4 CIDR"},
        {"011.0.0.0/8", "Invalid IPv4 CIDR"},
        {"10.0.0/8", "Invalid IPv4 CIDR"},
        {"256.0.0.0/8", "Invalid IPv4 CIDR"},
        {"fd00::/8", "Invalid IPv4 CIDR"},
        {"11.0.0.0", "Local Outposts requires an IPv4 CIDR"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(line(text), expected) << text;
}

TEST(RegionalPeers, LieInsideTheOutpostNetwork) {
    const auto line = [](const std::string& network, const std::string& peer) {
        // The two refusals differ in status, 400 for the network and 403 for the peer, so the
        // status is part of the line here.
        return outcome_line(
            [&] { return std::string(peer_allowed(network, peer) ? "inside" : "outside"); },
            {.form = "{status} {message}"});
    };
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"11.0.0.0/8", "11.200.1.1", "inside"},
        {"11.0.0.0/8", "12.0.0.1", "outside"},
        {"11.0.0.0/8", "::1", "outside"},
        // The peer of a dual-stack listener: its IPv4 address, mapped.
        {"11.0.0.0/8", "::ffff:11.200.1.1", "inside"},
        {"11.0.0.0/8", "::ffff:12.0.0.1", "outside"},
        {"11.0.0.0/8", "x", "403 Access denied"},
        {"0.0.0.0/0", "203.0.113.9", "inside"},
        {"11.0.0.1/8", "11.0.0.1", "400 CIDR must be a canonical network address"},
    };
    for (const auto& [network, peer, expected] : cases) {
        EXPECT_EQ(line(network, peer), expected) << network << " " << peer;
    }
}

// An Outpost whose members all pass `check`. Each call returns a new value, so a test may edit its
// own without touching another row's. When `check` gains a rule, this value must satisfy it, or
// the rows that expect "installed" fail.
models::config::LocalOutpost valid_outpost() {
    models::config::LocalOutpost out;
    out.region = "us-east-1";
    out.owner_account = "000000000000";
    // 2^30 bytes; the capacity test at the end expects this number as decimal text.
    out.capacity_bytes = 1073741824;
    out.vpc_id = "vpc-1";
    out.subnet_id = "subnet-1";
    out.security_group_id = "sg-1";
    out.cidr_block = "127.0.0.0/8";
    out.route.origin = "http://127.0.0.1:9000";
    return out;
}

// Each row is a change to a valid configuration and the message it must lead to. Rows that expect
// a message pin the full key path, so renaming a member of the configuration shows up here.
TEST(RegionalConfiguration, IsCheckedRegionsFirstThenOutpostsInKeyOrder) {
    using Change = std::function<void(LocalRegionalConfig&)>;
    // Makes a row that spoils one Outpost. The edited copy goes under a key ending in "1", beside
    // the valid one ending in "0", so the message must name the right key of the two.
    const auto outpost_change = [](std::function<void(models::config::LocalOutpost&)> edit) {
        // `edit` is captured by copy because the returned change runs long after this call has
        // ended and its parameter is gone.
        return Change([edit](LocalRegionalConfig& config) {
            auto outpost = valid_outpost();
            edit(outpost);
            config.outposts["op-0123456789abcdef1"] = outpost;
        });
    };
    const std::vector<std::pair<Change, std::string>> cases = {
        {[](LocalRegionalConfig&) {}, "installed"},
        {[](LocalRegionalConfig& config) { config = {}; }, "installed"},
        {[](LocalRegionalConfig& config) {
             // Upper-case hexadecimal digits are accepted in an Outpost id.
             config.outposts["op-0123456789ABCDEF0"] = valid_outpost();
         },
         "installed"},
        {outpost_change([](auto& outpost) { outpost.vpc_id = "vpc-"; }), "installed"},
        {outpost_change([](auto& outpost) { outpost.shared_accounts = {"111122223333"}; }),
         "installed"},
        {[](LocalRegionalConfig& config) { config.regions[""] = {"http://127.0.0.1:9001"}; },
         "s3.regional.regions must be keyed by region names"},
        // A bad region is reported before any Outpost.
        {[](LocalRegionalConfig& config) {
             // Both the region and the Outpost key are bad here, and only the region's message may
             // come out.
             config.regions["eu-west-1"] = {"https://127.0.0.1:9000"};
             config.outposts["op-bad"] = valid_outpost();
         },
         "s3.regional.regions.eu-west-1.origin: Local route requires http:// and a literal IP "
         "with port"},
        {[](LocalRegionalConfig& config) {
             // One digit short: 16 follow "op-".
             config.outposts["op-0123456789abcdef"] = valid_outpost();
         },
         "s3.regional.outposts key `op-0123456789abcdef` must be an Outpost id: \"op-\" and 17 "
         "hexadecimal digits"},
        {[](LocalRegionalConfig& config) {
             // The length is right at 17, but the last character, "g", is no hexadecimal digit.
             config.outposts["op-0123456789abcdefg"] = valid_outpost();
         },
         "s3.regional.outposts key `op-0123456789abcdefg` must be an Outpost id: \"op-\" and 17 "
         "hexadecimal digits"},
        {outpost_change([](auto& outpost) { outpost.vpc_id = "vpc"; }),
         "s3.regional.outposts.op-0123456789abcdef1.vpc_id must be an id beginning \"vpc-\""},
        {outpost_change([](auto& outpost) { outpost.owner_account = "00000000000"; }),
         "s3.regional.outposts.op-0123456789abcdef1.owner_account must be an account id of 12 "
         "digits"},
        {outpost_change([](auto& outpost) { outpost.capacity_bytes = 0; }),
         "s3.regional.outposts.op-0123456789abcdef1.capacity_bytes must be at least 1"},
        {outpost_change([](auto& outpost) { outpost.region.clear(); }),
         "s3.regional.outposts.op-0123456789abcdef1.region must be a region name"},
        {outpost_change([](auto& outpost) { outpost.subnet_id = "subnet"; }),
         "s3.regional.outposts.op-0123456789abcdef1.subnet_id must be an id beginning \"subnet-\""},
        {outpost_change([](auto& outpost) { outpost.security_group_id = "group-1"; }),
         "s3.regional.outposts.op-0123456789abcdef1.security_group_id must be an id beginning "
         "\"sg-\""},
        {outpost_change([](auto& outpost) { outpost.shared_accounts = {"1111"}; }),
         "s3.regional.outposts.op-0123456789abcdef1.shared_accounts[0] must be an account id of 12 "
         "digits"},
        {outpost_change([](auto& outpost) { outpost.cidr_block = "11.0.0.1/8"; }),
         "s3.regional.outposts.op-0123456789abcdef1.cidr_block: CIDR must be a canonical network "
         "address"},
        {outpost_change([](auto& outpost) { outpost.route.origin = "http://0.0.0.0:1"; }),
         "s3.regional.outposts.op-0123456789abcdef1.route.origin: Invalid local route address"},
        // Within the Outposts the first failing key decides.
        {[](LocalRegionalConfig& config) {
             // Both Outposts are bad, and the one with the greater key is inserted first. A check
             // that followed insertion order would report the CIDR of "op-1111111111111111a"
             // instead.
             auto late = valid_outpost();
             late.cidr_block = "11.0.0.0";
             auto early = valid_outpost();
             early.route.origin = "http://[::1]:0";
             config.outposts["op-1111111111111111a"] = late;
             config.outposts["op-0000000000000000a"] = early;
         },
         "s3.regional.outposts.op-0000000000000000a.route.origin: Invalid local route address"},
    };
    for (const auto& [change, expected] : cases) {
        // Every row starts from a fresh configuration with one valid region and one valid Outpost.
        // The change is applied last, so it can add to them or, like the second row, clear them:
        // an empty configuration is valid too.
        LocalRegionalConfig config;
        config.regions["us-west-2"] = {"http://127.0.0.1:9001"};
        config.outposts["op-0123456789abcdef0"] = valid_outpost();
        change(config);
        // `check` returns nothing, so "installed" is the text given for a call that did not throw;
        // nothing is really installed here.
        EXPECT_EQ(outcome_line([&] { check(config); }, {.form = "{message}",
                                                        .passed = "installed",
                                                        .code = "InvalidRequest",
                                                        .status = 400}),
                  expected);
    }
}

// A bucket is tied to its Outpost by the ARN in its settings. The refresh takes the capacity of
// the configured Outpost which that ARN names, and the four buckets cover a match, an unknown
// Outpost, an ARN without one and a bucket without an ARN.
TEST(RegionalCapacities, FollowTheConfiguredOutposts) {
    using s3::S3;
    std::shared_ptr<S3> s3 = S3::with_limits(
        S3::persistent(std::make_shared<s3::testing::TestObjects>(),
                       std::make_shared<s3::testing::MemoryCatalog>(),
                       std::make_shared<ids::RandomIds>(),
                       std::make_shared<clock::ManualClock>(
                           *models::date_time::parse_rfc3339("2024-03-10T15:00:00Z"))),
        {});
    // Creates a bucket and, unless the marker is empty, stores the marker with a capacity of "5".
    // That value differs from the configured one, so a refreshed bucket can be told from one left
    // alone.
    const auto mark = [&](const std::string& bucket, const std::string& marker) {
        s3->bucket_settings().create_bucket_with_acl(bucket, "us-east-1", std::nullopt);
        if (marker.empty()) return;
        s3->state().update(bucket, [&](s3::Bucket& working) {
            working.settings["x-quoravin-outposts-arn"] = marker;
            working.settings["x-quoravin-outposts-capacity"] = "5";
        });
    };
    const std::string prefix = "arn:aws:s3-outposts:us-east-1:000000000000:outpost/";
    mark("configured", prefix + "op-0123456789abcdef0/bucket/configured");
    // The id is well formed, with 17 digits, but the configuration below has no such key.
    mark("elsewhere", prefix + "op-99999999999999999/bucket/elsewhere");
    // The ARN stops after the account and has no "outpost/" part to look up.
    mark("unnamed", "arn:aws:s3-outposts:us-east-1:000000000000");
    mark("plain", "");
    LocalRegionalConfig config;
    config.outposts["op-0123456789abcdef0"] = valid_outpost();
    // The refresh works on the same service object that the test holds, so its changes are visible
    // through `s3` afterwards.
    s3::S3OutpostsStorage(s3).refresh_capacities(config);
    // Gives "none" for a missing setting, so that a bucket which never had a capacity differs from
    // one with any stored text.
    const auto capacity = [&](const std::string& bucket) {
        const auto& settings = s3->bucket(bucket)->settings;
        const auto found = settings.find("x-quoravin-outposts-capacity");
        return found == settings.end() ? std::string("none") : found->second;
    };
    EXPECT_EQ(capacity("configured"), "1073741824");
    // An Outpost that is not configured, or a marker naming none, keeps the old capacity.
    EXPECT_EQ(capacity("elsewhere"), "5");
    EXPECT_EQ(capacity("unnamed"), "5");
    // The refresh must not add a capacity to a bucket that carries no marker.
    EXPECT_EQ(capacity("plain"), "none");
}

}  // namespace
}  // namespace quoravin::services::s3control::regional
