/*
 * Runs validate on default settings with some part changed and compares the outcome as text, so
 * the wording of the refusals is pinned along with the bounds. outcome turns a run into "ok" or
 * "code: message", and the Bounds table sends its rows through it, while two tests catch the
 * AwsError themselves to look at its status as well. file_source builds a guest source with a path
 * alone, which some rows then alter.
 */
#include "models/config/observability_config.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::models::config {
namespace {

// The order matters to the expected texts: a refused service lists them as "s3, iam, sqs".
const std::vector<std::string_view> known_services = {"s3", "iam", "sqs"};

// The default catalog serves us-east-1, the default history_region, so the first check of validate
// passes and the change under test decides the outcome.
std::string outcome(const ObservabilityConfig& config,
                    const RegionCatalog& regions = RegionCatalog({Region("us-east-1")})) {
    return test_support::outcome_line([&] { config.validate(regions, known_services); },
                                      {.form = "{code}: {message}", .passed = "ok"});
}

// journal_unit and masks stay unset, so the source has exactly one origin and passes the either-or
// check.
GuestSource file_source(std::string name, std::string path) {
    GuestSource source;
    source.name = std::move(name);
    source.path = std::move(path);
    return source;
}

TEST(ObservabilityConfig, DefaultsPassWhenTheHistoryRegionIsServed) {
    EXPECT_EQ(outcome(ObservabilityConfig{}), "ok");
    // The defaults name us-east-1, which this catalog lacks; the refusal lists what it does serve.
    EXPECT_EQ(
        outcome(ObservabilityConfig{}, RegionCatalog({Region("eu-west-1"), Region("eu-west-2")})),
        "InvalidConfiguration: observability.history_region must be one of the regions "
        "served (eu-west-1 or eu-west-2)");
}

TEST(ObservabilityConfig, AnOutboxUnderOneMebibyteIsRefusedByName) {
    const std::string named = "observability.outbox_max_bytes must be at least 1048576 (1 MiB)";
    // Both sides of the floor are taken, 1048576 and 1048575. The smaller values lie around
    // max_event_bytes, 65536 by default, and get the same refusal because the floor does not
    // depend on it.
    const std::pair<std::uint64_t, std::string> cases[] = {
        {1048576, "ok"}, {1048575, named},
        {262144, named},  // the largest event fits, and still a burst would overflow it
        {65536, named},   // equal to max_event_bytes
        {65535, named},   // under max_event_bytes
    };
    for (const auto& [outbox, expected] : cases) {
        ObservabilityConfig config;
        config.outbox_max_bytes = outbox;
        // Stays "ok" when validate does not throw, which is what the first row expects.
        std::string message = "ok";
        try {
            config.validate(RegionCatalog({Region("us-east-1")}), known_services);
        } catch (const AwsError& error) {
            // The code is checked here since the message compared below does not hold it.
            EXPECT_EQ(error.code, "InvalidConfiguration");
            EXPECT_EQ(error.status, 400);
            message = error.message;
        }
        EXPECT_EQ(message, expected) << outbox;
    }
}

// Each row changes a default configuration and gives the outcome expected. Many limits are tested
// on the last value allowed and the first one refused, such as 262144 and 262145 for
// max_event_bytes.
TEST(ObservabilityConfig, Bounds) {
    using Change = std::function<void(ObservabilityConfig&)>;
    // The refusals several rows expect.
    const auto refused = [](std::string text) { return "InvalidConfiguration: " + text; };
    const std::string event_bytes =
        refused("observability.max_event_bytes must be a whole number from 2048 to 262144");
    const std::string log_retention = refused(
        "observability.log_retention_days must be one of 1, 3, 5, 7, 14, 30, 60, 90, 120, 150, 180 "
        "or 365");
    const std::string audit_retention =
        refused("observability.audit_retention_days must be a whole number from 1 to 90");
    // One text for two opposite faults: a source with neither origin and one with both.
    const std::string either = refused(
        "observability.ec2_logs.sources[0] must be a source with either a path or a journal_unit");
    // Four rows expect this: a path without a leading slash, one with a ".." segment, one with a
    // blank and one of 513 characters.
    const std::string path = refused(
        "observability.ec2_logs.sources[0].path must be an absolute path of at most 512 letters, "
        "digits and \"_-./\", without \"..\"");
    const std::string unit = refused(
        "observability.ec2_logs.sources[0].journal_unit must be 1 to 128 letters, digits and "
        "\"-.@_\"");
    // Expected for a name of 65 letters and for one with a dot, which paths and units may hold but
    // names may not.
    const std::string name = refused(
        "observability.ec2_logs.sources[0].name must be 1 to 64 letters, digits, \"_\" and \"-\"");
    const std::pair<Change, std::string> cases[] = {
        {[](auto& c) { c.max_event_bytes = 2048; }, "ok"},
        {[](auto& c) { c.max_event_bytes = 262144; }, "ok"},
        {[](auto& c) { c.max_event_bytes = 2047; }, event_bytes},
        {[](auto& c) { c.max_event_bytes = 262145; }, event_bytes},
        {[](auto& c) { c.outbox_max_bytes = ObservabilityConfig::min_outbox_bytes; }, "ok"},
        {[](auto& c) { c.outbox_max_bytes = c.max_event_bytes - 1; },
         "InvalidConfiguration: observability.outbox_max_bytes must be at least 1048576 (1 MiB)"},
        {[](auto& c) { c.log_retention_days = 365; }, "ok"},
        {[](auto& c) { c.log_retention_days = 400; }, log_retention},
        {[](auto& c) { c.log_retention_days = 0; }, log_retention},
        {[](auto& c) { c.audit_retention_days = 90; }, "ok"},
        {[](auto& c) { c.audit_retention_days = 91; }, audit_retention},
        {[](auto& c) { c.audit_retention_days = 0; }, audit_retention},
        {[](auto& c) { c.delivery_max_age_days = 14; }, "ok"},
        {[](auto& c) { c.delivery_max_age_days = 15; },
         "InvalidConfiguration: observability.delivery_max_age_days must be a whole number from 1 "
         "to 14"},
        {[](auto& c) { c.ec2_logs.poll_seconds = 0; },
         "InvalidConfiguration: observability.ec2_logs.poll_seconds must be at least 1"},
        {[](auto& c) { c.ec2_logs.batch_bytes = 1023; },
         "InvalidConfiguration: observability.ec2_logs.batch_bytes must be a whole number from "
         "1024 to 262144"},
        {[](auto& c) { c.ec2_logs.batch_bytes = 1024; }, "ok"},
        {[](auto& c) {
             // A repeated service is no fault, since validate looks up each entry by itself.
             c.services = {"s3", "s3"};
         },
         "ok"},
        {[](auto& c) { c.services = {"S3"}; },
         "InvalidConfiguration: observability.services[0] must be a service the audit knows (s3, "
         "iam, sqs)"},
        {[](auto& c) { c.resource_prefixes = {std::string(512, 'a')}; }, "ok"},
        {[](auto& c) { c.resource_prefixes = {""}; },
         "InvalidConfiguration: observability.resource_prefixes[0] must be a text of 1 to 512 "
         "bytes"},
        {[](auto& c) { c.ec2_logs.enabled = true; },
         "InvalidConfiguration: observability.ec2_logs.instances and "
         "observability.ec2_logs.sources must be given, each with at least one entry, when "
         "ec2_logs is enabled"},
        {[](auto& c) {
             // Enabled needs both lists filled; the refused row above leaves both empty.
             c.ec2_logs.enabled = true;
             c.ec2_logs.instances = {"i-1"};
             c.ec2_logs.sources = {file_source("app", "/var/log/app.log")};
         },
         "ok"},
        {[](auto& c) {
             // The members are name, path, journal_unit and masks in that order; the empty braces
             // leave both origins unset.
             c.ec2_logs.sources = {GuestSource{"only-name", {}, {}, {}}};
         },
         either},
        {[](auto& c) {
             auto source = file_source("both", "/var/log/x");
             source.journal_unit = "x.service";
             c.ec2_logs.sources = {source};
         },
         either},
        {[](auto& c) { c.ec2_logs.sources = {file_source("a", "/var/./log-1/x_y.log")}; }, "ok"},
        {[](auto& c) { c.ec2_logs.sources = {file_source("a", "var/log")}; }, path},
        {[](auto& c) { c.ec2_logs.sources = {file_source("a", "/var/../etc")}; }, path},
        {[](auto& c) { c.ec2_logs.sources = {file_source("a", "/var/my log")}; }, path},
        {[](auto& c) { c.ec2_logs.sources = {file_source("a", "/" + std::string(512, 'a'))}; },
         path},
        {[](auto& c) {
             // The "@" and the dot are allowed in a unit, where a name would be refused for them.
             c.ec2_logs.sources = {GuestSource{"u", {}, "getty@tty1.service", {}}};
         },
         "ok"},
        {[](auto& c) {
             c.ec2_logs.sources = {GuestSource{"u", {}, "a b", {}}};
         },
         unit},
        {[](auto& c) {
             c.ec2_logs.sources = {GuestSource{"u", {}, std::string(129, 'a'), {}}};
         },
         unit},
        {[](auto& c) { c.ec2_logs.sources = {file_source(std::string(64, 'n'), "/x")}; }, "ok"},
        {[](auto& c) { c.ec2_logs.sources = {file_source(std::string(65, 'n'), "/x")}; }, name},
        {[](auto& c) { c.ec2_logs.sources = {file_source("a.b", "/x")}; }, name},
        {[](auto& c) {
             // The paths differ, so the name is the sole fault; the first source has already
             // entered it in the set, and the refusal falls on sources[1].
             c.ec2_logs.sources = {file_source("a", "/x"), file_source("a", "/y")};
         },
         "InvalidConfiguration: observability.ec2_logs.sources[1].name must be a name no other "
         "source has"},
        {[](auto& c) {
             auto source = file_source("m", "/x");
             source.masks = {"(unbalanced"};
             c.ec2_logs.sources = {source};
         },
         "InvalidConfiguration: observability.ec2_logs.sources[0].masks[0] must be a regular "
         "expression"},
        {[](auto& c) {
             auto source = file_source("m", "/x");
             source.masks = {"[0-9]{4}-secret"};
             c.ec2_logs.sources = {source};
         },
         "ok"},
    };
    // Counted from 0 in table order, to find the row of a failed expectation.
    int row = 0;
    for (const auto& [change, expected] : cases) {
        // A new configuration for each row keeps one change from reaching the next.
        ObservabilityConfig config;
        change(config);
        EXPECT_EQ(outcome(config), expected) << "row " << row;
        ++row;
    }
}

TEST(ObservabilityConfig, FailureNamesTheSettingAndWhatItTakes) {
    ObservabilityConfig config;
    config.audit_retention_days = 0;
    try {
        config.validate(RegionCatalog({Region("us-east-1")}), known_services);
        // Reached only if validate returned without throwing; otherwise the test would pass with
        // nothing compared.
        FAIL();
    } catch (const AwsError& error) {
        EXPECT_EQ(error.message,
                  "observability.audit_retention_days must be a whole number from 1 to 90");
        // outcome leaves the status out of its text, so it is checked on the error itself.
        EXPECT_EQ(error.status, 400);
    }
}

}  // namespace
}  // namespace quoravin::models::config
