// Sends one call of the console's AWS client as a description file says and prints the reply,
// so that end-to-end tests can drive the client against a real server and check its signatures
// against an SDK's signer.
//
//   aws_http_call DESCRIPTION.json [--at <RFC 3339 time>]
//
// The description: {"endpoint", "region", "access_key_id", "secret_access_key",
// "session_token" (optional), "transport": "shared" | "direct", and either "identity": true with
// "account", or "call": {"protocol": "query" | "json" | "rest", "service", "operation",
// "input" (query: [[name, value]…]; json: the document), "mutating", and for rest "method",
// "path", "query" [[name, value]…], "headers" {name: value}, "body" (base64)}}.
// Prints {"status", "headers", "body" (base64)} (identity: {"arn"}), or the error's display text
// on stderr with exit status 1. With --at it prints the signed request {"method", "target",
// "headers", "body" (base64)} at that time instead of sending it.
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "clients/aws_http/aws_http.hpp"
#include "models/base64.hpp"
#include "models/date_time.hpp"

namespace aws = quoravin::clients::aws_http;
namespace base64 = quoravin::models::base64;

namespace {

aws::Pairs pairs_of(const nlohmann::json& list) {
    aws::Pairs pairs;
    if (list.is_array())
        for (const auto& pair : list)
            pairs.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    return pairs;
}

aws::Call call_of(const nlohmann::json& call) {
    const auto protocol = call.at("protocol").get<std::string>();
    const bool mutating = call.value("mutating", false);
    if (protocol == "query")
        return aws::Call::query(call.at("service").get<std::string>(),
                                call.at("operation").get<std::string>(),
                                pairs_of(call.value("input", nlohmann::json::array())), mutating);
    if (protocol == "json")
        return aws::Call::json(call.at("service").get<std::string>(),
                               call.at("operation").get<std::string>(),
                               call.value("input", nlohmann::json::object()), mutating);
    auto body = base64::decode(call.value("body", ""));
    if (!body) throw std::runtime_error("body is no base64");
    auto rest =
        aws::Call::rest(call.at("method").get<std::string>(), call.at("path").get<std::string>(),
                        pairs_of(call.value("query", nlohmann::json::array())), *body);
    if (call.contains("service")) rest.service = call.at("service").get<std::string>();
    if (call.contains("mutating")) rest.mutating = mutating;
    for (const auto& [name, value] : call.value("headers", nlohmann::json::object()).items())
        rest.headers[name] = value.get<std::string>();
    return rest;
}

}  // namespace

int aws_http_call_main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--at")) {
        std::cerr << "usage: aws_http_call DESCRIPTION.json [--at <RFC 3339 time>]\n";
        return 2;
    }
    std::ifstream file(argv[1]);
    const auto description = nlohmann::json::parse(
        std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
    try {
        quoravin::models::console_text::Credentials keys{
            description.at("access_key_id").get<std::string>(),
            description.at("secret_access_key").get<std::string>(), std::nullopt};
        if (description.contains("session_token"))
            keys.session_token = description.at("session_token").get<std::string>();
        const auto transport = description.value("transport", "shared") == "direct"
                                   ? aws::Transport::direct
                                   : aws::Transport::chosen;
        const auto client = aws::AwsHttp::create(description.at("endpoint").get<std::string>(),
                                                 std::move(keys), {}, transport);
        const auto region = description.at("region").get<std::string>();
        if (description.value("identity", false)) {
            std::cout << nlohmann::json{{"arn",
                                         client.identity(
                                             region, description.at("account").get<std::string>())}}
                      << "\n";
            return 0;
        }
        const auto call = call_of(description.at("call"));
        if (argc == 4) {
            auto at = quoravin::models::date_time::parse_rfc3339(argv[3]);
            if (!at) throw std::runtime_error("--at takes an RFC 3339 time");
            auto request = client.sign(region, call, *at);
            nlohmann::json headers = nlohmann::json::object();
            for (const auto& [name, value] : request.headers) headers[name] = value;
            std::cout << nlohmann::json{{"method", request.method},
                                        {"target", aws::wire_path(call)},
                                        {"url", request.url},
                                        {"headers", headers},
                                        {"body", base64::encode(request.body)}}
                      << "\n";
            return 0;
        }
        auto reply = client.call(region, call);
        nlohmann::json headers = nlohmann::json::object();
        for (const auto& [name, value] : reply.headers) headers[name] = value;
        std::cout << nlohmann::json{{"status", reply.status},
                                    {"headers", headers},
                                    {"body", base64::encode(reply.body)}}
                  << "\n";
        return 0;
    } catch (const aws::ApiError& error) {
        std::cerr << error.display() << "\n";
        return 1;
    }
}
