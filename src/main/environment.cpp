#include "main/environment.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "models/decimal.hpp"
#include "models/failure.hpp"
#include "models/utf8.hpp"

namespace quoravin {

EnvironmentValue read_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return EnvironmentValue::absent();
    if (!models::utf8::valid(value)) return EnvironmentValue::not_unicode();
    return EnvironmentValue::text(value);
}

bool default_network_enabled(const EnvironmentValue& no_defaults) {
    if (no_defaults.is_absent()) return true;
    if (no_defaults.is_not_unicode()) {
        throw Failure("NO_DEFAULTS must be 'true' or 'false', got a non-Unicode value");
    }
    if (no_defaults.value() == "true") return false;
    if (no_defaults.value() == "false") return true;
    throw Failure("NO_DEFAULTS must be 'true' or 'false', got '" + no_defaults.value() + "'");
}

bool route53_metric_export(const EnvironmentValue& route53_metrics,
                           const models::region::RegionCatalog& regions) {
    bool on = route53_metrics.is_absent();
    if (route53_metrics.is_text() && route53_metrics.value() == "true") on = true;
    if (!on && !(route53_metrics.is_text() && route53_metrics.value() == "false")) {
        throw Failure("QUORAVIN_ROUTE53_METRICS must be true or false");
    }
    if (!on) return false;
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
    std::string text = retention.is_text() ? retention.value() : "15";
    auto days = models::decimal::parse_unsigned(text, UINT32_MAX);
    if (!days) throw Failure("Invalid QUORAVIN_METRIC_RETENTION_DAYS");
    return static_cast<std::uint32_t>(*days);
}

std::uint64_t positive_setting(const EnvironmentValue& value, std::string_view name,
                               std::uint64_t fallback) {
    if (!value.is_text()) return fallback;
    auto number = models::decimal::parse_unsigned(value.value(), 1ULL << 40);
    if (!number || *number == 0) throw Failure("Invalid " + std::string(name));
    return *number;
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
    std::string text = lookups.is_text() ? lookups.value() : "2";
    auto count = models::decimal::parse_unsigned(text, UINT32_MAX);
    if (!count || *count == 0) throw Failure("Invalid QUORAVIN_CLOUDTRAIL_LOOKUPS_PER_SECOND");
    return static_cast<std::uint32_t>(*count);
}

bool ses_verify_identities(const EnvironmentValue& verify) {
    return verify.is_text() && verify.value() == "true";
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
    if (!port) throw Failure("Invalid HTTP port");
    return static_cast<std::uint16_t>(*port);
}

std::optional<std::string> tls_address(const EnvironmentValue& tls_listen) {
    if (tls_listen.is_not_unicode()) throw Failure("Invalid QUORAVIN_TLS_LISTEN");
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
    if (!port) throw Failure("QUORAVIN_TLS_LISTEN must be an IP socket address");
    if (*port == 0 || *port == http) {
        throw Failure("TLS port must be nonzero and different from HTTP port");
    }
    return *port;
}

}  // namespace quoravin
