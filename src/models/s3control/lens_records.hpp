// Typed records of the `storage` member of the S3 Control state that Storage Lens keeps: a
// configuration under "<region>/configuration/<id>" and a group under "<region>/group/<name>".
// Each is read from and written to the same JSON object the stored document holds, members it
// does not know included, so that a data directory written before keeps loading and is written
// back as it was. Plain values.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quoravin::models::s3control {

// A Storage Lens configuration: its ARN and home region, the configuration as its get call
// answers it (with its "StorageLensArn"), its tag list, and the date (YYYY-MM-DD) of the last
// day its metrics were exported for, once one was.
struct StorageLensConfigurationRecord {
    // The member names of the stored object.
    static constexpr std::array<std::string_view, 5> members = {"Arn", "Region", "config", "Tags",
                                                                "last_export"};

    std::string arn;
    std::string region;
    nlohmann::json configuration = nlohmann::json::object();
    nlohmann::json tags = nlohmann::json::array();
    std::optional<std::string> last_export;
    // The stored members this type does not know, written back as they are.
    nlohmann::json others = nlohmann::json::object();

    // The stored object: `others`, then the members above under their stored names,
    // "last_export" only when set.
    nlohmann::json to_json() const;
    // The record of a stored object; none for a value that is not an object, misses a member
    // that is not optional, or holds one of another type (a text member not a text, "Tags" not
    // a list).
    static std::optional<StorageLensConfigurationRecord> from_json(const nlohmann::json& stored);
};

// A Storage Lens group: its ARN and region, the group as its get call answers it (with its
// "StorageLensGroupArn"), and its tag list.
struct StorageLensGroupRecord {
    static constexpr std::array<std::string_view, 4> members = {"Arn", "Region", "group", "Tags"};

    std::string arn;
    std::string region;
    nlohmann::json group = nlohmann::json::object();
    nlohmann::json tags = nlohmann::json::array();
    nlohmann::json others = nlohmann::json::object();

    // As StorageLensConfigurationRecord::to_json.
    nlohmann::json to_json() const;
    // As StorageLensConfigurationRecord::from_json.
    static std::optional<StorageLensGroupRecord> from_json(const nlohmann::json& stored);
};

}  // namespace quoravin::models::s3control
