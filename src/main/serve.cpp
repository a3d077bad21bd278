#include "main/serve.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "models/utf8.hpp"
#include "main/assembly.hpp"
#include "main/failure.hpp"
#include "main/foundation.hpp"
#include "models/error.hpp"
#include "routes/gateway/gateway.hpp"
#include "routes/server/http_server.hpp"

namespace quoravin {

namespace {

using namespace std::chrono_literals;
using services::lifecycle::ShutdownSignal;

// How long connections still open at the stop may go on being served.
constexpr auto drain_grace = 3s;

// The region every SMTP session delivers into: QUORAVIN_SMTP_REGION, else the first configured
// region. Resolved whether or not SMTP is on, so that a wrong setting stops the start.
models::region::Region mail_region(const Foundation& foundation) {
    const auto& regions = foundation.regions.regions();
    if (regions.empty()) throw Failure("At least one region must be configured");
    const char* named = std::getenv("QUORAVIN_SMTP_REGION");
    std::string name = named != nullptr && models::utf8::valid(named) ? std::string(named)
                                                                      : regions.front().name();
    try {
        return foundation.regions.resolve(name);
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
}

routes::server::TcpListener bind_http(const std::string& listen) {
    try {
        return routes::server::TcpListener::bind(listen);
    } catch (const routes::server::BindError& error) {
        throw Failure("cannot bind " + listen + ": " + error.what());
    }
}

}  // namespace

void serve_owned(const Config& config, const services::lifecycle::ShutdownHandle& shutdown) {
    auto listener = bind_http(config.listen);
    auto built = foundation(config, shutdown);
    auto assembly = std::make_shared<const Assembly>(endpoints(built));
    // Asked to stop while building: nothing was served, nothing to drain.
    if (shutdown->requested()) return;

    routes::gateway::GatewayRoute gateway(assembly->endpoints, built->regions, built->ids);
    gateway.with_routes(assembly->admin_routes);
    gateway.with_observability(built->observability);
    auto router =
        std::make_shared<const routes::server::Router>(routes::gateway::GatewayRoute::router(
            std::make_shared<const routes::gateway::GatewayRoute>(std::move(gateway))));
    routes::server::HttpServer server(std::move(listener), router);
    spdlog::info("quoravin listening on {}", config.listen);
    [[maybe_unused]] auto smtp_region = mail_region(*built);

    // The server runs on a thread of its own; its end, whatever the cause, ends the wait too.
    ShutdownSignal server_ended;
    std::optional<std::string> server_failure;
    std::thread serving([&] {
        server_failure = server.serve();
        server_ended.request();
        shutdown->request();
    });
    shutdown->wait();

    server.stop();
    if (!server_ended.wait_for(drain_grace)) {
        spdlog::warn("connections still open after {} s are cut",
                     std::chrono::duration_cast<std::chrono::seconds>(drain_grace).count());
        server.abandon();
    }
    serving.join();
    if (server_failure) throw Failure("HTTP server failed: " + *server_failure);
}

}  // namespace quoravin
