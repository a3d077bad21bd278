#include "main/foundation.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <system_error>

#include <spdlog/spdlog.h>

#include "clients/catalog/disk_snapshot_store.hpp"
#include "clients/catalog/os_random.hpp"
#include "main/environment.hpp"
#include "models/error.hpp"
#include "models/failure.hpp"
#include "services/observability/journal/journal.hpp"
#include "services/observability/observability.hpp"
#include "services/observability/registry/registry.hpp"
#include "services/partitions/sources.hpp"

namespace quoravin {

namespace {

namespace fs = std::filesystem;
namespace observability = services::observability;

using HistoryKey = std::array<unsigned char, 32>;

// Observability switched off keeps its journal in memory, unless a journal directory from an
// earlier run is there: that one is reopened, so nothing it holds is lost. Its records load after
// the server answers (`Journal::start_loading`).
std::shared_ptr<observability::journal::Journal> audit_journal(
    const observability::config::ObservabilityConfig& config, const fs::path& directory,
    const std::string& account) {
    std::error_code error;
    auto status = fs::status(directory, error);
    if (!config.enabled && (error || !fs::exists(status))) {
        return observability::journal::Journal::memory(account, config.outbox_max_bytes);
    }
    return observability::journal::Journal::open_unloaded(directory, account,
                                                          config.outbox_max_bytes);
}

// The key that signs history page tokens, kept beside an on-disk journal so that tokens stay
// valid across restarts; drawn and saved on the first start.
HistoryKey history_key(const fs::path& directory, const std::string& account) {
    clients::catalog::DiskSnapshotStore store(directory / "history-token-key.json",
                                              account + "/history-token-key", nullptr);
    HistoryKey key{};
    auto state = store.load();
    if (!state) {
        if (!clients::catalog::os_random(key)) throw Failure("Cannot draw the history token key");
        store.save(nlohmann::json(key));
        return key;
    }
    if (!state->is_array() || state->size() != key.size())
        throw Failure("Invalid history token key");
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto& byte = (*state)[i];
        if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) {
            throw Failure("Invalid history token key");
        }
        key[i] = static_cast<unsigned char>(byte.get<std::uint64_t>());
    }
    return key;
}

}  // namespace

std::shared_ptr<const Foundation> foundation(
    models::config::Config config, services::lifecycle::ShutdownHandle shutdown,
    std::vector<services::observability::registry::Entry> classifications) {
    auto built = std::make_shared<Foundation>();
    built->account = models::account::AccountId(config.account_id);
    built->regions = models::region::RegionCatalog(config.regions);
    built->ids = std::make_shared<services::ids::RandomIds>();
    built->clock = std::make_shared<services::clock::SystemClock>();

    // Tests hold the loads back to send requests while they run.
    built->loads = std::make_shared<Loads>(
        shutdown, std::chrono::milliseconds(pause_setting(
                      read_environment("QUORAVIN_LOAD_PAUSE_MS"), "QUORAVIN_LOAD_PAUSE_MS")));

    const auto& settings = config.observability;
    const auto& account = built->account.as_str();
    try {
        // Built only to check the section: the gateway builds the map it uses.
        try {
            services::partitions::sources::SourceMap(config.partitions.sources, built->regions);
        } catch (const AwsError& error) {
            throw Failure("partitions.sources: " + error.to_string());
        }
        // The audit names calls as the services' descriptors classify them; the settings may name
        // only the services it knows.
        observability::registry::install(std::move(classifications));
        // Checked before any journal file is touched; the refusal names the setting.
        try {
            settings.validate(built->regions, observability::registry::services());
        } catch (const AwsError& error) {
            throw Failure(error.message);
        }
        const auto directory = config.data_dir / "observability" / account;
        const auto began = std::chrono::steady_clock::now();
        auto journal = audit_journal(settings, directory, account);
        // Its opening counts in the start: measured like each service's share.
        spdlog::info("Audit journal opened in {} ms{}",
                     std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - began)
                         .count(),
                     journal->in_memory() ? "" : ", its records loading");
        built->observability = observability::Observability::create(
            settings, account, built->regions, built->clock, built->ids, journal);
        built->history = std::make_shared<services::cloudtrail::EventHistory>(built->observability);
        if (!journal->in_memory()) {
            built->history->set_key(history_key(directory, account));
            journal->start_loading(
                [loads = built->loads](std::exception_ptr failure) { loads->finished(failure); },
                built->loads->pause());
        }
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
    built->background = std::make_shared<services::background::ObservedBackground>(
        std::weak_ptr<const observability::Observability>(built->observability));
    built->pace = std::make_shared<services::loops::SystemPace>(built->clock, std::move(shutdown));
    built->partitions = std::make_shared<services::partitions::Partitions>(
        built->regions, built->clock, built->background);
    built->config = std::move(config);
    return built;
}

}  // namespace quoravin
