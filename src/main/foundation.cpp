#include "main/foundation.hpp"

#include <sys/stat.h>

#include "main/failure.hpp"
#include "models/error.hpp"
#include "services/partitions/sources.hpp"

namespace quoravin {

namespace {

// The journal stays on disk once it has been there, even with observability switched off.
bool journal_on_disk(const models::config::Config& config, const std::filesystem::path& directory) {
    struct stat status {};
    return config.observability.enabled || ::stat(directory.c_str(), &status) == 0;
}

}  // namespace

std::shared_ptr<const Foundation> foundation(models::config::Config config) {
    auto built = std::make_shared<Foundation>();
    built->account = models::account::AccountId(config.account_id);
    built->regions = models::region::RegionCatalog(config.regions);
    built->ids = std::make_shared<services::ids::RandomIds>();
    built->clock = std::make_shared<services::clock::SystemClock>();
    try {
        // Built only to check the section at start; the gateway builds its own.
        services::partitions::sources::SourceMap(config.partitions.sources, built->regions);
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
    const auto journal = journal_directory(config.data_dir, config.account_id);
    if (journal_on_disk(config, journal)) {
        built->history_token_key = load_history_token_key(journal, config.account_id);
    }
    built->background = std::make_shared<services::background::RuntimeBackground>();
    built->partitions = std::make_shared<services::partitions::Partitions>(
        built->regions, built->clock, built->background);
    built->config = std::move(config);
    return built;
}

}  // namespace quoravin
