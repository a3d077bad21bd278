// SecretSource: where the IAM credential operations draw the random bytes of new secrets.
// OsSecrets reads the operating system's cryptographic random source. Shared by the IAM
// directory object; implementations are safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace quoravin::services::iam::credentials {

class SecretSource {
  public:
    virtual ~SecretSource() = default;
    // `count` random bytes. Throws AwsError InternalFailure "Credential entropy unavailable".
    virtual std::string bytes(std::size_t count) const = 0;
};

class OsSecrets final : public SecretSource {
  public:
    std::string bytes(std::size_t count) const override;
};

// The start of the associated data with which every user credential secret is sealed; the
// credential id follows it, so a sealed secret opens only for the record it was made for.
inline constexpr const char* credential_label = "quoravin-iam-credential:";
// The same for the seeds of virtual MFA devices (the serial follows) and for the account root's
// MFA seed (its serial follows).
inline constexpr const char* mfa_label = "quoravin-iam-mfa:";
inline constexpr const char* root_mfa_label = "quoravin-iam-root-mfa:";

}  // namespace quoravin::services::iam::credentials
