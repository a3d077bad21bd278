// The PutItem halves of the DynamoDB load generators: filling a table over several signed
// keep-alive connections, and a timed run of PutItem calls over a fixed key range. Stateless;
// each call owns the threads it starts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "load/signed_load.hpp"

namespace quoravin::bench::load {

// The PutItem body of key number `key` at `version`.
using PutBody = std::function<std::string(std::uint64_t key, std::uint64_t version)>;

// Puts keys 0 … count − 1 at version 0 over `connections` connections; whether every put
// answered 200.
inline bool fill_items(const Endpoint& endpoint, std::size_t connections, std::uint64_t count,
                       const PutBody& body) {
    const auto put = json_template("dynamodb", "DynamoDB_20120810", "PutItem");
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> failed{0};
    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < connections; ++c) {
        threads.emplace_back([&] {
            Session session(endpoint);
            for (auto n = next++; n < count; n = next++) {
                if (session.call(put, body(n, 0)).status != 200) ++failed;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    return failed == 0;
}

// PutItem of random keys below `keys`, each at a new version, for `seconds`.
inline Result put_items(const Endpoint& endpoint, std::size_t connections,
                        std::chrono::seconds seconds, std::uint64_t keys, const PutBody& body) {
    const auto put = json_template("dynamodb", "DynamoDB_20120810", "PutItem");
    std::atomic<std::uint64_t> version{1};
    return run(endpoint, connections, seconds, [&](Session& session, std::size_t connection) {
        thread_local std::mt19937_64 random(connection + 1);
        const auto reply = session.call(put, body(random() % keys, version++));
        return std::uint64_t{reply.status == 200 ? 1u : 0u};
    });
}

}  // namespace quoravin::bench::load
