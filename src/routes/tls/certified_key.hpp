// What a CertifiedKey holds, in OpenSSL's terms; only the TLS code includes this.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <vector>

namespace quoravin::routes::tls {

struct CertifiedKeyParts {
    X509* leaf = nullptr;
    STACK_OF(X509) * chain = nullptr;  // the certificates after the leaf
    EVP_PKEY* key = nullptr;
    ~CertifiedKeyParts();
};

}  // namespace quoravin::routes::tls
