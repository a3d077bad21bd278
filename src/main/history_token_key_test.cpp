#include "main/history_token_key.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "clients/catalog/disk_snapshot_store.hpp"
#include "main/failure.hpp"
#include "testing/temp_directory.hpp"

namespace quoravin {
namespace {

using testing::TempDirectory;

const std::string account = "123456789012";

std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Failure& failure) {
        return failure.what();
    }
    return "no error";
}

TEST(HistoryTokenKey, IsCreatedOnceAndReadBackAfterwards) {
    TempDirectory temp;
    const auto directory = journal_directory(temp.path(), account);
    EXPECT_EQ(directory, temp.path() / "observability" / account);
    const HistoryTokenKey created = load_history_token_key(directory, account);
    EXPECT_TRUE(std::filesystem::exists(directory / "history-token-key.json"));
    EXPECT_EQ(load_history_token_key(directory, account), created);

    // Kept in plain form: the 32 bytes as numbers, under the key's own namespace.
    clients::catalog::DiskSnapshotStore store(directory / "history-token-key.json",
                                              account + "/history-token-key", nullptr);
    const auto state = store.load();
    ASSERT_TRUE(state);
    ASSERT_EQ(state->size(), 32u);
    for (std::size_t i = 0; i < created.size(); ++i) EXPECT_EQ((*state)[i], created[i]);
}

TEST(HistoryTokenKey, RefusesADocumentOfAnyOtherForm) {
    std::vector<nlohmann::json> numbers(32, 7);
    auto with = [&](std::size_t at, nlohmann::json value) {
        auto changed = numbers;
        changed[at] = std::move(value);
        return nlohmann::json(changed);
    };
    const nlohmann::json bad[] = {
        nlohmann::json(std::vector<nlohmann::json>(31, 7)),
        nlohmann::json(std::vector<nlohmann::json>(33, 7)),
        with(3, 256),
        with(0, -1),
        with(31, 1.5),
        with(9, "7"),
        nlohmann::json::object(),
    };
    for (const auto& state : bad) {
        TempDirectory temp;
        const auto directory = journal_directory(temp.path(), account);
        clients::catalog::DiskSnapshotStore(directory / "history-token-key.json",
                                            account + "/history-token-key", nullptr)
            .save(state);
        EXPECT_EQ(failure_of([&] { load_history_token_key(directory, account); }),
                  "Invalid history token key")
            << state.dump();
    }
}

}  // namespace
}  // namespace quoravin
