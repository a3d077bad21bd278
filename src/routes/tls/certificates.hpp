// Certificates for the HTTPS listener, chosen per handshake by the server name the client asks
// for. The services that attach certificates to host names (API Gateway domains, ELBv2 HTTPS
// listeners) say which ACM certificate a name has; ACM hands out its material; `certified_key`
// turns the material into what a TLS session presents. Nothing here caches (a store may keep
// what it made per certificate revision): a renewed or re-pointed certificate takes effect with
// the next handshake. All types are safe to share between threads.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::routes::tls {

// The ACM certificate a host name is served with.
struct CertificateReference {
    std::string region;
    std::string arn;
};

// PEM texts of an issued certificate as ACM hands them over.
struct CertificateMaterial {
    std::string certificate;  // the leaf
    std::string private_key;
    std::string chain;  // intermediates, possibly empty
};

// A service that may attach a certificate to a host name (API Gateway, ELBv2).
class HostCertificates {
  public:
    virtual ~HostCertificates() = default;
    virtual std::optional<CertificateReference> tls_certificate(std::string_view host) const = 0;
};

class CertifiedKey;

// The certificate store (ACM): material of currently issued certificates only. Throws
// (AwsError) for anything else.
class CertificateMaterials {
  public:
    virtual ~CertificateMaterials() = default;
    virtual CertificateMaterial tls_material(const std::string& region,
                                             const std::string& arn) const = 0;
    // What a handshake presents for the certificate: `certified_key` of its material. A store
    // may keep what it made while the certificate stays the same. Throws as `tls_material` and
    // `certified_key` do.
    virtual std::shared_ptr<const CertifiedKey> certified(const std::string& region,
                                                          const std::string& arn) const;
};

// What a CertifiedKey holds, in OpenSSL's terms (certified_key.hpp).
struct CertifiedKeyParts;

// A certificate chain (leaf first) with the signing key that matches the leaf. Immutable.
class CertifiedKey {
  public:
    using Parts = CertifiedKeyParts;
    explicit CertifiedKey(std::unique_ptr<Parts> parts);
    ~CertifiedKey();
    CertifiedKey(const CertifiedKey&) = delete;
    CertifiedKey& operator=(const CertifiedKey&) = delete;

    const Parts& parts() const { return *parts_; }

  private:
    std::unique_ptr<Parts> parts_;
};

// `certified_key` refused the material; what() is the reason.
class CertificateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads the material: every certificate of `certificate` and `chain`, in order, and the first
// private key of `private_key` (PKCS#1 RSA, PKCS#8 or SEC1 EC). Keys are RSA, ECDSA on P-256 or
// P-384, or Ed25519. Throws CertificateError: "Invalid certificate PEM", "Invalid private key
// PEM", "Missing private key", "Unsupported TLS signing key", "TLS certificate does not match
// its key".
std::shared_ptr<const CertifiedKey> certified_key(const CertificateMaterial& material);

// What the TLS library asks on every handshake: the certificate to present for a server name
// (empty when the client sent none). Nothing means the handshake fails. Must not throw.
class CertificateResolver {
  public:
    virtual ~CertificateResolver() = default;
    virtual std::shared_ptr<const CertifiedKey> resolve(std::string_view server_name) const = 0;
};

// The system's resolver: the services that attach certificates to host names, asked in order
// (API Gateway's domain names before ELBv2's HTTPS listeners), the first that names a certificate
// deciding; then its material from the certificate store. No store, an unknown name or any
// failure on the way presents nothing.
class Certificates final : public CertificateResolver {
  public:
    Certificates(std::vector<std::shared_ptr<const HostCertificates>> hosts,
                 std::shared_ptr<const CertificateMaterials> materials);

    std::shared_ptr<const CertifiedKey> resolve(std::string_view server_name) const override;

    static constexpr std::string_view debug_name = "ACM SNI resolver";

  private:
    std::vector<std::shared_ptr<const HostCertificates>> hosts_;
    std::shared_ptr<const CertificateMaterials> materials_;
};

}  // namespace quoravin::routes::tls
