// `ApiGateway::invoke_route` of a MOCK GET method, anonymous and in the path form, as the data
// plane answers it (the API found through its identifier, the stage, the deployed tree matched,
// the method copied and its integration response mapped): with 10 and with 300 resources in the
// deployed tree, and with 1 and with 1,000 REST APIs stored. The cases are measured in turns
// within one run, so that a loaded machine weighs on each alike. Prints the cost of each and
// the ratios: each larger case must stay within 1.5 times the smaller. Also
// `ApiGateway::handles_host`, asked of every unsigned request, with 1 and with 1,000 custom
// domain names while another thread keeps creating and deleting one more.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "per_call.hpp"
#include "routes/apigateway/requests.hpp"
#include "services/apigateway/api_gateway.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"

namespace {

using namespace quoravin;
using services::apigateway::ApiGateway;
using Json = nlohmann::json;

constexpr int turns = 5;
constexpr int rounds = 20'000;

AwsRequest signed_in(std::string region) {
    AwsRequest request;
    request.region = models::region::Region(std::move(region));
    request.service = ServiceName("apigateway");
    request.request_id = "bench";
    return request;
}

// `apis` REST APIs in two regions; the last made has `resources` resources /rN (N from 0),
// each with a MOCK GET open to anyone, deployed to the stage "beta".
struct Stored {
    Stored(int apis, int resources)
        : service(std::make_shared<services::ids::SequentialIds>(),
                  std::make_shared<services::clock::SystemClock>()) {
        const auto control = [&](const AwsRequest& request, std::string_view method,
                                 std::vector<std::string> segments, const Json& body) {
            return service.control(
                routes::apigateway::control_of(request.region, method, segments, body, {}));
        };
        for (int n = 0; n < apis; ++n) {
            const auto request = signed_in(n % 2 == 0 ? "us-east-1" : "eu-west-1");
            const auto api = control(request, "POST", {"restapis"}, {{"name", "bench"}});
            id = api["id"];
            region = request.region.name();
            root = api["rootResourceId"];
        }
        const auto request = signed_in(region);
        for (int n = 0; n < resources; ++n) {
            const auto made = control(request, "POST", {"restapis", id, "resources", root},
                                      {{"pathPart", fmt::format("r{}", n)}});
            const std::string resource = made["id"];
            const std::vector<std::string> method = {"restapis", id,        "resources",
                                                     resource,   "methods", "GET"};
            control(request, "PUT", method, {{"authorizationType", "NONE"}});
            auto responses = method;
            responses.insert(responses.end(), {"responses", "200"});
            control(request, "PUT", responses, Json::object());
            auto integration = method;
            integration.push_back("integration");
            control(request, "PUT", integration, {{"type", "MOCK"}});
            integration.insert(integration.end(), {"responses", "200"});
            control(request, "PUT", integration, {{"statusCode", "200"}});
        }
        control(request, "POST", {"restapis", id, "deployments"}, {{"stageName", "beta"}});
        path = fmt::format("/r{}", resources / 2);
    }

    double invoke(int count) {
        const models::region::Region other("ap-south-1");
        return bench::per_call_ns(count, [&](int) {
            const auto reply = service.invoke_route(other, id, "beta", path, "GET", true, false);
            if (reply.status != 200) std::abort();
        });
    }

    ApiGateway service;
    std::string id;
    std::string region;
    std::string root;
    std::string path;
};

// `count` custom domain names "dN.bench.test" in two regions; the host asked is the last one's.
struct Domains {
    explicit Domains(int count)
        : service(std::make_shared<services::ids::SequentialIds>(),
                  std::make_shared<services::clock::SystemClock>()) {
        for (int n = 0; n < count; ++n) {
            create(signed_in(n % 2 == 0 ? "us-east-1" : "eu-west-1"), fmt::format("d{}", n));
        }
        host = fmt::format("D{}.bench.test:443", count - 1);
    }

    void create(const AwsRequest& request, const std::string& label) {
        service.control(routes::apigateway::control_of(
            request.region, "POST", {"domainnames"},
            {{"domainName", label + ".bench.test"},
             {"regionalCertificateArn", "arn:aws:acm:us-east-1:000000000000:certificate/b"},
             {"endpointConfiguration", {{"types", {"REGIONAL"}}}}},
            {}));
    }

    // Asked while another domain is created and deleted over and over.
    double handles(int count) {
        std::atomic<bool> done = false;
        std::thread churn([&] {
            const auto request = signed_in("us-east-1");
            while (!done.load()) {
                create(request, "churn");
                service.control(routes::apigateway::control_of(request.region, "DELETE",
                                                               {"domainnames", "churn.bench.test"},
                                                               Json::object(), {}));
            }
        });
        const auto spent = bench::per_call_ns(count, [&](int) {
            if (!service.handles_host(host)) std::abort();
        });
        done = true;
        churn.join();
        return spent;
    }

    ApiGateway service;
    std::string host;
};

struct Pair {
    const char* what;
    double small = 0;
    double large = 0;
};

}  // namespace

int main() {
    Stored few_resources(1, 10);
    // With its root, the most resources one REST API takes.
    Stored many_resources(1, ApiGateway::max_resources_per_api - 1);
    Stored few_apis(1, 10);
    Stored many_apis(1'000, 10);
    Domains one_domain(1);
    Domains many_domains(1'000);
    std::vector<Pair> pairs = {{"invoke_route, 10 vs 300 resources"},
                               {"invoke_route, 1 vs 1,000 APIs"},
                               {"handles_host, 1 vs 1,000 domains"}};
    for (int turn = 0; turn < turns; ++turn) {
        pairs[0].small += few_resources.invoke(rounds);
        pairs[0].large += many_resources.invoke(rounds);
        pairs[1].small += few_apis.invoke(rounds);
        pairs[1].large += many_apis.invoke(rounds);
        pairs[2].small += one_domain.handles(rounds);
        pairs[2].large += many_domains.handles(rounds);
    }
    bool within = true;
    for (const auto& pair : pairs) {
        const double ratio = pair.large / pair.small;
        std::printf("%-46s %10.0f ns %10.0f ns  x%.2f\n", pair.what, pair.small / turns,
                    pair.large / turns, ratio);
        within = within && ratio <= 1.5;
    }
    return within ? 0 : 1;
}
