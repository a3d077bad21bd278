// What a CertifiedKey holds, in OpenSSL's terms; only the TLS code includes this.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <vector>

#include "routes/tls/certificates.hpp"

namespace quoravin::routes::tls {

struct CertifiedKey::Parts {
    X509* leaf = nullptr;
    STACK_OF(X509) * chain = nullptr;  // the certificates after the leaf
    EVP_PKEY* key = nullptr;
    ~Parts();
};

}  // namespace quoravin::routes::tls
