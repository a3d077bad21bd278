#include "models/config/observability_config.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::models::config {
namespace {

const std::vector<std::string_view> known_services = {"s3", "iam", "sqs"};

std::string outcome(const ObservabilityConfig& config,
                    const RegionCatalog& regions = RegionCatalog({Region("us-east-1")})) {
    return test_support::outcome_line([&] { config.validate(regions, known_services); },
                                      {.form = "{code}", .passed = "ok"});
}

GuestSource file_source(std::string name, std::string path) {
    GuestSource source;
    source.name = std::move(name);
    source.path = std::move(path);
    return source;
}

TEST(ObservabilityConfig, DefaultsPassWhenTheHistoryRegionIsServed) {
    EXPECT_EQ(outcome(ObservabilityConfig{}), "ok");
    EXPECT_EQ(outcome(ObservabilityConfig{}, RegionCatalog({Region("eu-west-1")})),
              "InvalidRegion");
}

TEST(ObservabilityConfig, AnOutboxUnderOneMebibyteIsRefusedByName) {
    const std::string named =
        "Invalid observability configuration: outbox_max_bytes must be at least 1048576 (1 MiB)";
    const std::pair<std::uint64_t, std::string> cases[] = {
        {1048576, "ok"},
        {1048575, named},
        {262144, named},  // the largest event fits, and still a burst would overflow it
        {65536, named},   // equal to max_event_bytes
        {65535, "Invalid observability configuration"},  // under max_event_bytes
    };
    for (const auto& [outbox, expected] : cases) {
        ObservabilityConfig config;
        config.outbox_max_bytes = outbox;
        std::string message = "ok";
        try {
            config.validate(RegionCatalog({Region("us-east-1")}), known_services);
        } catch (const AwsError& error) {
            EXPECT_EQ(error.code, "InvalidConfiguration");
            EXPECT_EQ(error.status, 400);
            message = error.message;
        }
        EXPECT_EQ(message, expected) << outbox;
    }
}

TEST(ObservabilityConfig, Bounds) {
    using Change = std::function<void(ObservabilityConfig&)>;
    const std::pair<Change, std::string> cases[] = {
        {[](auto& c) { c.max_event_bytes = 2048; }, "ok"},
        {[](auto& c) { c.max_event_bytes = 262144; }, "ok"},
        {[](auto& c) { c.max_event_bytes = 2047; }, "InvalidConfiguration"},
        {[](auto& c) { c.max_event_bytes = 262145; }, "InvalidConfiguration"},
        {[](auto& c) { c.outbox_max_bytes = ObservabilityConfig::min_outbox_bytes; }, "ok"},
        {[](auto& c) { c.outbox_max_bytes = c.max_event_bytes - 1; }, "InvalidConfiguration"},
        {[](auto& c) { c.log_retention_days = 365; }, "ok"},
        {[](auto& c) { c.log_retention_days = 400; }, "InvalidConfiguration"},
        {[](auto& c) { c.log_retention_days = 0; }, "InvalidConfiguration"},
        {[](auto& c) { c.audit_retention_days = 90; }, "ok"},
        {[](auto& c) { c.audit_retention_days = 91; }, "InvalidConfiguration"},
        {[](auto& c) { c.audit_retention_days = 0; }, "InvalidConfiguration"},
        {[](auto& c) { c.delivery_max_age_days = 14; }, "ok"},
        {[](auto& c) { c.delivery_max_age_days = 15; }, "InvalidConfiguration"},
        {[](auto& c) { c.ec2_logs.poll_seconds = 0; }, "InvalidConfiguration"},
        {[](auto& c) { c.ec2_logs.batch_bytes = 1023; }, "InvalidConfiguration"},
        {[](auto& c) { c.ec2_logs.batch_bytes = 1024; }, "ok"},
        {[](auto& c) { c.services = {"s3", "s3"}; }, "ok"},
        {[](auto& c) { c.services = {"S3"}; }, "InvalidConfiguration"},
        {[](auto& c) { c.resource_prefixes = {std::string(512, 'a')}; }, "ok"},
        {[](auto& c) { c.resource_prefixes = {""}; }, "InvalidConfiguration"},
        {[](auto& c) { c.ec2_logs.enabled = true; }, "InvalidConfiguration"},
        {[](auto& c) {
             c.ec2_logs.enabled = true;
             c.ec2_logs.instances = {"i-1"};
             c.ec2_logs.sources = {file_source("app", "/var/log/app.log")};
         },
         "ok"},
        {[](auto& c) { c.ec2_logs.sources = {GuestSource{"only-name", {}, {}, {}}}; },
         "InvalidConfiguration"},
        {[](auto& c) {
             auto source = file_source("both", "/var/log/x");
             source.journal_unit = "x.service";
             c.ec2_logs.sources = {source};
         },
         "InvalidConfiguration"},
        {[](auto& c) { c.ec2_logs.sources = {file_source("a", "/var/./log-1/x_y.log")}; },
         "ok"},
        {[](auto& c) { c.ec2_logs.sources = {file_source("a", "var/log")}; },
         "InvalidConfiguration"},
        {[](auto& c) { c.ec2_logs.sources = {file_source("a", "/var/../etc")}; },
         "InvalidConfiguration"},
        {[](auto& c) { c.ec2_logs.sources = {file_source("a", "/var/my log")}; },
         "InvalidConfiguration"},
        {[](auto& c) { c.ec2_logs.sources = {file_source("a", "/" + std::string(512, 'a'))}; },
         "InvalidConfiguration"},
        {[](auto& c) { c.ec2_logs.sources = {GuestSource{"u", {}, "getty@tty1.service", {}}}; },
         "ok"},
        {[](auto& c) { c.ec2_logs.sources = {GuestSource{"u", {}, "a b", {}}}; },
         "InvalidConfiguration"},
        {[](auto& c) {
             c.ec2_logs.sources = {GuestSource{"u", {}, std::string(129, 'a'), {}}};
         },
         "InvalidConfiguration"},
        {[](auto& c) { c.ec2_logs.sources = {file_source(std::string(64, 'n'), "/x")}; }, "ok"},
        {[](auto& c) { c.ec2_logs.sources = {file_source(std::string(65, 'n'), "/x")}; },
         "InvalidConfiguration"},
        {[](auto& c) { c.ec2_logs.sources = {file_source("a.b", "/x")}; },
         "InvalidConfiguration"},
        {[](auto& c) { c.ec2_logs.sources = {file_source("a", "/x"), file_source("a", "/y")}; },
         "InvalidConfiguration"},
        {[](auto& c) {
             auto source = file_source("m", "/x");
             source.masks = {"(unbalanced"};
             c.ec2_logs.sources = {source};
         },
         "InvalidConfiguration"},
        {[](auto& c) {
             auto source = file_source("m", "/x");
             source.masks = {"[0-9]{4}-secret"};
             c.ec2_logs.sources = {source};
         },
         "ok"},
    };
    int row = 0;
    for (const auto& [change, expected] : cases) {
        ObservabilityConfig config;
        change(config);
        EXPECT_EQ(outcome(config), expected) << "row " << row;
        ++row;
    }
}

TEST(ObservabilityConfig, FailureNamesNoKey) {
    ObservabilityConfig config;
    config.audit_retention_days = 0;
    try {
        config.validate(RegionCatalog({Region("us-east-1")}), known_services);
        FAIL();
    } catch (const AwsError& error) {
        EXPECT_EQ(error.message, "Invalid observability configuration");
        EXPECT_EQ(error.status, 400);
    }
}

}  // namespace
}  // namespace quoravin::models::config
