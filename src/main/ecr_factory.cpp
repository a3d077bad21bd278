#include "main/ecr_factory.hpp"

#include "clients/docker/docker_cli.hpp"
#include "clients/client_error.hpp"
#include "clients/probe/probe.hpp"
#include "clients/registry/http_registry.hpp"
#include "clients/timer/timer.hpp"
#include "main/foundation.hpp"
#include "routes/ecr/descriptor.hpp"
#include "routes/ecr/ecr_endpoint.hpp"
#include "services/ecr/ecr.hpp"
#include "services/ecr/host.hpp"
#include "services/ecr/resolution.hpp"

namespace quoravin {

namespace {

// Probes of the registry's port give up after this long.
constexpr std::chrono::seconds probe_limit{2};

}  // namespace

void check_registry_port(const models::config::EcrConfig& settings) {
    if (settings.registry_port == 0) throw Failure("ecr.registry_port must be 1-65535");
}

BuiltService ecr(Build& build) {
    const auto& foundation = *build.foundation;
    const auto& settings = foundation.config.ecr;
    check_registry_port(settings);
    auto host = std::make_shared<services::ecr::host::RegistryHost>(
        std::make_shared<clients::docker::DockerCli>(foundation.config.docker_binary),
        std::make_shared<clients::probe::TcpProbe>(probe_limit),
        std::make_shared<clients::timer::ThreadTimer>(), settings);
    std::shared_ptr<const clients::registry::Registry> registry;
    try {
        registry = std::make_shared<clients::registry::HttpRegistry>(
            "http://127.0.0.1:" + std::to_string(settings.registry_port));
    } catch (const clients::ClientError& error) {
        throw Failure(error.what());
    }
    // Its repositories live in memory only, so there is nothing to load.
    auto service = std::make_shared<services::ecr::Ecr>(std::string(foundation.account.as_str()),
                                                        std::move(host), std::move(registry),
                                                        foundation.ids, foundation.clock);
    build.shared.keep(service);
    build.shared.keep(std::make_shared<services::ecr::resolution::EcrImages>(service));
    auto endpoint = std::make_shared<routes::ecr::EcrEndpoint>(service);
    build.shared.keep(endpoint);
    return {std::string(routes::ecr::name), endpoint};
}

BuiltService api_ecr(Build& build) {
    return {std::string(routes::ecr::api_name),
            build.shared.need<routes::ecr::EcrEndpoint>("ECR")};
}

}  // namespace quoravin
