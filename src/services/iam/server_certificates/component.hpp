// ServerCertificates: server certificates, with their private keys sealed.
// A component of the IAM directory, which owns it (one per directory, never copied); safe
// to use from any thread: its state is the catalog's, reached under the catalog's lock.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/tag.hpp"
#include "services/engine/component.hpp"

namespace quoravin::services::iam::directory {

class IamComponents;

class ServerCertificates : engine::Component<IamComponents> {
  public:
    using Component::Component;

    // Server certificates, records of `account_settings` under "server_certificate/" + name.
    // The material is checked and the private key sealed before the transaction; no reply or
    // view ever holds the key. Names collide ignoring ASCII case.
    nlohmann::json upload_server_certificate(std::string_view name, std::string_view path,
                                             std::string_view body, std::string_view private_key,
                                             const std::optional<std::string>& chain,
                                             const std::vector<models::tag::Tag>& tags);
    // The public views of the certificates whose path begins with `path_prefix`, by name.
    std::vector<nlohmann::json> server_certificates(std::string_view path_prefix) const;
    void update_server_certificate(std::string_view name,
                                   const std::optional<std::string>& new_name,
                                   const std::optional<std::string>& new_path);
    void tag_server_certificate(std::string_view name, const std::vector<models::tag::Tag>& tags);
    std::string server_certificate_arn(std::string_view path, std::string_view name) const;

    // NoSuchEntity "server certificate" when no record is stored under the name. The read gives
    // the record without its private key; untagging drops the tags with these keys and keeps
    // the others' order.
    nlohmann::json server_certificate(std::string_view name) const;
    void untag_server_certificate(std::string_view name, const std::vector<std::string>& keys);
    void delete_server_certificate(std::string_view name);
};

}  // namespace quoravin::services::iam::directory
