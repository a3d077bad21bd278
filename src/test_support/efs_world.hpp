// Test fixture: an Efs on a fresh temporary root, its catalog in a store that keeps the document
// as text (so a test can plant any document, repeated members included) and its change log in
// the same directory (on files a test may make fail); a manual clock and sequential IDs. `open`
// builds the service anew on the same root, store and log, as a restart does. Included only by
// tests; one test's own.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/json/reader.hpp"
#include "services/clock/clock.hpp"
#include "services/ec2/networks.hpp"
#include "services/efs/efs.hpp"
#include "services/ids/id_source.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::test_support {

// A snapshot store holding its document as text; its loads note repeated members.
class TextStore final : public clients::catalog::SnapshotStore {
  public:
    bool encrypted() const override { return false; }
    std::optional<nlohmann::json> load() override {
        std::vector<std::string> ignored;
        return load_noting_repeats(ignored);
    }
    std::optional<nlohmann::json> load_noting_repeats(std::vector<std::string>& repeated) override {
        std::lock_guard lock(mutex_);
        if (!text_) return std::nullopt;
        models::json::ReadOptions options;
        options.repeated_members = &repeated;
        return models::json::parse(*text_, options);
    }
    void save(const nlohmann::json& state) override {
        std::lock_guard lock(mutex_);
        if (refusing_) throw AwsError("InternalFailure", "store refuses saves", 500);
        text_ = state.dump();
    }
    // While refusing, every save fails and the document stays as it is.
    void refuse_saves(bool refusing) {
        std::lock_guard lock(mutex_);
        refusing_ = refusing;
    }
    std::optional<std::string> text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void plant(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
    bool refusing_ = false;
};

struct EfsWorld {
    static constexpr const char* account = "123456789012";

    explicit EfsWorld(std::shared_ptr<const services::ec2::Ec2> ec2 = nullptr)
        : ec2(std::move(ec2)) {
        std::filesystem::create_directories(directory / "log");
    }

    // A fresh service on the same root, store and log: what the load ended in (null: loaded).
    std::exception_ptr open() {
        efs.reset();
        std::shared_ptr<const services::invocation::VpcNetworks> networks;
        if (ec2) networks = std::make_shared<services::ec2::Networks>(ec2);
        efs = std::make_unique<services::efs::Efs>(account, clock, ids, directory / "efs",
                                                   std::move(networks),
                                                   std::string(account) + "/efs");
        std::promise<std::exception_ptr> ended;
        efs->start_loading(store,
                           std::make_shared<clients::catalog::ChangeLog>(
                               directory / "log", "efs", std::string(account) + "/efs", nullptr,
                               clients::catalog::ChangeLog::Options{}, files),
                           [&](std::exception_ptr error) { ended.set_value(error); });
        return ended.get_future().get();
    }
    // As `open`, failing the test when the load fails.
    services::efs::Efs& started() {
        const auto error = open();
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const AwsError& failure) {
                ADD_FAILURE() << failure.to_string();
            } catch (const std::exception& failure) {
                ADD_FAILURE() << failure.what();
            }
        }
        return *efs;
    }
    std::filesystem::path backing(const std::string& region, const std::string& id) const {
        return efs->root().directory(region, id);
    }

    TempDirectory directory;
    std::shared_ptr<services::clock::ManualClock> clock =
        std::make_shared<services::clock::ManualClock>(
            services::clock::WallTime(std::chrono::seconds(1'700'000'000)));
    std::shared_ptr<services::ids::SequentialIds> ids =
        std::make_shared<services::ids::SequentialIds>();
    std::shared_ptr<TextStore> store = std::make_shared<TextStore>();
    // The log's file layer, which a test may make fail.
    std::shared_ptr<FailingLogFiles> files = std::make_shared<FailingLogFiles>();
    std::shared_ptr<const services::ec2::Ec2> ec2;
    std::unique_ptr<services::efs::Efs> efs;
};

}  // namespace quoravin::test_support
