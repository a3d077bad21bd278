/*
 * Keeps one account's history token key in a JSON file under its journal directory, so later
 * starts reuse it. A first load draws random bytes and saves them; a stored key of the wrong shape
 * raises Failure and is not overwritten.
 */
#include "main/history_token_key.hpp"

#include <nlohmann/json.hpp>

#include "clients/catalog/disk_snapshot_store.hpp"
#include "clients/catalog/os_random.hpp"
#include "main/failure.hpp"
#include "models/error.hpp"

namespace quoravin {

namespace {

HistoryTokenKey read_key(const nlohmann::json& state) {
    const auto invalid = [] { return Failure("Invalid history token key"); };
    if (!state.is_array() || state.size() != HistoryTokenKey{}.size()) throw invalid();
    HistoryTokenKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto& byte = state[i];
        // Integers only, so 12.0 is refused. An unsigned value too large for int64_t converts to a
        // negative one and fails the lower bound.
        if (!byte.is_number_integer() || byte.get<std::int64_t>() < 0 ||
            byte.get<std::int64_t>() > 255) {
            throw invalid();
        }
        key[i] = static_cast<unsigned char>(byte.get<std::int64_t>());
    }
    return key;
}

}  // namespace

std::filesystem::path journal_directory(const std::filesystem::path& data_directory,
                                        const std::string& account) {
    return data_directory / "observability" / account;
}

HistoryTokenKey load_history_token_key(const std::filesystem::path& journal_directory,
                                       const std::string& account) {
    try {
        clients::catalog::DiskSnapshotStore store(journal_directory / "history-token-key.json",
                                                  account + "/history-token-key", nullptr);
        if (auto state = store.load()) return read_key(*state);
        HistoryTokenKey key{};
        if (!clients::catalog::os_random(key)) {
            throw Failure("Cannot draw the history token key from the random source");
        }
        // Written as plain numbers, the form read_key accepts: bytes 0x00 and 0xff become 0 and
        // 255.
        nlohmann::json bytes = nlohmann::json::array();
        for (const unsigned char byte : key) bytes.push_back(byte);
        // Saved before it is returned, so the next start finds the key already in use.
        store.save(bytes);
        return key;
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
}

}  // namespace quoravin
