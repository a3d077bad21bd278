// The IAM actions that manage a user's long-term credentials: access keys, login profiles and
// the caller's password change, the account password policy, service-specific credentials, SSH
// public keys and signing certificates.
// Stateless functions over the shared IAM directory; safe from any thread. Replies carry a
// secret only where one was just made (CreateAccessKey, Create/ResetServiceSpecificCredential);
// passwords are never echoed.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "routes/iam/iam.hpp"

namespace quoravin::routes::iam::credentials {

// The access key actions. The verified caller's IAM user name is the target of the actions of
// this module that let "UserName" be absent.
std::span<const Operation> operations();

// The user an action applies to: "UserName" when given (even empty), else the verified caller;
// NoSuchEntity (404) when there is neither.
std::string target_user(const QueryParams& params, const std::optional<std::string>& verified);

// The record's text under `key`; empty when missing or not text.
std::string field(const nlohmann::json& record, std::string_view key);

// A result of one element.
Nodes single(XmlNode node);

// The element `element` of one credential: UserName, the id element, Status and the date
// element, always written (empty where the record holds no text).
XmlNode base(std::string element, const nlohmann::json& record, std::string id_element,
             std::string date_element);

// The Update… (to "Status") and Delete… actions of access keys, service-specific credentials,
// SSH public keys and signing certificates. The SSH keys' and certificates' identifier is read
// before the user, and an SSH key's user must be named. Nothing in reply.
Nodes change_credential(IamComponents& iam, std::string_view action, const QueryParams& params,
                        const Caller& caller);

namespace passwords {
// Login profiles, the account password policy and ChangePassword.
std::span<const Operation> operations();
// LoginProfile: UserName, CreateDate and PasswordResetRequired.
XmlNode profile(const nlohmann::json& record);
}  // namespace passwords

namespace specific {
// The service-specific credential actions.
std::span<const Operation> operations();
// One service-specific credential: the base children, ServiceName, the user name (or alias),
// the secret when the record holds it in clear, and ExpirationDate when set.
XmlNode node(std::string element, const nlohmann::json& record);
}  // namespace specific

namespace public_keys {
// SSH public keys and signing certificates: upload, read, list, change status and delete.
std::span<const Operation> operations();
// SSHPublicKey elements: the base children and, when `detailed`, SSHPublicKeyBody and
// Fingerprint.
XmlNode ssh_node(std::string element, const nlohmann::json& record, bool detailed);
// Certificate elements: the base children and CertificateBody.
XmlNode cert_node(std::string element, const nlohmann::json& record);
}  // namespace public_keys

}  // namespace quoravin::routes::iam::credentials
