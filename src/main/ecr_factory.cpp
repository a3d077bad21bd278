#include "main/ecr_factory.hpp"

#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "clients/client_error.hpp"
#include "clients/docker/docker_cli.hpp"
#include "clients/net/wakeup.hpp"
#include "clients/probe/probe.hpp"
#include "clients/registry/http_registry.hpp"
#include "clients/timer/timer.hpp"
#include "main/engine_client.hpp"
#include "main/foundation.hpp"
#include "main/container_owner.hpp"
#include "models/config/refusal.hpp"
#include "models/ecr/engine_login.hpp"
#include "models/ecr/names.hpp"
#include "routes/ecr/descriptor.hpp"
#include "routes/ecr/ecr_endpoint.hpp"
#include "routes/ecr/registry_front.hpp"
#include "routes/object_access.hpp"
#include "routes/server/http_server.hpp"
#include "services/ecr/ecr.hpp"
#include "services/ecr/host.hpp"
#include "services/ecr/logins.hpp"
#include "services/ecr/resolution.hpp"
#include "services/iam/directory.hpp"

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
        : address_(listener.local_address()),
          server_(std::move(listener), std::move(router), limits()) {}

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
    std::string announcement() const override { return "ECR registry on " + address_; }

  private:
    static routes::server::ServerLimits limits() {
        routes::server::ServerLimits out;
        out.max_connections = front_connections;
        return out;
    }
    std::string address_;
    routes::server::HttpServer server_;
};

// `data_dir`/ecr/`name`, made if needed, it and ecr/ of mode 0700: only the server's user enters.
std::filesystem::path private_directory(const std::filesystem::path& data_dir,
                                        std::string_view name) {
    const auto ecr = std::filesystem::absolute(data_dir) / "ecr";
    const auto directory = ecr / name;
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    for (const auto& each : {ecr, directory}) {
        if (error) break;
        std::filesystem::permissions(each, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
    }
    if (error) {
        throw Failure("cannot make " + directory.string() + ": " + error.message());
    }
    return directory;
}

}  // namespace

void check_registry_port(const models::config::EcrConfig& settings) {
    if (settings.registry_port == 0) throw Failure("ecr.registry_port must be 1-65535");
}

BuiltService ecr(Build& build) {
    const auto& foundation = *build.foundation;
    const auto& settings = foundation.config.ecr;
    check_registry_port(settings);
    // The container listens on a socket in a directory only the server may enter; clients come
    // through the front on the public port.
    const auto directory = private_directory(foundation.config.data_dir, "registry");
    auto host = std::make_shared<services::ecr::host::RegistryHost>(
        std::make_shared<clients::docker::DockerCli>(foundation.config.docker_binary),
        std::make_shared<clients::probe::TcpProbe>(probe_limit),
        std::make_shared<clients::timer::ThreadTimer>(), settings,
        container_owner(foundation.config.data_dir), directory.string(),
        std::to_string(::getuid()) + ":" + std::to_string(::getgid()));
    if (host->socket_path().size() >= sizeof(sockaddr_un{}.sun_path)) {
        throw Failure("the ECR registry's socket path is too long for a unix socket: " +
                      host->socket_path());
    }
    std::shared_ptr<const clients::registry::Registry> registry;
    try {
        registry = std::make_shared<clients::registry::HttpRegistry>("http://localhost",
                                                                     host->socket_path());
    } catch (const clients::ClientError& error) {
        throw Failure(error.what());
    }
    // Its repositories live in memory only, so there is nothing to load; the registry container
    // this start ran goes with the stop, its volume stays.
    auto stop = [host](models::service::Stopping stage, const models::service::Serving&) {
        if (stage == models::service::Stopping::drained) host->stop();
    };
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
    BuiltService built{std::string(routes::ecr::name), endpoint, {}, std::move(stop)};
    built.listeners.push_back([front, port = settings.registry_port](
                                  const models::service::Serving&) -> std::unique_ptr<ServiceListener> {
        const auto address = "127.0.0.1:" + std::to_string(port);
        auto listener = [&] {
            try {
                return clients::net::TcpListener::bind(address);
            } catch (const clients::net::BindError& error) {
                throw Failure(
                    models::config::bind_refusal("ecr.registry_port", address, error.what()));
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

clients::docker::PullLogin engine_pulls(Build& build) {
    namespace login = models::ecr::engine_login;
    const auto ecr = build.shared.need<services::ecr::Ecr>("ECR");
    const auto& config = build.foundation->config;
    // The docker client's configuration for these pulls: the helper answers for the registry's
    // public port under both names of its host, and the file holds no secret.
    const auto directory = private_directory(config.data_dir, "engine");
    const auto registry = std::to_string(config.ecr.registry_port);
    const auto helper = std::string(login::helper_name);
    const nlohmann::json settings{
        {"credHelpers",
         {{std::string(models::ecr::loopback_host) + ":" + registry, helper},
          {"127.0.0.1:" + registry, helper}}}};
    write_client_configuration(directory, settings);
    // The helper lies beside the server's program; the client finds it on its PATH.
    if (!credential_helper_beside()) {
        spdlog::warn("{} is not beside the server's program: the engine cannot pull ECR images",
                     login::helper_program);
    }
    const auto search = credential_helper_path();
    return [ecr, docker_config = directory.string(), search] {
        // A pull lasts at most the docker client's time limit; the password ends with it.
        auto password = ecr->logins().engine_pull_password(clients::Shell::default_time_limit);
        clients::docker::PullCredentials credentials;
        credentials.environment = {"DOCKER_CONFIG=" + docker_config, "PATH=" + search,
                                   std::string(login::password_variable) + "=" + password};
        credentials.end = [ecr, password] { ecr->logins().end_engine_pull(password); };
        return credentials;
    };
}

BuiltService api_ecr(Build& build) {
    return {std::string(routes::ecr::api_name),
            build.shared.need<routes::ecr::EcrEndpoint>("ECR")};
}

}  // namespace quoravin
