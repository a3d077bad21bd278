// What the EFS operations share inside the service: the engine that keeps the catalog, and the
// rules of the throughput and lifecycle settings, pure functions over JSON values.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "models/error.hpp"
#include "services/efs/book.hpp"
#include "services/efs/efs.hpp"
#include "services/engine/logged_state.hpp"

namespace quoravin::services::efs {

struct Efs::Engine {
    Engine(std::shared_ptr<const clock::Clock> clock, Book book, std::string name_space)
        : state(std::move(clock), std::move(book), {"EFS", std::move(name_space), Book::frame()}) {}

    engine::LoggedState<Book> state;
};

inline AwsError bad(std::string message) { return AwsError("BadRequest", std::move(message), 400); }
inline AwsError unsupported(std::string message) {
    return AwsError("UnsupportedOperation", std::move(message), 400);
}

// Sets "ThroughputMode" and "ProvisionedThroughputInMibps" of the file-system record `record`
// from the request `body` and the record's current values. Throws "BadRequest" (400): "Invalid
// ThroughputMode", "Elastic throughput is incompatible with maxIO", "Provisioned throughput must
// be 1 to 3414 MiBps", "Provisioned throughput requires provisioned mode".
void throughput(nlohmann::json& record, const nlohmann::json& body);

// Checks a "LifecyclePolicies" value: an array of at most three policies, each one object of one
// transition member with an accepted value, each transition once. Throws "BadRequest" (400).
void check_lifecycle(const nlohmann::json& value);

// Whether the record belongs to `region`.
inline bool in_region(const nlohmann::json& record, const std::string& region) {
    const auto found = record.find("Region");
    return found != record.end() && found->is_string() && found->get<std::string>() == region;
}

// Whether the record belongs to the file system `id` of `region`.
inline bool of_file_system(const nlohmann::json& record, const std::string& region,
                           const std::string& id) {
    if (!in_region(record, region)) return false;
    const auto found = record.find("FileSystemId");
    return found != record.end() && found->is_string() && found->get<std::string>() == id;
}

}  // namespace quoravin::services::efs
