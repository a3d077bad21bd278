// Serves the gateway with test-only endpoints that answer with the request they received, so
// that end-to-end tests see what the gateway builds and forwards. Reads the configuration that
// QUORAVIN_CONFIG names for its listen address and regions, prints "quoravin listening on " like
// the server, and serves until it is killed. Nothing here is part of the shipped server.
//
// Signed calls are verified like the server does: with the account-root key pair of the
// environment (QUORAVIN_IAM_ROOT_ACCESS_KEY_ID, QUORAVIN_IAM_ROOT_SECRET_ACCESS_KEY) and the
// configured enforcement mode, over an IAM directory that holds no stored state.
//
// Endpoints: "echo" (any signed call), "alb" claiming the hosts lb.localhost and shared.localhost,
// and "s3" claiming shared.localhost. A query parameter "note" is copied into the reply header
// "x-echo-note" as it stands, so that tests can make an endpoint send a header HTTP cannot carry.
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "main/config_step.hpp"
#include "main/iam_factory.hpp"
#include "routes/gateway/gateway.hpp"
#include "routes/server/http_server.hpp"
#include "services/iam/directory.hpp"
#include "test_support/echo.hpp"

namespace {

using namespace quoravin;

class Echo final : public models::endpoint::Endpoint {
  public:
    explicit Echo(std::set<std::string, std::less<>> hosts = {}) : hosts_(std::move(hosts)) {}
    bool handles_host(std::string_view host) const override { return hosts_.count(host) > 0; }
    AwsResponse respond(AwsRequest request) const override {
        AwsResponse reply(200, "application/json", test_support::echo_of(request));
        if (auto note = request.query_value("note")) reply.with_header("x-echo-note", *note);
        return reply;
    }

  private:
    std::set<std::string, std::less<>> hosts_;
};

}  // namespace

int gateway_echo_main(int, char**) {
    try {
        auto config = load_config();
        routes::gateway::EndpointTable endpoints = {
            {"echo", std::make_shared<Echo>()},
            {"alb", std::make_shared<Echo>(
                        std::set<std::string, std::less<>>{"lb.localhost", "shared.localhost"})},
            {"s3", std::make_shared<Echo>(std::set<std::string, std::less<>>{"shared.localhost"})},
        };
        auto ids = std::make_shared<services::ids::RandomIds>();
        auto iam = std::make_shared<services::iam::directory::Iam>(
            config.account_id, ids, std::make_shared<services::clock::SystemClock>());
        if (auto root = root_credentials_from_environment()) iam->with_root_credentials(*root);
        routes::gateway::GatewayRoute gateway(std::move(endpoints),
                                              models::region::RegionCatalog(config.regions), ids);
        gateway.with_iam(iam, config.iam.enforcement);
        auto route = std::make_shared<const routes::gateway::GatewayRoute>(std::move(gateway));
        auto router = std::make_shared<const routes::server::Router>(
            routes::gateway::GatewayRoute::router(route));
        routes::server::HttpServer server(clients::net::TcpListener::bind(config.listen), router);
        std::cout << "quoravin listening on " << server.local_address() << std::endl;
        auto failure = server.serve();
        if (failure) throw std::runtime_error(*failure);
    } catch (const std::exception& error) {
        std::cerr << "gateway_echo: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
