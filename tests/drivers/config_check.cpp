// Loads the configuration the way start-up does (QUORAVIN_CONFIG) and reports the outcome:
// exit 0 and a summary on success, exit 1 and the error text on standard error otherwise.
#include <cstdio>

#include "clients/config_file.hpp"

int config_check_main(int, char**) {
    using namespace quoravin;
    try {
        models::config::Config config = clients::config_file::load_config();
        std::printf("listen %s account %s regions %zu enforcement %s\n", config.listen.c_str(),
                    config.account_id.c_str(), config.regions.size(),
                    std::string(models::config::to_string(config.iam.enforcement)).c_str());
        return 0;
    } catch (const clients::config_file::ConfigError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
