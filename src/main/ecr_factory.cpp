#include "main/ecr_factory.hpp"

#include <poll.h>

#include <thread>

#include <spdlog/spdlog.h>

#include "clients/docker/docker_cli.hpp"
#include "clients/client_error.hpp"
#include "clients/net/free_ports.hpp"
#include "clients/net/wakeup.hpp"
#include "clients/probe/probe.hpp"
#include "clients/registry/http_registry.hpp"
#include "clients/timer/timer.hpp"
#include "main/foundation.hpp"
#include "main/lambda_factory.hpp"
#include "routes/ecr/descriptor.hpp"
#include "routes/ecr/ecr_endpoint.hpp"
#include "routes/ecr/registry_front.hpp"
#include "routes/object_access.hpp"
#include "routes/server/http_server.hpp"
#include "services/iam/directory.hpp"
#include "services/ecr/ecr.hpp"
#include "services/ecr/host.hpp"
#include "services/ecr/resolution.hpp"

namespace quoravin {

namespace {

// Probes of the registry's port give up after this long.
constexpr std::chrono::seconds probe_limit{2};
// Registry clients at once on the public port; each holds a thread.
constexpr std::size_t front_connections = 256;

// The front on the registry's public port: an HTTP server of its own whose every request goes
// to the RegistryFront; the stop ends it as it ends the main server.
class FrontListener final : public ServiceListener {
  public:
    FrontListener(clients::net::TcpListener listener,
                  std::shared_ptr<const routes::server::Router> router)
        : server_(std::move(listener), std::move(router), limits()) {}

    std::optional<std::string> serve(const clients::net::Wakeup& stop) override {
        clients::net::Wakeup ended;
        std::thread watcher([&] {
            pollfd waits[2] = {{stop.fd(), POLLIN, 0}, {ended.fd(), POLLIN, 0}};
            while (::poll(waits, 2, -1) <= 0) {
            }
            server_.stop();
        });
        auto outcome = server_.serve();
        ended.signal();
        watcher.join();
        return outcome;
    }

  private:
    static routes::server::ServerLimits limits() {
        routes::server::ServerLimits out;
        out.max_connections = front_connections;
        return out;
    }
    routes::server::HttpServer server_;
};

}  // namespace

void check_registry_port(const models::config::EcrConfig& settings) {
    if (settings.registry_port == 0) throw Failure("ecr.registry_port must be 1-65535");
}

BuiltService ecr(Build& build) {
    const auto& foundation = *build.foundation;
    const auto& settings = foundation.config.ecr;
    check_registry_port(settings);
    // The container listens on a port of this start that only the server and the engine's own
    // pulls use; clients come through the front on the public port.
    std::uint16_t private_port = 0;
    try {
        private_port = clients::net::KernelPorts().free_port("127.0.0.1");
    } catch (const clients::ClientError& error) {
        throw Failure(std::string("cannot pick the ECR registry's port: ") + error.what());
    }
    auto host = std::make_shared<services::ecr::host::RegistryHost>(
        std::make_shared<clients::docker::DockerCli>(foundation.config.docker_binary),
        std::make_shared<clients::probe::TcpProbe>(probe_limit),
        std::make_shared<clients::timer::ThreadTimer>(), settings,
        container_owner(foundation.config.data_dir), private_port);
    std::shared_ptr<const clients::registry::Registry> registry;
    try {
        registry = std::make_shared<clients::registry::HttpRegistry>(
            "http://127.0.0.1:" + std::to_string(private_port));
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
    auto front = std::make_shared<routes::ecr::front::RegistryFront>(
        service,
        routes::ObjectAccess(build.shared.need<services::iam::directory::Iam>("IAM"),
                             foundation.config.iam.enforcement),
        endpoint);
    BuiltService built{std::string(routes::ecr::name), endpoint};
    built.listeners.push_back([front, port = settings.registry_port](
                                  const models::service::Serving&) -> std::unique_ptr<ServiceListener> {
        const auto address = "127.0.0.1:" + std::to_string(port);
        auto listener = [&] {
            try {
                return clients::net::TcpListener::bind(address);
            } catch (const clients::net::BindError& error) {
                throw Failure("cannot bind the ECR registry's port " + address + ": " +
                              error.what());
            }
        }();
        auto router = std::make_shared<routes::server::Router>();
        router->fallback([front](routes::server::HttpRequest& request) {
            return front->respond(request);
        });
        spdlog::info("quoravin ECR registry listening on {}", listener.local_address());
        return std::make_unique<FrontListener>(std::move(listener), std::move(router));
    });
    return built;
}

std::string engine_pulls(Build& build) {
    const auto ecr = build.shared.need<services::ecr::Ecr>("ECR");
    return "localhost:" + std::to_string(ecr->host().private_port()) + "/";
}

BuiltService api_ecr(Build& build) {
    return {std::string(routes::ecr::api_name),
            build.shared.need<routes::ecr::EcrEndpoint>("ECR")};
}

}  // namespace quoravin
