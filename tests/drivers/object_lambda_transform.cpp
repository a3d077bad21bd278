// object_lambda_transform: the server as the serve mode runs it (Object Lambda on, its broker's
// transforms bounded by LIFETIME_MS), which also runs GETs through Object Lambda before any
// access point can name a transform:
//
//   object_lambda_transform COMMANDS LIFETIME_MS
//
// COMMANDS is a FIFO the driver reads once the server listens; each line is one JSON command
// {"id", "configuration", "bucket", "key", "headers"} that ObjectLambdaBroker::transform runs on a
// thread of its own, as a GET with those headers (lower-case names). Each answer is one line on
// standard output, "transform-result " followed by {"id", "status", "content_type", "headers",
// "body", "elapsed_ms"} or {"id", "status", "code", "message", "elapsed_ms"}. Configured like
// quoravin; stops on SIGTERM.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "main/factory.hpp"
#include "main/foundation.hpp"
#include "main/serve.hpp"
#include "models/error.hpp"
#include "routes/s3/request_facts.hpp"
#include "routes/s3/s3_endpoint.hpp"
#include "services/iam/directory.hpp"
#include "services/ids/id_source.hpp"
#include "services/lambda/lambda.hpp"
#include "services/s3/object_lambda/broker.hpp"
#include "services/s3/production_transform/local_transform.hpp"
#include "services/s3control/s3control.hpp"
#include "test_support/serve_program.hpp"

namespace {

using namespace quoravin;
using nlohmann::json;
using services::s3::object_lambda::ObjectLambdaBroker;

// Set by main before the start; the factory hands the broker it built to the command reader.
std::chrono::milliseconds lifetime{60'000};
std::promise<std::shared_ptr<ObjectLambdaBroker>> installed;

// Builds the broker as S3 Control's start does, with the driver's lifetime, and installs it in
// S3 Control and the S3 front in place of the shipped one; serves nothing of its own.
BuiltService transforms(Build& build) {
    const auto& foundation = *build.foundation;
    const auto& origin = foundation.config.s3.object_lambda_origin;
    if (!origin) throw Failure("object_lambda_transform needs s3.object_lambda_origin");
    auto control = build.shared.need<services::s3control::S3Control>("S3 Control");
    try {
        auto runtime = std::make_shared<services::s3::production_transform::LocalTransform>(
            *origin, build.shared.need<services::iam::directory::Iam>("IAM"),
            build.shared.need<services::lambda::Lambda>("Lambda"));
        auto broker =
            ObjectLambdaBroker::create(build.shared.need<services::s3::S3>("S3"), foundation.ids,
                                       foundation.clock, std::move(runtime), *origin, lifetime);
        control->object_lambda().set_adapter(broker);
        build.shared.need<routes::s3::S3Endpoint>("S3")->with_object_lambda(broker);
        installed.set_value(std::move(broker));
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
    return {"object-lambda-driver", nullptr};
}

void print_result(const json& result) {
    const auto line =
        "transform-result " + result.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);  // one call: lines never interleave
    std::fflush(stdout);
}

json run(ObjectLambdaBroker& broker, const json& command) {
    const auto& id = command.at("id");
    AwsRequest request;
    request.region = models::region::Region("us-east-1");
    request.service = ServiceName("s3");
    request.method = "GET";
    const std::string bucket = command.at("bucket");
    const std::string key = command.at("key");
    request.path = "/" + bucket + "/" + key;
    request.request_id = services::ids::RandomIds().uuid();
    if (const auto headers = command.find("headers"); headers != command.end()) {
        for (const auto& [name, value] : headers->items()) {
            request.headers[name] = value.get<std::string>();
        }
    }
    const auto started = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - started)
            .count();
    };
    try {
        const auto reply = broker.transform(routes::s3::transform_call(request),
                                            command.at("configuration"), bucket, key);
        json headers = json::array();
        for (const auto& [name, value] : reply.headers) headers.push_back({name, value});
        return {{"id", id},
                {"status", reply.status},
                {"content_type", reply.content_type},
                {"headers", std::move(headers)},
                {"body", reply.body.str()},
                {"elapsed_ms", elapsed()}};
    } catch (const AwsError& error) {
        return {{"id", id},
                {"status", error.status},
                {"code", error.code},
                {"message", error.message},
                {"elapsed_ms", elapsed()}};
    }
}

// Runs each command of the FIFO on a thread of its own, so that a slow transform holds no
// other; ends at the FIFO's end.
void read_commands(std::string path) {
    const auto broker = installed.get_future().get();
    std::ifstream commands(path);
    for (std::string line; std::getline(commands, line);) {
        if (line.empty()) continue;
        std::thread([broker, line] {
            json command;
            try {
                command = json::parse(line);
                print_result(run(*broker, command));
            } catch (const std::exception& error) {
                print_result({{"id", command.is_object() ? command.value("id", json()) : json()},
                              {"status", 0},
                              {"code", "DriverFailure"},
                              {"message", error.what()}});
            }
        }).detach();
    }
}

}  // namespace

int object_lambda_transform_main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: object_lambda_transform COMMANDS LIFETIME_MS\n", stderr);
        return 2;
    }
    lifetime = std::chrono::milliseconds(std::stoll(argv[2]));
    std::thread(read_commands, std::string(argv[1])).detach();
    const auto status = test_support::serve_program([] {
        ServeOptions options;
        options.services = {{"object-lambda-driver", nullptr, transforms}};
        return options;
    });
    // Transforms may still run on detached threads: end without tearing down what they use.
    std::fflush(stdout);
    std::_Exit(status);
}
