// Test fixture: a certificate manager on a manual clock, the real openssl, a sealed in-memory
// store and a change log in a temporary directory, validated through CNAMEs a test publishes.
// `open` loads it (again after a restart). Test code only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "clients/certificates/certificates.hpp"
#include "services/acm/certificate_manager.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/logged_storage.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::acm::fixture {

using nlohmann::json;

inline constexpr const char* region = "us-east-1";
inline constexpr const char* account = "000000000000";

// Public CNAMEs by record name, as a zone would hold them.
class PublishedCnames final : public invocation::PublicRecords {
  public:
    std::optional<std::vector<invocation::PublicRecord>> public_records_checked(
        std::string_view name) const override {
        std::lock_guard lock(mutex);
        const auto found = cnames.find(std::string(name));
        if (found == cnames.end()) return std::nullopt;
        invocation::PublicRecord record;
        record.type = "CNAME";
        record.values = {found->second};
        return std::vector<invocation::PublicRecord>{record};
    }
    std::vector<invocation::PublicRecord> select_records(
        const std::vector<invocation::PublicRecord>& records) const override {
        return records;
    }
    void publish(const json& options) {
        std::lock_guard lock(mutex);
        for (const auto& option : options) {
            cnames[option["ResourceRecord"]["Name"].get<std::string>()] =
                option["ResourceRecord"]["Value"].get<std::string>();
        }
    }
    mutable std::mutex mutex;
    std::map<std::string, std::string> cnames;
};

// The log's file layer (`files`): tests may hold or fail its flushes.
class AcmManager : public ::testing::Test, protected test_support::LoggedStorage {
  protected:
    AcmManager() : LoggedStorage(std::chrono::seconds(1'800'000'000)) {}

    std::shared_ptr<PublishedCnames> zones = std::make_shared<PublishedCnames>();

    std::unique_ptr<CertificateManager> open(std::string program = "openssl") {
        std::promise<std::exception_ptr> loaded;
        auto manager = begin_open(loaded, std::move(program));
        if (const auto failure = loaded.get_future().get()) std::rethrow_exception(failure);
        return manager;
    }

    // As `open`, without waiting: `loaded` hears the end of the load.
    std::unique_ptr<CertificateManager> begin_open(std::promise<std::exception_ptr>& loaded,
                                                   std::string program = "openssl") {
        const auto workspace =
            clients::certificates::Certificates::prepare_workspace(directory.path());
        auto manager = std::make_unique<CertificateManager>(
            account, clock, zones,
            std::make_shared<const clients::certificates::Certificates>(workspace,
                                                                        std::move(program)),
            std::string(account) + "/acm");
        auto log =
            change_log("acm", std::string(account) + "/acm", directory.path() / "catalogs");
        manager->start_loading(store, log, [&](std::exception_ptr end) { loaded.set_value(end); });
        return manager;
    }

    static RequestCertificate asked(std::string domain, std::vector<std::string> names = {}) {
        RequestCertificate out;
        out.domain_name = std::move(domain);
        out.subject_alternative_names = std::move(names);
        return out;
    }

    static json described(CertificateManager& manager, const std::string& arn) {
        return manager.describe(region, arn)["Certificate"];
    }
};

}  // namespace quoravin::services::acm::fixture
