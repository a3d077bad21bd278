/*
 * Turns a request's customer encryption headers into a checked key and its digest. Unknown header
 * names are refused first, then the algorithm, the key and the digest are checked in that order,
 * so the first problem decides the message.
 */
#include "services/s3/encryption/customer_key.hpp"

#include "models/base64.hpp"
#include "models/digest.hpp"
#include "models/error.hpp"
#include "services/s3/checksum.hpp"
#include "services/s3/stored_encryption/encryption.hpp"

namespace quoravin::services::s3::encryption {

namespace {

using models::error::AwsError;

AwsError refused_key(const char* message) { return AwsError("InvalidRequest", message, 400); }

// The pointer refers into `headers` and is valid only while that entry lives; null means absent,
// which differs from an empty value.
const std::string* header_of(const models::s3::Headers& headers, std::string_view name) {
    const auto found = headers.find(std::string(name));
    return found == headers.end() ? nullptr : &found->second;
}

}  // namespace

CustomerKey customer_key(const models::s3::Headers& headers) {
    // The headers are sorted by name, so all names with this prefix stand together and the loop
    // can stop at the first one without it.
    for (auto it = headers.lower_bound(std::string(customer_prefix));
         it != headers.end() && it->first.starts_with(customer_prefix); ++it) {
        if (it->first != customer_key_header && it->first != customer_md5_header &&
            it->first != customer_algorithm_header) {
            throw refused_key("Unsupported customer encryption header");
        }
    }
    const auto* algorithm = header_of(headers, customer_algorithm_header);
    if (!algorithm || *algorithm != "AES256") throw refused_key("SSE-C requires AES256");
    const auto* text = header_of(headers, customer_key_header);
    if (!text) throw refused_key("Customer key required");
    CustomerKey out;
    const auto length = models::base64::decode_fixed(*text, out.key.bytes());
    if (!length) throw refused_key("Invalid customer key");
    // `out.key` holds the bytes only when there were exactly 32 of them; its destructor wipes
    // them on every way out.
    const auto* md5 = header_of(headers, customer_md5_header);
    if (*length != models::kms::secret_size || !md5)
        throw refused_key("Invalid customer key or MD5");
    // The digest covers the 32 decoded bytes, not the base64 text of the header.
    auto digest = checksum::RunningDigest::md5();
    digest.update(out.key.view().data(), out.key.view().size());
    out.md5 = models::base64::encode(digest.finish());
    // Compares base64 text, so the header must use the same padded form that `encode` gives.
    if (!models::digest::same_text(out.md5, *md5)) throw refused_key("Invalid customer key or MD5");
    return out;
}

}  // namespace quoravin::services::s3::encryption
