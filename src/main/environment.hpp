// The settings that the server takes from its environment at start, each with the exact text
// that refuses the start when its value is wrong. The readers are pure functions of what reading
// the variable gave, so that every rule can be checked without touching the process
// environment; read_environment() is the one place that does. Stateless, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/body_stream.hpp"
#include "models/config/config.hpp"
#include "models/region.hpp"

namespace quoravin {

// What reading one environment variable gave: nothing, a text, or bytes that are not valid
// UTF-8 (which most readers treat as unset).
class EnvironmentValue {
  public:
    static EnvironmentValue absent() { return EnvironmentValue(Kind::Absent, {}); }
    static EnvironmentValue text(std::string value) {
        return EnvironmentValue(Kind::Text, std::move(value));
    }
    static EnvironmentValue not_unicode() { return EnvironmentValue(Kind::NotUnicode, {}); }

    bool is_absent() const { return kind_ == Kind::Absent; }
    bool is_text() const { return kind_ == Kind::Text; }
    bool is_not_unicode() const { return kind_ == Kind::NotUnicode; }
    // The value; empty unless is_text().
    const std::string& value() const { return value_; }

  private:
    enum class Kind { Absent, Text, NotUnicode };
    EnvironmentValue(Kind kind, std::string value) : kind_(kind), value_(std::move(value)) {}
    Kind kind_;
    std::string value_;
};

EnvironmentValue read_environment(const char* name);

// The one reading of a boolean setting: exactly "true" or "false"; none for any other value
// (other spellings, the empty text, not Unicode, absent).
std::optional<bool> true_or_false(const EnvironmentValue& value);

// A boolean setting read from the variable `name`: `fallback` when absent, else as
// true_or_false reads it, or Failure name + " must be true or false".
bool switch_setting(const EnvironmentValue& value, std::string_view name, bool fallback);

// The refusal of a number setting: "{name} must be a whole number from {least} to {most}".
std::string number_refusal(std::string_view name, std::uint64_t least, std::uint64_t most);

// The one reading of a number setting from the variable `name`: `fallback` when absent or not
// Unicode; else an optional "+" and decimal digits for a value from `least` to `most`, or
// Failure number_refusal(name, least, most).
std::uint64_t number_setting(const EnvironmentValue& value, std::string_view name,
                             std::uint64_t least, std::uint64_t most, std::uint64_t fallback);

// NO_DEFAULTS: whether the default EC2 network is made at start. Absent or "false": yes; "true":
// no; anything else throws Failure "NO_DEFAULTS must be 'true' or 'false', got '…'" (or "got a
// non-Unicode value").
bool default_network_enabled(const EnvironmentValue& no_defaults);

// QUORAVIN_ROUTE53_METRICS: whether Route 53 health-check metrics go to CloudWatch, a
// switch_setting that is on when absent. When on, the regions must hold "us-east-1",
// else Failure "Route 53 metric export requires us-east-1 enabled; enable it or set
// QUORAVIN_ROUTE53_METRICS=false".
bool route53_metric_export(const EnvironmentValue& route53_metrics,
                           const models::region::RegionCatalog& regions);

// QUORAVIN_METRIC_RETENTION_DAYS: days that the metric store keeps samples; 15 when absent or not
// Unicode. An optional "+" and decimal digits for the store's retentions, 1 to 455, else the
// number setting's Failure.
std::uint32_t metric_retention_days(const EnvironmentValue& retention);

// A serving limit or deadline read from the variable `name` (tests shorten the deadlines with
// them): `fallback` when absent or not Unicode; else decimal digits for a value from 1 to
// 2^40, or the number setting's Failure.
std::uint64_t positive_setting(const EnvironmentValue& value, std::string_view name,
                               std::uint64_t fallback);

// A test hook's hold in milliseconds read from the variable `name`: 0 (none) when absent or not
// Unicode; else decimal digits for a value from 0 to 2^40, or the number setting's Failure.
std::uint64_t pause_setting(const EnvironmentValue& value, std::string_view name);

// The floor that holders of a shared pool's share keep to: `fallback` with its rate read from
// `rate` (the variable `rate_name`), its grace from QUORAVIN_FLOW_GRACE_MS (`grace`) and its
// window from QUORAVIN_FLOW_WINDOW_MS (`window`), each as positive_setting reads it.
models::body_stream::FlowFloor flow_floor(models::body_stream::FlowFloor fallback,
                                          const EnvironmentValue& rate, std::string_view rate_name,
                                          const EnvironmentValue& grace,
                                          const EnvironmentValue& window);

// QUORAVIN_CLOUDTRAIL_LOOKUPS_PER_SECOND: CloudTrail LookupEvents calls admitted per region and
// second; 2 when absent or not Unicode. An optional "+" and decimal digits from 1 to 4294967295,
// else the number setting's Failure.
std::uint32_t cloudtrail_lookups_per_second(const EnvironmentValue& lookups);

// QUORAVIN_SES_VERIFY_IDENTITIES: off when absent; "true": on; "false": off; anything else
// (including a value that is not Unicode) throws Failure
// "QUORAVIN_SES_VERIFY_IDENTITIES must be true or false".
bool ses_verify_identities(const EnvironmentValue& verify);

// The port text of a listen address: what follows its last ":", or all of it without one.
std::string_view listen_port_text(std::string_view listen);

// QUORAVIN_ENDPOINT_URL as given, else "http://" + the rds endpoint_host + ":" + the port text
// of `listen`. Not validated here.
std::string sqs_endpoint_url(const EnvironmentValue& endpoint_url,
                             const models::config::Config& config);

// The HTTP port of `listen`: its port text as an optional "+" and decimal digits up to 65535
// (0 included), else Failure "listen must be an address ending in a port from 0 to 65535".
std::uint16_t http_port(std::string_view listen);

// QUORAVIN_TLS_LISTEN: the HTTPS listen address text; none when absent or empty; when not
// Unicode, Failure "QUORAVIN_TLS_LISTEN must be an IP socket address (127.0.0.1:4443)".
std::optional<std::string> tls_address(const EnvironmentValue& tls_listen);

// The port of an IP socket address literal ("192.0.2.1:443", "[2001:db8::1]:443"); none when the
// text is anything else (a host name, a missing or out-of-range port…).
std::optional<std::uint16_t> ip_socket_port(std::string_view address);

// The HTTPS port of a TLS address: Failure "QUORAVIN_TLS_LISTEN must be an IP socket address
// (127.0.0.1:4443)" unless it is one, Failure "QUORAVIN_TLS_LISTEN must be an address whose port
// is neither 0 nor the port of listen" when its port is 0 or `http`.
std::uint16_t https_port(std::string_view tls_address, std::uint16_t http);

}  // namespace quoravin
