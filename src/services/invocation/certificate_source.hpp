// CertificateSource: how ELBv2 uses the certificates of the certificate manager: it records which
// resources use a certificate and reads the material for TLS handshakes. Implemented by the
// certificate manager (or a stand-in) and handed over at assembly with Elbv2::with_tls; shared by
// every request thread, so implementations are safe for concurrent calls. ELBv2 never calls it
// while holding its own lock.
#pragma once

#include <string_view>

#include "models/acm/certificate_material.hpp"
#include "models/region.hpp"

namespace quoravin::services::invocation {

class CertificateSource {
  public:
    virtual ~CertificateSource() = default;

    // Records `resource_arn` among the users of the certificate `certificate_arn` of `region`
    // (recording it twice keeps one entry). Throws AwsError, changing nothing:
    // "ResourceNotFoundException" "Certificate does not exist in this region" (400);
    // "ValidationException" "Certificate references must be resource ARNs" (400) when
    // `resource_arn` does not begin with "arn:"; an internal failure when the record cannot be
    // saved.
    virtual void attach(const models::region::Region& region, std::string_view certificate_arn,
                        std::string_view resource_arn) = 0;
    // Removes `resource_arn` from the certificate's users (absent already is no error). Throws
    // AwsError, changing nothing: "ResourceNotFoundException" "Certificate does not exist in this
    // region" (400); an internal failure when the record cannot be saved.
    virtual void detach(const models::region::Region& region, std::string_view certificate_arn,
                        std::string_view resource_arn) = 0;
    // The material of the issued certificate `certificate_arn` of `region`. Throws AwsError:
    // "ResourceNotFoundException" "Certificate does not exist in this region" (400), or another
    // error when the certificate is not issued or its material cannot be read.
    virtual models::acm::CertificateMaterial tls_material(
        const models::region::Region& region, std::string_view certificate_arn) const = 0;
};

}  // namespace quoravin::services::invocation
