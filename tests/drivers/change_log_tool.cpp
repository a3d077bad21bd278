// change_log_tool: commits to a logged catalog from many threads and loads it back, so that an
// end-to-end test can kill a writer at any moment and check what survived.
//   change_log_tool commit DATA ACCOUNT NAME ROUND  16 threads put "<ROUND>/<thread>" forever,
//                                                   the value "<n> <padding>" with n counting up;
//                                                   prints "<key> <n>" once each put is durable,
//                                                   and "checkpoint" as each checkpoint writes
//   change_log_tool load DATA ACCOUNT NAME          prints the map, log replayed, as compact JSON
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "main/catalogs.hpp"
#include "main/services.hpp"
#include "models/error.hpp"
#include "test_support/logged_map.hpp"

namespace {

using quoravin::test_support::LoggedMap;

std::shared_ptr<LoggedMap> open_map(const quoravin::Catalogs& catalogs, const std::string& name) {
    quoravin::clients::catalog::ChangeLog::Options options;
    options.checkpoint_bytes = 32 * 1024;  // small, so that kills land in checkpoints too
    std::shared_ptr<quoravin::clients::catalog::ChangeLog> log =
        catalogs.change_log(name, options);
    std::shared_ptr<quoravin::clients::catalog::SnapshotStore> store = catalogs.store(name);
    return std::make_shared<LoggedMap>(store, log);
}

int commit(const std::shared_ptr<LoggedMap>& map, const std::string& round) {
    std::mutex output;
    map->with_checkpoint_observer([&output] {
        std::lock_guard lock(output);
        std::cout << "checkpoint" << std::endl;
    });
    map->open();
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            const std::string key = round + "/" + std::to_string(t);
            for (std::uint64_t n = 1;; ++n) {
                // Sizes vary so that kills land in every step of a flush.
                map->put(key, std::to_string(n) + " " + std::string((n * 7919 + t) % 2000, 'p'));
                std::lock_guard lock(output);
                std::cout << key << ' ' << n << std::endl;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    return 0;
}

}  // namespace

int change_log_tool_main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (!((command == "commit" && argc == 6) || (command == "load" && argc == 5))) {
        std::cerr << "usage: change_log_tool commit DATA ACCOUNT NAME ROUND | load DATA ACCOUNT NAME\n";
        return 2;
    }
    try {
        const quoravin::Catalogs catalogs(argv[3], argv[2], quoravin::service_rules());
        const auto map = open_map(catalogs, argv[4]);
        if (command == "commit") return commit(map, argv[5]);
        map->open();
        std::cout << nlohmann::json(map->map()).dump() << '\n';
        return 0;
    } catch (const quoravin::AwsError& error) {
        std::cerr << error.to_string() << '\n';
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
    }
    return 1;
}
