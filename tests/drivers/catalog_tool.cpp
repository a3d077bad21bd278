// catalog_tool: saves and loads catalog documents through the catalog registry, so that tests in
// other languages can check the files it writes and the files it is given.
//   catalog_tool save DATA ACCOUNT NAME     state JSON on stdin
//   catalog_tool load DATA ACCOUNT NAME     prints the state as compact JSON, or "absent"
//   catalog_tool stream DATA ACCOUNT NAME   saves {"pad","seq"} forever, continuing from the
//                                           stored seq; prints each seq once its save returned
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "main/catalogs.hpp"
#include "main/services.hpp"
#include "models/error.hpp"

namespace {

int run(const std::string& command, const quoravin::Catalogs& catalogs, const std::string& name) {
    const auto store = catalogs.store(name);
    if (command == "save") {
        const std::string text{std::istreambuf_iterator<char>(std::cin),
                               std::istreambuf_iterator<char>()};
        store->save(nlohmann::json::parse(text));
        return 0;
    }
    if (command == "load") {
        const auto state = store->load();
        std::cout << (state ? state->dump() : "absent") << '\n';
        return 0;
    }
    if (command == "stream") {
        const auto state = store->load();
        std::uint64_t seq = state ? state.value()["seq"].get<std::uint64_t>() + 1 : 0;
        for (;; ++seq) {
            // Sizes vary so that a kill lands in every step of a save.
            store->save({{"seq", seq}, {"pad", std::string((seq * 7919) % 300'000, 'p')}});
            std::cout << seq << std::endl;
        }
    }
    std::cerr << "unknown command " << command << '\n';
    return 2;
}

}  // namespace

int catalog_tool_main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: catalog_tool save|load|stream DATA ACCOUNT NAME\n";
        return 2;
    }
    try {
        const quoravin::Catalogs catalogs(argv[3], argv[2], quoravin::service_rules());
        return run(argv[1], catalogs, argv[4]);
    } catch (const quoravin::AwsError& error) {
        std::cerr << error.to_string() << '\n';
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
    }
    return 1;
}
