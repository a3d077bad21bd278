// Mfa: virtual MFA devices, their binding to users, and the account root's
// device for S3 MFA Delete.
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
#include "services/invocation/mfa_verifier.hpp"

namespace quoravin::services::iam::directory {

class IamComponents;

class Mfa final : public invocation::MfaVerifier, private engine::Component<IamComponents> {
  public:
    using Component::Component;

    // Virtual MFA devices, kept in `credentials` under their serials
    // (models::iam::mfa_arn of the path and the name). Every operation throws AwsError; a failure
    // changes nothing. Seeds are drawn, rendered and sealed outside the catalog's lock; codes
    // are compared under it, and each accepted pair moves the device's last counter in the same
    // transaction, so no pair is accepted twice.

    // Creates an unassigned device; its record without "secret", plus "base32_seed" and
    // "qr_png" (both base64), the only time the seed leaves the system.
    nlohmann::json create_virtual_mfa(std::string_view name, std::string_view path,
                                      const std::vector<models::tag::Tag>& tags);
    // Deletes an unassigned device ("DeleteConflict" while assigned).
    void delete_virtual_mfa(std::string_view serial);
    // The public views of the devices of `assignment_status` ("Assigned", "Unassigned" or
    // "Any"), in serial order.
    std::vector<nlohmann::json> virtual_mfa_devices(std::string_view assignment_status) const;
    // Merges the tags into the device's by key.
    void tag_mfa(std::string_view serial, const std::vector<models::tag::Tag>& tags);
    // The form of a virtual MFA serial of this account; looks nothing up.
    void validate_mfa_serial(std::string_view serial) const;
    // Binds the device to the user (or, with `resync`, re-proves a binding) with the codes of two
    // consecutive steps, the first of the previous or the current one.
    void verify_mfa_pair(std::string_view user_name, std::string_view serial,
                         std::string_view code1, std::string_view code2, bool resync);
    // Unbinds the device from the user; its last counter stays.
    void deactivate_mfa(std::string_view user_name, std::string_view serial);
    // The public views of the devices bound to the user, in serial order.
    std::vector<nlohmann::json> mfa_devices(std::string_view user_name) const;
    // FIDO security keys only, of which none are kept: always throws once the user exists.
    nlohmann::json get_mfa_device(std::string_view user_name, std::string_view serial) const;

    // The account root's MFA device for S3 MFA Delete ("s3_root_mfa" of the account settings).
    // Enrols it from the serial and the base32 seed; the same two values keep the stored device
    // and its last counter. Neither value appears in an error.
    void configure_root_mfa(std::string_view serial, std::string_view base32_seed);
    // The refusals of `configure_root_mfa` that need no stored state: "Invalid base32 root MFA
    // seed" and "Invalid root MFA enrollment" (a start checks them before its state loads).
    static void check_root_enrollment(std::string_view serial, std::string_view base32_seed,
                                      const std::string& account);
    // Accepts, once, a code of the previous, current or next step from the account root;
    // "AccessDenied" for anything else, the protector's error when the seed does not open.
    void verify_root(std::string_view caller_arn, std::string_view serial,
                     std::string_view code) const override;

    // The tags of the device `serial`, and the removal of the given keys from them
    // ("NoSuchEntity" for the virtual MFA device when there is none).
    std::vector<models::tag::Tag> mfa_tags(std::string_view serial) const;
    void untag_mfa(std::string_view serial, const std::vector<std::string>& keys);
};

}  // namespace quoravin::services::iam::directory
