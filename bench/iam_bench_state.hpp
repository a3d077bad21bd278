// What the IAM benchmarks share: an IAM directory over a real sealed catalog store and change
// log, the customer managed policies they plant, and the median of repeated figures. For
// benchmarks only.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/disk_snapshot_store.hpp"
#include "clients/catalog/protection.hpp"
#include "services/clock/clock.hpp"
#include "services/iam/credentials/secret_source.hpp"
#include "services/iam/directory.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::bench {

inline constexpr const char* iam_account = "123456789012";

// The directory of the account over the document and change log in `directory` (the seeded
// state when nothing is stored there yet), sealed under a fixed key, with random identifiers
// and the system clock. It has no background runner: work it would hand off runs on the caller.
inline std::shared_ptr<services::iam::directory::Iam> sealed_iam(
    const std::filesystem::path& directory) {
    namespace catalog = clients::catalog;
    std::array<unsigned char, catalog::protection::SecretProtector::key_size> bytes{};
    bytes.fill(5);
    const auto key = catalog::protection::SecretProtector::from_key(bytes);
    const std::string name_space = std::string(iam_account) + "/iam";
    auto store =
        std::make_shared<catalog::DiskSnapshotStore>(directory / "iam.json", name_space, key);
    auto log = std::make_shared<catalog::ChangeLog>(directory, "iam", name_space, key,
                                                    catalog::ChangeLog::Options{});
    return services::iam::directory::Iam::with_store(
        iam_account, std::make_shared<services::ids::RandomIds>(),
        std::make_shared<services::clock::SystemClock>(), std::move(store), std::move(log), key,
        std::make_shared<services::iam::credentials::OsSecrets>());
}

// The customer managed policy `name` of the account under the path "/", created now, with the
// `n`-th identifier.
inline models::iam::ManagedPolicy customer_policy(int n, const std::string& name,
                                                  const std::string& document) {
    models::iam::ManagedPolicy policy;
    policy.name = name;
    policy.id = fmt::format("ANPA{:017}", n);
    policy.arn = fmt::format("arn:aws:iam::{}:policy/{}", iam_account, name);
    policy.path = "/";
    policy.document = document;
    policy.created = std::chrono::system_clock::now();
    return policy;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace quoravin::bench
