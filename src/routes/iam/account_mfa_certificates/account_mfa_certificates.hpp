// The IAM area of the account itself, its virtual MFA devices and its server certificates, each
// with its operation table. Also the tag helpers the area's routes share.
// Stateless functions over the shared IAM directory; safe from any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "routes/iam/iam.hpp"

namespace quoravin::services::iam::catalog {
struct IamState;
}

namespace quoravin::routes::iam::account_mfa_certificates {

// The record's "tags" as a tag list; none when the member is missing or does not read as tags.
std::vector<models::tag::Tag> tags(const nlohmann::json& record);

// One JSON value as the element `name`: texts as text (the policy documents under Document,
// PolicyDocument and AssumeRolePolicyDocument percent-encoded), arrays as "member" children,
// objects as children named by their keys in key order, null as an empty element.
XmlNode json_node(std::string name, const nlohmann::json& value);

}  // namespace quoravin::routes::iam::account_mfa_certificates

namespace quoravin::routes::iam::account_mfa_certificates::account {

// The account actions: alias, summary, authorization details and the STS token preference.
std::span<const Operation> operations();

// The account action `action` answers; nothing for any other action.
Outcome route(IamComponents& iam, std::string_view action, const QueryParams& params);

}  // namespace quoravin::routes::iam::account_mfa_certificates::account

namespace quoravin::routes::iam::account_mfa_certificates::mfa {

// The MFA device actions. GetMFADevice and ListMFADevices read the verified caller's user name
// when "UserName" is absent.
std::span<const Operation> operations();

// The element `name` of a device bound to a user: UserName, SerialNumber and EnableDate, each
// always written.
XmlNode device_node(std::string name, const nlohmann::json& record);

// The element `name` of a virtual device: SerialNumber, Tags and, while it is assigned,
// EnableDate and its User. Throws the user's check or read failure.
XmlNode virtual_node(std::string name, IamComponents& iam, const nlohmann::json& record);

}  // namespace quoravin::routes::iam::account_mfa_certificates::mfa

namespace quoravin::routes::iam::account_mfa_certificates::server_certificates {

// The server certificate actions.
std::span<const Operation> operations();

// The element `name` with Path, ServerCertificateName, ServerCertificateId, Arn, UploadDate and
// Expiration, each always written.
XmlNode metadata(std::string name, const nlohmann::json& record);

}  // namespace quoravin::routes::iam::account_mfa_certificates::server_certificates
