// Serves the S3-family signing names "s3tables", "s3vectors", "s3files" and "s3-outposts" through
// the S3-family codec, so that end-to-end tests see real SDK calls decoded and answered. Each
// call is decoded, names one permission target, and is answered with the reply encoding of an
// output derived from the decoded input: CreateTableBucket gives the ARN of the named bucket;
// GetTableBucketPolicy, and every operation with a paging token in its output, carry
// {"operation": …, "input": …} as JSON text in that member. Reads QUORAVIN_CONFIG like the
// server, prints "quoravin listening on ", and serves until killed. Not part of the server.
//
//     family_echo encode FAMILY OPERATION OUTPUT_JSON
// prints the reply that the encoding gives for OUTPUT_JSON, as {"status", "headers", "body"}.
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "main/config_step.hpp"
#include "routes/s3family/codec.hpp"
#include "routes/s3family/models.hpp"
#include "routes/s3family/success.hpp"
#include "test_support/gateway_driver.hpp"

namespace {

using namespace quoravin;
namespace family = routes::s3family;

class FamilyEcho final : public models::endpoint::Endpoint {
  public:
    explicit FamilyEcho(std::string account) : account_(std::move(account)) {}

    std::optional<std::vector<models::endpoint::PermissionTarget>> permission_targets(
        const AwsRequest& request) const override {
        try {
            auto decoded = family::decode(request);
            return std::vector<models::endpoint::PermissionTarget>{
                {std::string(decoded.family) + ":" + std::string(decoded.operation), "*"}};
        } catch (const AwsError&) {
            return std::nullopt;  // `respond` answers with the decoding's error
        }
    }

    AwsResponse respond(AwsRequest request) const override {
        return models::endpoint::guarded_answer(
            "family echo",
            [&] {
                auto decoded = family::decode(request);
                return family::success(request, decoded, output(request, decoded));
            },
            [&](const AwsError& error) { return family::error_reply(error, request); });
    }

  private:
    nlohmann::json output(const AwsRequest& request, const family::Decoded& decoded) const {
        auto echo =
            nlohmann::json{{"operation", decoded.operation}, {"input", decoded.input}}.dump();
        if (decoded.operation == "CreateTableBucket") {
            return {{"arn", "arn:aws:s3tables:" + request.region.name() + ":" + account_ +
                                ":bucket/" + decoded.input.value("name", "")}};
        }
        if (decoded.operation == "GetTableBucketPolicy") return {{"resourcePolicy", echo}};
        nlohmann::json out = nlohmann::json::object();
        const auto& model = family::models::model(decoded.family);
        const auto& operation = model["operations"][std::string(decoded.operation)];
        if (!operation.contains("output")) return out;
        const auto& shape = model["shapes"][operation["output"]["shape"].get<std::string>()];
        for (auto token : {"continuationToken", "nextToken", "NextToken"}) {
            if (shape["members"].contains(token)) out[token] = echo;
        }
        return out;
    }

    std::string account_;
};

int encode(char** argv) {
    AwsRequest request;
    request.method = "GET";
    request.request_id = "family-echo";
    auto reply = family::success(request, family::Decoded{{}, argv[1], argv[2]},
                                 nlohmann::json::parse(argv[3]));
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : reply.headers) headers[name] = value;
    headers["content-type"] = reply.content_type;
    std::cout << nlohmann::json{{"status", reply.status},
                                {"headers", headers},
                                {"body", reply.body.str()}}
              << std::endl;
    return 0;
}

}  // namespace

int family_echo_main(int argc, char** argv) {
    try {
        family::models::warm_up();
        if (argc == 5 && std::string_view(argv[1]) == "encode") return encode(argv + 1);
        auto config = load_config();
        auto echo = std::make_shared<FamilyEcho>(config.account_id);
        routes::gateway::EndpointTable endpoints = {
            {"s3tables", echo}, {"s3vectors", echo}, {"s3files", echo}, {"s3-outposts", echo}};
        test_support::serve_gateway(config, std::move(endpoints));
    } catch (const std::exception& error) {
        std::cerr << "family_echo: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
