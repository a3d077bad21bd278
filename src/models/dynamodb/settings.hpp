// Table settings records besides the description: time to live, contributor insights, Kinesis
// streaming destinations, resource policies, account limits and advertised endpoints. The
// service fills them; the request layer decodes the TTL setting and encodes the rest.
// Plain values; safe to share read-only between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/dynamodb/names.hpp"

namespace quoravin::models::dynamodb::settings {

enum class TimeToLiveStatus { ENABLING, DISABLING, ENABLED, DISABLED };
enum class ContributorInsightsStatus { ENABLING, ENABLED, DISABLING, DISABLED };
enum class DestinationStatus { ENABLING, ACTIVE, DISABLING, DISABLED, ENABLE_FAILED, UPDATING };
enum class Precision { MILLISECOND, MICROSECOND };

std::string_view name(TimeToLiveStatus value);
std::string_view name(ContributorInsightsStatus value);
std::string_view name(DestinationStatus value);
std::string_view name(Precision value);

struct TimeToLiveDescription {
    std::optional<AttributeName> attribute_name;
    TimeToLiveStatus status = TimeToLiveStatus::DISABLED;
    bool operator==(const TimeToLiveDescription&) const = default;
};

struct TimeToLiveSetting {
    bool enabled = false;
    AttributeName attribute_name;
    bool operator==(const TimeToLiveSetting&) const = default;
};

struct InsightsEntry {
    TableName table;
    ContributorInsightsStatus status = ContributorInsightsStatus::DISABLED;
    bool operator==(const InsightsEntry&) const = default;
};

struct KinesisDestination {
    std::string stream_arn;
    std::optional<std::string> status_description;
    Precision precision = Precision::MILLISECOND;
    DestinationStatus status = DestinationStatus::ENABLING;
    bool operator==(const KinesisDestination&) const = default;
};

struct ResourcePolicy {
    std::string document;
    std::string revision;
    bool operator==(const ResourcePolicy&) const = default;
};

struct AccountLimits {
    std::uint64_t account_max_read = 0;
    std::uint64_t account_max_write = 0;
    std::uint64_t table_max_read = 0;
    std::uint64_t table_max_write = 0;
    bool operator==(const AccountLimits&) const = default;
};

struct Endpoint {
    std::string address;
    std::uint64_t cache_period_minutes = 0;
    bool operator==(const Endpoint&) const = default;
};

// What DescribeLimits answers: 80000 per account, 40000 per table, for reads and writes.
inline constexpr AccountLimits fixed_limits{80000, 80000, 40000, 40000};
// How long a client may keep a DescribeEndpoints answer.
inline constexpr std::uint64_t endpoint_cache_minutes = 1440;

}  // namespace quoravin::models::dynamodb::settings
