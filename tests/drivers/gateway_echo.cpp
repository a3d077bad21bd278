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
#include "test_support/echo.hpp"
#include "test_support/gateway_driver.hpp"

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
        test_support::serve_gateway(config, std::move(endpoints));
    } catch (const std::exception& error) {
        std::cerr << "gateway_echo: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
