#include "main/environment.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "models/config/refusal.hpp"
#include "models/decimal.hpp"
#include "models/failure.hpp"
#include "models/utf8.hpp"
#include "services/cloudwatch/metrics/store.hpp"

namespace quoravin {

namespace {

const std::string tls_refusal =
    models::config::refusal("QUORAVIN_TLS_LISTEN", "an IP socket address (127.0.0.1:4443)");

}  // namespace

EnvironmentValue read_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return EnvironmentValue::absent();
    if (!models::utf8::valid(value)) return EnvironmentValue::not_unicode();
    return EnvironmentValue::text(value);
}

std::optional<bool> true_or_false(const EnvironmentValue& value) {
    if (!value.is_text()) return std::nullopt;
    if (value.value() == "true") return true;
    if (value.value() == "false") return false;
    return std::nullopt;
}

bool switch_setting(const EnvironmentValue& value, std::string_view name, bool fallback) {
    if (value.is_absent()) return fallback;
    const auto on = true_or_false(value);
    if (!on) throw Failure(std::string(name) + " must be true or false");
    return *on;
}

std::string number_refusal(std::string_view name, std::uint64_t least, std::uint64_t most) {
    return models::config::refusal(name, models::config::whole_number(least, most));
}

std::uint64_t number_setting(const EnvironmentValue& value, std::string_view name,
                             std::uint64_t least, std::uint64_t most, std::uint64_t fallback) {
    if (!value.is_text()) return fallback;
    auto number = models::decimal::parse_unsigned(value.value(), most);
    if (!number || *number < least) throw Failure(number_refusal(name, least, most));
    return *number;
}

bool default_network_enabled(const EnvironmentValue& no_defaults) {
    if (no_defaults.is_absent()) return true;
    if (const auto skip = true_or_false(no_defaults)) return !*skip;
    if (no_defaults.is_not_unicode()) {
        throw Failure("NO_DEFAULTS must be 'true' or 'false', got a non-Unicode value");
    }
    throw Failure("NO_DEFAULTS must be 'true' or 'false', got '" + no_defaults.value() + "'");
}

bool route53_metric_export(const EnvironmentValue& route53_metrics,
                           const models::region::RegionCatalog& regions) {
    if (!switch_setting(route53_metrics, "QUORAVIN_ROUTE53_METRICS", true)) return false;
    const auto& configured = regions.regions();
    if (std::none_of(configured.begin(), configured.end(),
                     [](const auto& region) { return region.name() == "us-east-1"; })) {
        throw Failure(
            "Route 53 metric export requires us-east-1 enabled; enable it or set "
            "QUORAVIN_ROUTE53_METRICS=false");
    }
    return true;
}

std::uint32_t metric_retention_days(const EnvironmentValue& retention) {
    using Store = services::cloudwatch::metrics::MetricStore;
    return static_cast<std::uint32_t>(number_setting(retention, "QUORAVIN_METRIC_RETENTION_DAYS",
                                                     Store::kMinRetentionDays,
                                                     Store::kMaxRetentionDays, 15));
}

std::uint64_t positive_setting(const EnvironmentValue& value, std::string_view name,
                               std::uint64_t fallback) {
    return number_setting(value, name, 1, 1ULL << 40, fallback);
}

std::uint64_t pause_setting(const EnvironmentValue& value, std::string_view name) {
    return number_setting(value, name, 0, 1ULL << 40, 0);
}

models::body_stream::FlowFloor flow_floor(models::body_stream::FlowFloor fallback,
                                          const EnvironmentValue& rate, std::string_view rate_name,
                                          const EnvironmentValue& grace,
                                          const EnvironmentValue& window) {
    fallback.rate = positive_setting(rate, rate_name, fallback.rate);
    fallback.grace = std::chrono::milliseconds(
        positive_setting(grace, "QUORAVIN_FLOW_GRACE_MS", fallback.grace.count()));
    fallback.window = std::chrono::milliseconds(
        positive_setting(window, "QUORAVIN_FLOW_WINDOW_MS", fallback.window.count()));
    return fallback;
}

std::uint32_t cloudtrail_lookups_per_second(const EnvironmentValue& lookups) {
    return static_cast<std::uint32_t>(
        number_setting(lookups, "QUORAVIN_CLOUDTRAIL_LOOKUPS_PER_SECOND", 1, UINT32_MAX, 2));
}

bool ses_verify_identities(const EnvironmentValue& verify) {
    return switch_setting(verify, "QUORAVIN_SES_VERIFY_IDENTITIES", false);
}

std::string_view listen_port_text(std::string_view listen) {
    auto colon = listen.rfind(':');
    return colon == std::string_view::npos ? listen : listen.substr(colon + 1);
}

std::string sqs_endpoint_url(const EnvironmentValue& endpoint_url,
                             const models::config::Config& config) {
    if (endpoint_url.is_text()) return endpoint_url.value();
    return "http://" + config.rds.endpoint_host + ":" +
           std::string(listen_port_text(config.listen));
}

std::uint16_t http_port(std::string_view listen) {
    auto port = models::decimal::parse_unsigned(listen_port_text(listen), UINT16_MAX);
    if (!port)
        throw Failure(
            models::config::refusal("listen", "an address ending in a port from 0 to 65535"));
    return static_cast<std::uint16_t>(*port);
}

std::optional<std::string> tls_address(const EnvironmentValue& tls_listen) {
    if (tls_listen.is_not_unicode()) throw Failure(tls_refusal);
    if (!tls_listen.is_text() || tls_listen.value().empty()) return std::nullopt;
    return tls_listen.value();
}

std::optional<std::uint16_t> ip_socket_port(std::string_view address) {
    std::string host;
    std::string_view port;
    int family = AF_INET;
    if (address.starts_with('[')) {
        auto close = address.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        host = std::string(address.substr(1, close - 1));
        port = address.substr(close + 2);
        family = AF_INET6;
    } else {
        auto colon = address.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = std::string(address.substr(0, colon));
        port = address.substr(colon + 1);
    }
    unsigned char parsed[16];
    if (::inet_pton(family, host.c_str(), parsed) != 1) return std::nullopt;
    // Digits only: a socket address has no sign before its port.
    if (port.empty() ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    auto value = models::decimal::parse_unsigned(port, UINT16_MAX);
    if (!value) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

std::uint16_t https_port(std::string_view tls_address, std::uint16_t http) {
    auto port = ip_socket_port(tls_address);
    if (!port) throw Failure(tls_refusal);
    if (*port == 0 || *port == http) {
        throw Failure(models::config::refusal(
            "QUORAVIN_TLS_LISTEN", "an address whose port is neither 0 nor the port of listen"));
    }
    return *port;
}

}  // namespace quoravin
