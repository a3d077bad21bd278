#include "main/assembly.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "main/catalogs.hpp"
#include "main/failure.hpp"
#include "main/foundation.hpp"
#include "main/serve.hpp"

namespace quoravin {

namespace {

std::optional<std::uint16_t> decimal_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return port;
}

// The port of an IP socket address: "1.2.3.4:443" or "[::1]:443"; nothing for anything else.
std::optional<std::uint16_t> socket_address_port(std::string_view text) {
    std::string host;
    std::string_view port;
    int family = AF_INET;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
        family = AF_INET6;
    } else {
        auto colon = text.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
    }
    unsigned char address[16];
    if (inet_pton(family, host.c_str(), address) != 1) return std::nullopt;
    if (port.empty() || port.front() == '+') return std::nullopt;
    return decimal_port(port);
}

// The HTTP port (the text after the last ":" of `listen`) and the HTTPS address, checked before
// the services that publish them are built.
void check_ports(const Config& config) {
    std::string_view listen = config.listen;
    auto colon = listen.rfind(':');
    auto http = decimal_port(colon == std::string_view::npos ? listen : listen.substr(colon + 1));
    if (!http) throw Failure("Invalid HTTP port");
    auto address = tls_address();
    if (!address) return;
    auto https = socket_address_port(*address);
    if (!https) throw Failure("QUORAVIN_TLS_LISTEN must be an IP socket address");
    if (*https == 0 || *https == *http) {
        throw Failure("TLS port must be nonzero and different from HTTP port");
    }
}

}  // namespace

// The order of construction is fixed; each service adds its own step in its place:
//  1. the catalog registry
//  2. IAM
//  3. metric store, CloudWatch, CloudWatch Logs, SQS
//  4. ECR and image resolution, Lambda, EC2 with the default network, its recovery and routes, EFS
//  5. the S3 family up to S3 Files; the global endpoints
//  6. restart of the S3 Files exports
//  7. S3 Files endpoint and worker, S3 Vectors
//  8. ACM, ELBv2 and its health loop, ECS
//  9. the workload credentials relay and task credentials
// 10. SNS, SES, Secrets Manager, Parameter Store, Kinesis, DynamoDB, event source mappings
// 11. the endpoint block in its fixed order, then "elasticloadbalancing" and "alb"
// 12. Object Lambda broker, batch-jobs authorizer and worker
// 13. the workflow endpoints; 14. the monitoring scheduler
// 15. the global endpoint list; 16. the certificate loop; 17. the table
Assembly endpoints(const std::shared_ptr<const Foundation>& foundation) {
    // The registry checks the account and guards against a lost master key before any service
    // opens a catalog.
    [[maybe_unused]] auto catalogs = [&] {
        try {
            return Catalogs(foundation->account.as_str(), foundation->config.data_dir);
        } catch (const std::runtime_error& error) {
            throw Failure(error.what());
        }
    }();
    check_ports(foundation->config);
    EndpointList list;
    EndpointList global;
    list.append(global);

    Assembly assembly;
    assembly.endpoints = list.table();
    return assembly;
}

}  // namespace quoravin
