// Secrets Manager under signed keep-alive load (JSON 1.1): GetSecretValue of a 1 KiB value, each
// call a secret drawn from those stored. Run by bench/secrets_load.sh, which starts the servers,
// fills them and prints the table.
//
//   secrets_load ENDPOINT ACCESS_KEY SECRET_KEY fill FIRST COUNT CONNECTIONS
//   secrets_load ENDPOINT ACCESS_KEY SECRET_KEY get COUNT CONNECTIONS SECONDS
#include <atomic>
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "load/signed_load.hpp"

namespace {

using nlohmann::json;
namespace load = quoravin::bench::load;

// Written once before main and only read afterwards, so the fill threads share it without a lock.
const std::string value(1024, 'v');

// Both modes build names here, and they have to agree: get draws numbers from 0 to COUNT - 1, so
// the fills before it must have covered that whole range.
std::string name_of(std::uint64_t n) { return "bench/secret-" + std::to_string(n); }

load::Template call(const char* operation) {
    return load::json_template("secretsmanager", "secretsmanager", operation,
                               "application/x-amz-json-1.1");
}

}  // namespace

int main(int argc, char** argv) {
    // Both modes take seven arguments after the program name, so argv[7] exists in either branch
    // below.
    if (argc < 8) {
        std::cerr << "usage: see bench/secrets_load.cpp\n";
        return 2;
    }
    try {
        auto endpoint = load::Endpoint::parse(argv[1]);
        endpoint.access_key = argv[2];
        endpoint.secret_key = argv[3];
        const std::string mode = argv[4];
        if (mode == "fill") {
            const auto first = std::stoull(argv[5]);
            const auto count = std::stoull(argv[6]);
            const auto connections = std::stoull(argv[7]);
            const auto create = call("CreateSecret");
            // The threads claim numbers from this one counter, so each secret is created once
            // however the work falls. With FIRST 0, COUNT 10 and 4 connections, the threads also
            // draw 10 to 13, and each stops on its own.
            std::atomic<std::uint64_t> next{first};
            std::atomic<std::uint64_t> failed{0};
            std::vector<std::thread> threads;
            for (std::uint64_t c = 0; c < connections; ++c) {
                threads.emplace_back([&] {
                    load::Session session(endpoint);
                    for (auto n = next++; n < first + count; n = next++) {
                        const auto reply = session.call(
                            create, json{{"Name", name_of(n)}, {"SecretString", value}}.dump());
                        // The counter moves only on a failed reply, and only the first failure is
                        // printed, so a server that refuses everything does not flood the
                        // terminal.
                        if (reply.status != 200 && failed++ == 0) {
                            std::cerr << "fill: " << reply.status << " " << reply.body << "\n";
                        }
                    }
                });
            }
            for (auto& thread : threads) thread.join();
            return failed == 0 ? 0 : 1;
        }
        if (mode != "get") throw std::invalid_argument("unknown mode " + mode);
        const auto count = std::stoull(argv[5]);
        const auto get = call("GetSecretValue");
        const auto result = load::run(
            endpoint, std::stoul(argv[6]), std::chrono::seconds(std::stoul(argv[7])),
            [&](load::Session& session, std::size_t connection) {
                // Each thread keeps its own generator, seeded from the connection number the first
                // time it gets here, so connections do not read the same sequence of secrets.
                thread_local std::uint64_t draw = connection * 2654435761u + 1;
                // The multiplication wraps modulo 2^64 by design. The low bits of such a generator
                // repeat quickly, so the name comes from the top 31 bits: connection 0 with COUNT
                // 1000 first gets 908834774, which reads bench/secret-774.
                draw = draw * 6364136223846793005u + 1442695040888963407u;
                const auto reply =
                    session.call(get, json{{"SecretId", name_of((draw >> 33) % count)}}.dump());
                return std::uint64_t{reply.status == 200};
            });
        std::cout << load::render(result, "reads");
        std::cout << "RESULT " << static_cast<double>(result.units) / result.seconds << " "
                  << result.failures << "\n";
        return result.failures == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "secrets_load: " << error.what() << "\n";
        return 1;
    }
}
