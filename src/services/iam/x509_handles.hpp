// OpenSSL objects owned by unique_ptr, and the few readings of X.509 certificates that the IAM
// credential modules share (a DER certificate with nothing after it, a validity time in seconds).
// Include from source files only: it brings in the OpenSSL headers. Stateless, thread-safe.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>

namespace quoravin::services::iam::x509 {

template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* value) const {
        Free(value);
    }
};

using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;

// Empties the thread's OpenSSL error queue when it goes out of scope, so that a refused input
// leaves nothing behind for the next OpenSSL caller on the thread.
struct ClearErrors {
    ClearErrors() = default;
    ClearErrors(const ClearErrors&) = delete;
    ClearErrors& operator=(const ClearErrors&) = delete;
    ~ClearErrors() { ERR_clear_error(); }
};

// The certificate when `der` is exactly one DER X.509 certificate; null otherwise.
inline Certificate decode_certificate(std::string_view der) {
    const auto* begin = reinterpret_cast<const unsigned char*>(der.data());
    const auto* p = begin;
    Certificate out(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (out && p != begin + der.size()) out.reset();
    return out;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
inline std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A validity time in whole seconds since the Unix epoch; nothing when it does not read.
inline std::optional<std::int64_t> seconds(const ASN1_TIME* time) {
    std::tm tm{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return std::nullopt;
    const auto days = days_from_civil(std::int64_t{tm.tm_year} + 1900,
                                      static_cast<unsigned>(tm.tm_mon + 1),
                                      static_cast<unsigned>(tm.tm_mday));
    return days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

}  // namespace quoravin::services::iam::x509
