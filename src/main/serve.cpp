#include "main/serve.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "main/assembly.hpp"
#include "main/environment.hpp"
#include "main/failure.hpp"
#include "main/foundation.hpp"
#include "models/error.hpp"
#include "models/utf8.hpp"
#include "routes/gateway/gateway.hpp"
#include "routes/server/http_server.hpp"
#include "routes/tls/https_listener.hpp"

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

std::unique_ptr<routes::tls::HttpsListener> bind_https(
    const std::string& address, std::shared_ptr<const routes::tls::CertificateResolver> resolver) {
    if (resolver == nullptr) {
        // Certificates come from the services that attach them to host names; until those
        // exist, no name has one and every handshake fails.
        resolver = std::make_shared<routes::tls::Certificates>(nullptr, nullptr, nullptr);
    }
    auto config = std::make_shared<const routes::tls::TlsServerConfig>(std::move(resolver));
    try {
        return routes::tls::HttpsListener::bind(address, std::move(config));
    } catch (const routes::server::BindError& error) {
        throw Failure(std::string("Cannot bind TLS listener: ") + error.what());
    }
}

// The end of the wait: the first activity to end gives the outcome; the shutdown signal alone
// gives success.
class Outcome {
  public:
    void finish(std::optional<std::string> failure) {
        std::lock_guard lock(mutex_);
        if (!first_) first_ = std::move(failure);
    }
    std::optional<std::string> failure() const {
        std::lock_guard lock(mutex_);
        return first_ ? *first_ : std::nullopt;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<std::optional<std::string>> first_;
};

// An activity of the wait, on a thread of its own: its end ends the wait.
class Branch {
  public:
    template <class Activity>
    Branch(Outcome& outcome, const services::lifecycle::ShutdownHandle& shutdown,
           Activity activity) {
        thread_ = std::thread([&outcome, shutdown, activity = std::move(activity), this]() mutable {
            outcome.finish(activity());
            ended_.request();
            shutdown->request();
        });
    }
    Branch(const Branch&) = delete;
    Branch& operator=(const Branch&) = delete;
    ~Branch() {
        if (thread_.joinable()) thread_.join();
    }

    bool wait_for(std::chrono::steady_clock::duration timeout) const {
        return ended_.wait_for(timeout);
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

  private:
    ShutdownSignal ended_;
    std::thread thread_;
};

}  // namespace

void serve_owned(const Config& config, const services::lifecycle::ShutdownHandle& shutdown,
                 const ServeOptions& options) {
    auto listener = bind_http(config.listen);
    auto built = foundation(config, shutdown);
    auto assembly = std::make_shared<const Assembly>(endpoints(built));
    // Asked to stop while building: nothing was served, nothing to drain.
    if (shutdown->requested()) return;

    routes::gateway::GatewayRoute gateway(assembly->endpoints, built->regions, built->ids);
    gateway.with_routes(assembly->admin_routes);
    auto router =
        std::make_shared<const routes::server::Router>(routes::gateway::GatewayRoute::router(
            std::make_shared<const routes::gateway::GatewayRoute>(std::move(gateway))));

    // The assembly has already refused an address that is not an IP socket address.
    std::unique_ptr<routes::tls::HttpsListener> https_listener;
    if (auto address = tls_address(read_environment("QUORAVIN_TLS_LISTEN"))) {
        https_listener = bind_https(*address, options.certificates);
    }

    spdlog::info("quoravin listening on {}", config.listen);
    [[maybe_unused]] auto smtp_region = mail_region(*built);
    // No IAM directory issues UI credentials yet: the web UI needs explicit ones.
    std::unique_ptr<clients::child_process::ChildProcess> velmaris;
    if (options.web) {
        auto web = *options.web;
        velmaris = std::move(web).start(ui::CredentialIssuer(), config.iam.enforcement);
    }

    routes::server::HttpServer server(std::move(listener), router);
    std::unique_ptr<routes::server::HttpServer> https;
    if (https_listener) {
        https = std::make_unique<routes::server::HttpServer>(std::move(https_listener), router);
    }

    Outcome outcome;
    auto http_failure = [](std::optional<std::string> failure) -> std::optional<std::string> {
        if (failure) return "HTTP server failed: " + *failure;
        return std::nullopt;
    };
    Branch http_branch(outcome, shutdown, [&] { return http_failure(server.serve()); });
    std::optional<Branch> https_branch;
    if (https)
        https_branch.emplace(outcome, shutdown, [&] { return http_failure(https->serve()); });
    std::optional<Branch> velmaris_branch;
    if (velmaris) {
        velmaris_branch.emplace(outcome, shutdown, [&]() -> std::optional<std::string> {
            while (!shutdown->requested())
                if (auto exited = ui::wait(*velmaris, 100ms)) return exited;
            return std::nullopt;
        });
    }
    shutdown->wait();

    // HTTPS goes at once, with its handshakes; plain HTTP gets its drain.
    if (https) {
        https->stop();
        https->abandon();
        https_branch->join();
    }
    server.stop();
    if (!http_branch.wait_for(drain_grace)) {
        spdlog::warn("connections still open after {} s are cut",
                     std::chrono::duration_cast<std::chrono::seconds>(drain_grace).count());
        server.abandon();
    }
    http_branch.join();
    if (velmaris) {
        velmaris_branch->join();
        ui::stop(*velmaris);
    }
    if (auto failure = outcome.failure()) throw Failure(*failure);
}

}  // namespace quoravin
