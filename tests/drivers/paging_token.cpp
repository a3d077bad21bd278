// Serves one catalog listing page outside the server, for checking the token format from
// another language: paging_token REGION OPERATION BODY COUNT MAXIMUM. The listing holds COUNT
// items {"Id": i}. Prints {"scope": ..., "page": ...} or {"error": {"code", "message"}}.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "models/error.hpp"
#include "routes/protocol/catalog_json.hpp"

namespace catalog_json = quoravin::routes::protocol::catalog_json;

int paging_token_main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: paging_token REGION OPERATION BODY COUNT MAXIMUM\n";
        return 2;
    }
    quoravin::AwsRequest request;
    request.region = quoravin::Region(argv[1]);
    request.method = "POST";
    request.path = "/";
    request.headers["x-amz-target"] = std::string("secretsmanager.") + argv[2];
    request.body = std::string(argv[3]);
    const auto count = std::strtoull(argv[4], nullptr, 10);
    const auto maximum = std::strtoull(argv[5], nullptr, 10);

    std::vector<nlohmann::json> listing;
    for (unsigned long long i = 0; i < count; ++i) listing.push_back({{"Id", i}});
    nlohmann::json out;
    try {
        const catalog_json::JsonInput input = catalog_json::json_request(request, "secretsmanager");
        const std::string scope = catalog_json::page_scope(
            request, request.target_action().value_or(""), request.body.view());
        out["scope"] = scope;
        out["page"] = catalog_json::page(std::move(listing), input, "SecretList", maximum, scope);
    } catch (const quoravin::AwsError& error) {
        out["error"] = {{"code", error.code}, {"message", error.message}};
    }
    std::cout << out.dump() << "\n";
    return 0;
}
