// What the EFS operations share inside the service: the engine that keeps the catalog, and the
// rules of the throughput and lifecycle settings, pure functions over JSON values.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "models/error.hpp"
#include "services/efs/book.hpp"
#include "services/efs/host.hpp"
#include "services/efs/values.hpp"
#include "services/engine/logged_state.hpp"

namespace quoravin::services::efs {

// The catalog on its engine, with the EFS root its book reads: shared by the service and the
// mounts it hands out, so that a mount outliving the service still reads a live catalog.
namespace runtime {

struct Catalog {
    Catalog(std::shared_ptr<const clock::Clock> clock, std::string account,
            std::shared_ptr<const Root> root_of, std::string name_space)
        : root(std::move(root_of)),
          state(std::move(clock), Book(std::move(account), root.get()),
                {"EFS", std::move(name_space), Book::frame()}) {}

    std::shared_ptr<const Root> root;
    engine::LoggedState<Book> state;
};

}  // namespace runtime

inline AwsError bad(std::string message) { return AwsError("BadRequest", std::move(message), 400); }
inline AwsError unsupported(std::string message) {
    return AwsError("UnsupportedOperation", std::move(message), 400);
}

// Sets "ThroughputMode" and "ProvisionedThroughputInMibps" of the file-system record `record`
// from the members `asked` and the record's current values. Throws "BadRequest" (400): "Invalid
// ThroughputMode", "Elastic throughput is incompatible with maxIO", "Provisioned throughput must
// be 1 to 3414 MiBps", "Provisioned throughput requires provisioned mode".
void throughput(nlohmann::json& record, const Throughput& asked);

// Checks a "LifecyclePolicies" value: an array of at most three policies, each one object of one
// transition member with an accepted value, each transition once. Throws "BadRequest" (400).
void check_lifecycle(const nlohmann::json& value);

// Whether the record belongs to `region`.
inline bool in_region(const nlohmann::json& record, const std::string& region) {
    const auto found = record.find("Region");
    return found != record.end() && found->is_string() && found->get<std::string>() == region;
}

// Calls `visit(record)` for every record of `region` in `records`, in key order: the range of
// keys "{region}:…", which the records of other regions stay out of.
template <class Visit>
void for_region(const std::map<std::string, nlohmann::json>& records, const std::string& region,
                Visit visit) {
    const auto prefix = region + ":";
    for (auto found = records.lower_bound(prefix);
         found != records.end() && found->first.starts_with(prefix); ++found) {
        if (in_region(found->second, region)) visit(found->second);
    }
}

// Calls `visit(record)` for the record of every key of `keys` (an index of the book), in key
// order.
template <class Visit>
void for_keys(const std::map<std::string, nlohmann::json>& records,
              const std::set<std::string>& keys, Visit visit) {
    for (const auto& key : keys) visit(records.at(key));
}

// The public views of the records a Describe lists, in the order `find(state, book, take)`
// hands them to `take`; read in a commit that writes nothing (Settle::record_or_reads), so the
// records shown are durable. `find` may run more than once and throws what the Describe refuses.
template <class Find>
std::vector<nlohmann::json> listed(engine::LoggedState<Book>& state, Find find) {
    std::vector<nlohmann::json> out;
    state.commit(
        [&](Book& book, Book::Change& change, std::int64_t) {
            out.clear();  // a work may run again
            find(change.state(), book,
                 [&](const nlohmann::json& record) { out.push_back(public_view(record)); });
        },
        engine::Settle::record_or_reads);
    return out;
}

}  // namespace quoravin::services::efs
