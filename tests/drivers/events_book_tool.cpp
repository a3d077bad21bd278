// events_book_tool: puts EventBridge rules from many threads and reads them back, so that an
// end-to-end test can kill the writer at any moment and check what survived.
//   events_book_tool commit DATA ACCOUNT ROUND  8 threads put the rules "<ROUND>-<thread>-<n>"
//                                               on the default bus of us-east-1 forever, each
//                                               with one target; prints "<name> <generation>"
//                                               once each put is durable
//   events_book_tool check DATA ACCOUNT         reads "<name> <generation>" lines and prints
//                                               "missing <name> <generation>" for each rule
//                                               that is not there with that generation, then
//                                               "rules <count>"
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
#include "services/clock/clock.hpp"
#include "services/events/book.hpp"

namespace {

using quoravin::services::events::book::RuleBook;
const quoravin::models::region::Region region("us-east-1");

std::unique_ptr<RuleBook> open_book(const quoravin::Catalogs& catalogs) {
    quoravin::clients::catalog::ChangeLog::Options options;
    options.checkpoint_bytes = 32 * 1024;  // small, so that kills land in checkpoints too
    auto book = std::make_unique<RuleBook>(
        std::make_shared<quoravin::services::clock::SystemClock>(), catalogs.account() + "/events");
    book->start(catalogs.store("events"), catalogs.change_log("events", options));
    return book;
}

int commit(RuleBook& book, const std::string& account, const std::string& round) {
    std::mutex output;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (std::uint64_t n = 1;; ++n) {
                quoravin::models::events::Rule rule;
                rule.name = round + "-" + std::to_string(t) + "-" + std::to_string(n);
                rule.bus = "default";
                rule.region = region;
                rule.arn = "arn:aws:events:us-east-1:" + account + ":rule/" + rule.name;
                rule.event_pattern = R"({"source": ["app"]})";
                rule.targets.push_back({"t", "arn:aws:sqs:us-east-1:" + account + ":q",
                                        std::nullopt, std::nullopt, std::nullopt});
                const auto slot = book.upsert_rule(rule);
                std::lock_guard lock(output);
                std::cout << rule.name << ' ' << slot.generation << std::endl;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    return 0;
}

}  // namespace

int events_book_tool_main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (!((command == "commit" && argc == 5) || (command == "check" && argc == 4))) {
        std::cerr << "usage: events_book_tool commit DATA ACCOUNT ROUND | check DATA ACCOUNT\n";
        return 2;
    }
    try {
        const quoravin::Catalogs catalogs(argv[3], argv[2], quoravin::service_rules());
        auto book = open_book(catalogs);
        if (command == "commit") return commit(*book, argv[3], argv[4]);
        std::string name;
        std::uint64_t generation = 0;
        while (std::cin >> name >> generation) {
            if (!book->current(region, "default", name, generation)) {
                std::cout << "missing " << name << ' ' << generation << '\n';
            }
        }
        std::cout << "rules " << book->rules(region, "default").size() << std::endl;
        return 0;
    } catch (const quoravin::AwsError& error) {
        std::cerr << error.to_string() << '\n';
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
    }
    return 1;
}
