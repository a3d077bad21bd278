#include "main/serve.hpp"

#include <spdlog/spdlog.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stop_token>

#include "main/assembly.hpp"
#include "main/branches.hpp"
#include "main/heap_return.hpp"
#include "main/iam_factory.hpp"
#include "main/startup_block.hpp"
#include "main/serving_hooks.hpp"
#include "main/services.hpp"
#include "services/iam/credentials/component.hpp"
#include "main/environment.hpp"
#include "models/config/refusal.hpp"
#include "models/failure.hpp"
#include "main/foundation.hpp"
#include "main/operator_routes.hpp"
#include "models/error.hpp"
#include "routes/gateway/gateway.hpp"
#include "routes/server/http_server.hpp"
#include "routes/tls/https_listener.hpp"
#include "services/iam/directory.hpp"
#include "services/observability/observability.hpp"

namespace quoravin {

namespace {

using namespace std::chrono_literals;
using services::lifecycle::ShutdownSignal;

// How long connections still open at the stop may go on being served.
constexpr auto drain_grace = 3s;
// How long the stop waits for the last delivery pass of the audit records.
constexpr auto last_delivery_grace = 3s;
// How long a console-owned server may take to assemble its services.
constexpr auto console_assembly_deadline = 10s;

clients::net::TcpListener bind_http(const std::string& listen) {
    try {
        return clients::net::TcpListener::bind(listen);
    } catch (const clients::net::BindError& error) {
        throw Failure(models::config::bind_refusal("listen", listen, error.what()));
    }
}

std::unique_ptr<routes::tls::HttpsListener> bind_https(
    const std::string& address, std::shared_ptr<const routes::tls::CertificateResolver> resolver) {
    auto config = std::make_shared<const routes::tls::TlsServerConfig>(std::move(resolver));
    try {
        return routes::tls::HttpsListener::bind(address, std::move(config));
    } catch (const clients::net::BindError& error) {
        throw Failure(models::config::bind_refusal("QUORAVIN_TLS_LISTEN", address, error.what()));
    }
}

// The serving limits, with the deadlines and bounds that the environment sets.
routes::server::ServerLimits server_limits() {
    auto setting = [](const char* name, std::uint64_t fallback) {
        return positive_setting(read_environment(name), name, fallback);
    };
    routes::server::ServerLimits limits;
    limits.max_connections = setting("QUORAVIN_HTTP_MAX_CONNECTIONS", limits.max_connections);
    limits.head_timeout = std::chrono::milliseconds(
        setting("QUORAVIN_HTTP_HEAD_TIMEOUT_MS", limits.head_timeout.count()));
    limits.body_grace = std::chrono::milliseconds(
        setting("QUORAVIN_HTTP_BODY_GRACE_MS", limits.body_grace.count()));
    limits.min_body_rate = setting("QUORAVIN_HTTP_MIN_BODY_RATE", limits.min_body_rate);
    const auto slow = flow_floor({limits.slow_rate, limits.flow_grace, limits.flow_window},
                                 read_environment("QUORAVIN_HTTP_SLOW_RATE"),
                                 "QUORAVIN_HTTP_SLOW_RATE",
                                 read_environment("QUORAVIN_FLOW_GRACE_MS"),
                                 read_environment("QUORAVIN_FLOW_WINDOW_MS"));
    limits.slow_rate = slow.rate;
    limits.flow_grace = slow.grace;
    limits.flow_window = slow.window;
    limits.max_streams_total = setting("QUORAVIN_HTTP2_MAX_STREAMS", limits.max_streams_total);
    return limits;
}

// Every connection holds a descriptor: the soft limit (1,024 on Debian) would stop accepting
// long before the connection bound, so it goes up to the hard limit.
void raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        spdlog::warn("cannot raise the open-file limit: {}", std::strerror(errno));
    }
}

// Under glibc's allocator (a server built without jemalloc), buffers of this size and more come
// from the system and go back to it when freed. glibc starts at 128 KiB and raises the bound to
// the largest block freed so far (up to 32 MiB), so that the batches a sustained load builds and
// drops (journal and delivery batches, event chunks) soon come from the arenas, where what they
// leave free stays resident: half the heap after twenty seconds of audited calls. A fixed bound
// keeps them out.
constexpr int large_block_bytes = 256 * 1024;

void keep_large_blocks_apart() {
    if (glibc_allocator() && ::mallopt(M_MMAP_THRESHOLD, large_block_bytes) != 1) {
        spdlog::warn("cannot fix the allocator's large-block bound");
    }
}

// The address the start announces: the configured text, except that with port 0 the system
// chose the port, and only the bound address tells where the listener can be reached.
std::string announced(const std::string& configured, const std::string& bound) {
    return http_port(configured) == 0 ? bound : configured;
}

// One more delivery pass at the stop, waited for at most last_delivery_grace; the stop goes on
// whether or not it finished.
void deliver_last(const Foundation& foundation) {
    auto finished = std::make_shared<ShutdownSignal>();
    foundation.background->submit([hub = foundation.observability, finished] {
        hub->deliver_due();
        finished->request();
    });
    finished->wait_for(last_delivery_grace);
}

}  // namespace

void serve_owned(const Config& config, const services::lifecycle::ShutdownHandle& shutdown,
                 const ServeOptions& options) {
    raise_open_file_limit();
    keep_large_blocks_apart();
    for (const auto& key : config.unknown_keys) {
        spdlog::warn("the configuration's key `{}` is not one quoravin reads: ignored", key);
    }
    const auto limits = server_limits();
    auto listener = bind_http(config.listen);
    const auto assembly_start = std::chrono::steady_clock::now();
    auto built = foundation(config, shutdown, audit_classifications(options.services));
    auto assembly = std::make_shared<const Assembly>(endpoints(built, options.services));
    const models::service::Serving serving{limits.max_connections, drain_grace};
    assembly->services.start(serving);
    if (options.console &&
        std::chrono::steady_clock::now() - assembly_start > console_assembly_deadline) {
        assembly->services.stop(models::service::Stopping::drained, serving);
        throw Failure("TUI server startup deadline exceeded");
    }
    // Asked to stop while building: nothing was served, nothing to drain.
    if (shutdown->requested()) {
        if (auto failure = built->loads->failure()) throw Failure(*failure);
        return;
    }
    // Not on the foundation's runner, which would install the hub as the loop's observer and so
    // keep it alive for the loop's whole life: the loop holds the hub only weakly.
    services::background::RuntimeBackground delivery_runner;
    services::observability::Observability::start(built->observability, delivery_runner,
                                                  built->pace);
    const HeapReturn heap_return;

    const auto iam = assembly->shared.find<services::iam::directory::Iam>();
    routes::gateway::GatewayRoute gateway(assembly->services, built->regions, built->ids);
    gateway.with_body_memory(
        positive_setting(read_environment("QUORAVIN_BODY_MEMORY_LIMIT"),
                         "QUORAVIN_BODY_MEMORY_LIMIT", routes::gateway::default_body_memory),
        flow_floor(routes::gateway::default_body_floor,
                   read_environment("QUORAVIN_BODY_MEMORY_MIN_RATE"),
                   "QUORAVIN_BODY_MEMORY_MIN_RATE", read_environment("QUORAVIN_FLOW_GRACE_MS"),
                   read_environment("QUORAVIN_FLOW_WINDOW_MS")));
    gateway.with_observability(built->observability);
    gateway.with_iam(iam, config.iam.enforcement);
    attach_operator_routes(gateway, *built, *assembly);
    auto router =
        std::make_shared<const routes::server::Router>(routes::gateway::GatewayRoute::router(
            std::make_shared<const routes::gateway::GatewayRoute>(std::move(gateway))));

    // The assembly has already refused an address that is not an IP socket address.
    std::unique_ptr<routes::tls::HttpsListener> https_listener;
    if (auto address = tls_address(read_environment("QUORAVIN_TLS_LISTEN"))) {
        https_listener = bind_https(*address, options.certificates
                                                  ? options.certificates
                                                  : assembly->hooks.certificates());
        spdlog::info("quoravin HTTPS listening on {}", https_listener->local_address());
    }
    // The services' own listeners (DNS, SMTP), each announcing where it is bound. The outcome
    // outlives their branches.
    Outcome outcome;
    OpenedListeners listeners(assembly->hooks.listeners(), serving);

    const auto address = announced(config.listen, listener.local_address());
    spdlog::info("quoravin listening on {}", address);
    {
        StartupFacts facts;
        facts.endpoint = "http://" + address;
        facts.data_dir = std::filesystem::absolute(config.data_dir).string();
        facts.enforcement = std::string(models::config::to_string(config.iam.enforcement));
        if (auto root = root_credentials_from_environment()) {
            facts.root_access_key_id = root->access_key_id;
        }
        facts.engines = {
            {"Docker", config.docker_binary, executable_found(config.docker_binary),
             "functions, tasks, databases and registries cannot run"},
            {"LXD", config.lxc_binary, executable_found(config.lxc_binary),
             "EC2 instances cannot run"}};
        if (https_listener) facts.listeners.push_back("HTTPS on " + https_listener->local_address());
        for (auto& text : listeners.announcements()) facts.listeners.push_back(std::move(text));
        for (const auto& line : startup_block(facts)) spdlog::info("{}", line);
    }
    // Without explicit credentials the web UI signs with the IAM directory's console key.
    std::unique_ptr<clients::child_process::ChildProcess> velmaris;
    if (options.web) {
        auto web = *options.web;
        const ui::CredentialIssuer issuer = [iam](auto mode) {
            auto [key_id, secret] = iam->credentials().ui_credentials(mode);
            return ui::AccessKeyPair{std::move(key_id), std::move(secret)};
        };
        velmaris = std::move(web).start(issuer, config.iam.enforcement);
    }

    routes::server::HttpServer server(std::move(listener), router, limits);
    std::unique_ptr<routes::server::HttpServer> https;
    if (https_listener) {
        https =
            std::make_unique<routes::server::HttpServer>(std::move(https_listener), router, limits);
    }

    auto http_failure = [](std::optional<std::string> failure) -> std::optional<std::string> {
        if (failure) return "HTTP server failed: " + *failure;
        return std::nullopt;
    };
    Branch http_branch(outcome, shutdown, "the HTTP server",
                       [&] { return http_failure(server.serve()); });
    std::optional<Branch> https_branch;
    if (https)
        https_branch.emplace(outcome, shutdown, "the HTTPS server",
                             [&] { return http_failure(https->serve()); });
    listeners.serve(outcome, shutdown);
    std::optional<Branch> velmaris_branch;
    if (velmaris) {
        auto watch = [&]() -> std::optional<std::string> {
            while (!shutdown->requested())
                if (auto exited = ui::wait(*velmaris, 100ms)) return exited;
            return std::nullopt;
        };
        velmaris_branch.emplace(outcome, shutdown, "the web interface", watch);
    }
    // The console signs with the IAM directory's console key unless the environment gave one;
    // its end, whatever the outcome, ends the serving.
    std::stop_source console_stop;
    std::optional<Branch> console_branch;
    if (options.console) {
        console_branch.emplace(
            outcome, shutdown, "the console",
            [&config, &console_stop, iam,
             settings = *options.console]() mutable -> std::optional<std::string> {
                try {
                    settings.bootstrap(
                        [iam](auto mode) { return iam->credentials().ui_credentials(mode); },
                        config.iam.enforcement);
                    std::move(settings).run(config, true, console_stop.get_token());
                } catch (const std::exception& error) {
                    return std::string(error.what());
                }
                return std::nullopt;
            });
    }
    shutdown->wait();
    if (console_branch) {
        console_stop.request_stop();
        console_branch->join();
    }
    // What holds connections open (long polls) ends now instead of holding the drain.
    assembly->services.stop(models::service::Stopping::requested, serving);

    // HTTPS and the services' listeners go at once (SMTP sessions already running go on); plain
    // HTTP gets its drain.
    if (https) {
        https->stop();
        https->abandon();
        https_branch->join();
    }
    listeners.close();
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
    // No call is served any more: the services stop in the reverse order of their start.
    assembly->services.stop(models::service::Stopping::drained, serving);
    deliver_last(*built);
    if (auto failure = outcome.failure()) throw Failure(*failure);
    // A service whose stored state failed to load stopped the server.
    if (auto failure = built->loads->failure()) throw Failure(*failure);
}

}  // namespace quoravin
