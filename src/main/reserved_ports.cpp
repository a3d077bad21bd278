#include "main/reserved_ports.hpp"

#include "main/environment.hpp"
#include "main/foundation.hpp"
#include "models/decimal.hpp"

namespace quoravin {

namespace {

void add_port_of(std::set<std::uint16_t>& ports, std::string_view listen) {
    const auto port = models::decimal::parse_unsigned(listen_port_text(listen), UINT16_MAX);
    if (port && *port != 0) ports.insert(static_cast<std::uint16_t>(*port));
}

}  // namespace

std::set<std::uint16_t> reserved_ports(Build& build) {
    const auto& config = build.foundation->config;
    std::set<std::uint16_t> ports;
    add_port_of(ports, config.listen);
    if (const auto tls = read_environment("QUORAVIN_TLS_LISTEN"); tls.is_text()) {
        add_port_of(ports, tls.value());
    }
    if (config.dns) add_port_of(ports, config.dns->listen);
    if (const auto smtp = read_environment("QUORAVIN_SMTP_LISTEN"); smtp.is_text()) {
        add_port_of(ports, smtp.value());
    }
    ports.insert(config.ecr.registry_port);
    ports.erase(0);
    return ports;
}

}  // namespace quoravin
