// How the protection of an object body is settled: for a write, from the request's
// "x-amz-server-side-encryption…" headers and the bucket's default; for a read, from the
// version's envelope and the read's customer-key headers. KMS makes and opens the data keys for
// the caller; the only state here is the provider slot, whose lock is never held across a call
// into KMS.
#include <openssl/crypto.h>

#include <algorithm>
#include <array>

#include "clients/catalog/protection.hpp"
#include "models/base64.hpp"
#include "models/digest.hpp"
#include "models/json/reader.hpp"
#include "models/s3/arns.hpp"
#include "services/invocation/key_provider.hpp"
#include "services/s3/components.hpp"
#include "services/s3/encryption/customer_key.hpp"
#include "services/s3/encryption/server_side.hpp"
#include "services/s3/encryption/service_caller.hpp"
#include "services/s3/stored_encryption/encryption.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;

namespace {

using namespace std::string_view_literals;
using encryption::EncryptionContext;
using encryption::Envelope;
using encryption::Sealer;
using SecretProtector = clients::catalog::protection::SecretProtector;

// The encryption headers a write may carry. A new header has to be added here first, or
// `encryption_write` answers it with 501.
constexpr std::array written_headers = {
    encryption::algorithm_header,    encryption::context_header,
    encryption::customer_key_header, encryption::kms_key_header,
    encryption::customer_md5_header, encryption::customer_algorithm_header,
    encryption::bucket_key_header};

AwsError refused_sse(const char* message) { return AwsError("InvalidRequest", message, 400); }
AwsError unauthentic() { return AwsError::internal("Encrypted object authentication failed"); }

const std::string* named_header(const Headers& headers, std::string_view name) {
    const auto found = headers.find(std::string(name));
    return found == headers.end() ? nullptr : &found->second;
}

// The headers that begin with `prefix`, which an ordered map keeps together.
template <class Visit>
void each_prefixed(const Headers& headers, std::string_view prefix, Visit&& visit) {
    // The lower bound is the first name not less than the prefix. Names with that prefix follow it
    // without a gap, so the walk can stop at the first name that lacks it.
    for (auto it = headers.lower_bound(std::string(prefix));
         it != headers.end() && it->first.starts_with(prefix); ++it) {
        visit(it->first);
    }
}

bool any_prefixed(const Headers& headers, std::string_view prefix) {
    // One look is enough: if a name has the prefix, the first name at or after the prefix has it
    // too.
    const auto it = headers.lower_bound(std::string(prefix));
    return it != headers.end() && it->first.starts_with(prefix);
}

Sealer sealer_of(const models::kms::SecretBytes& key) {
    return SecretProtector::from_key(key.bytes());
}

// The encryption context a KMS write names: canonical base64 of a JSON object of strings.
models::kms::EncryptionContext requested_context(const std::string& header) {
    const auto bytes = models::base64::decode(header);
    if (!bytes) throw refused_sse("Invalid encryption context");
    nlohmann::json value;
    try {
        // Nesting is cut short while parsing; since the entries must be strings, a deeper document
        // could not be accepted below anyway.
        value = models::json::parse(*bytes, {.max_depth = 4});
    } catch (const std::exception&) {
        throw refused_sse("Invalid encryption context");
    }
    if (!value.is_object()) throw refused_sse("Invalid encryption context");
    models::kms::EncryptionContext context;
    for (const auto& [name, entry] : value.items()) {
        if (!entry.is_string()) throw refused_sse("Invalid encryption context");
        context.emplace(name, entry.get<std::string>());
    }
    return context;
}

}  // namespace

// A null provider empties the slot, after which KMS writes and reads fail with 503. Calls that
// already took the earlier handle finish with it.
void encryption::ServerSideEncryption::set_encryption_provider(
    std::shared_ptr<invocation::KeyProvider> provider) {
    std::lock_guard lock(provider_mutex_);
    provider_ = std::move(provider);
}

std::shared_ptr<invocation::KeyProvider> encryption::ServerSideEncryption::key_provider() const {
    // The handle is copied under the lock and used outside it, so a slow KMS call blocks nobody
    // and the provider stays alive even if it is replaced meanwhile.
    std::shared_ptr<invocation::KeyProvider> provider;
    {
        std::lock_guard lock(provider_mutex_);
        provider = provider_;
    }
    if (!provider) throw AwsError("KMSUnavailable", "Local KMS provider unavailable", 503);
    return provider;
}

// Vets header names first, then settles SSE-C, the bucket default, the algorithm and the key, and
// turns to KMS last, so a request refused for its headers has no data key made. `headers` may
// already be edited when this throws.
std::optional<EncryptionContext> encryption::ServerSideEncryption::encryption_write(
    std::string_view bucket, Headers& headers, const models::caller::Caller& caller) const {
    // An unknown name is refused instead of ignored, since the client would otherwise believe in a
    // protection that was not applied.
    each_prefixed(headers, encryption::algorithm_header, [](const std::string& name) {
        if (std::find(written_headers.begin(), written_headers.end(), name) ==
            written_headers.end()) {
            throw AwsError("NotImplemented", "Encryption header unsupported", 501);
        }
    });
    // One customer header of the three is enough to choose SSE-C, so an incomplete set reaches
    // `customer_key` and is refused there instead of being stored without the key.
    const bool customer = named_header(headers, encryption::customer_key_header) ||
                          named_header(headers, encryption::customer_algorithm_header) ||
                          named_header(headers, encryption::customer_md5_header);
    // This branch returns before the bucket default and the KMS checks, so neither affects an
    // SSE-C write.
    if (customer) {
        if (named_header(headers, encryption::algorithm_header)) {
            throw refused_sse("Conflicting encryption modes");
        }
        Sealer sealer;
        std::string md5;
        {
            // The key's bytes are wiped as this scope ends, the sealer keeping its own copy.
            const auto key = encryption::customer_key(headers);
            sealer = sealer_of(key.key);
            md5 = key.md5;
        }
        // The key's text goes too, overwritten first: it is never stored.
        const auto sent = headers.find(std::string(encryption::customer_key_header));
        // `customer_key` has already refused headers without a key, so `sent` is a real entry. A
        // plain fill just before the erase could be optimized away; `OPENSSL_cleanse` is not.
        OPENSSL_cleanse(sent->second.data(), sent->second.size());
        headers.erase(sent);
        return EncryptionContext{Envelope{std::string(encryption::sse_customer), {}, md5, {}},
                                 {std::move(sealer)}};
    }
    // The default counts only when the request names no algorithm. It then replaces a key ID sent
    // alone: "request-key" becomes "default-key".
    if (!named_header(headers, encryption::algorithm_header)) {
        BucketPtr record;
        try {
            record = s3().bucket(bucket);
        } catch (const AwsError&) {
        }
        const std::string* stored = nullptr;
        if (record) {
            const auto found = record->settings.find("encryption");
            if (found != record->settings.end()) stored = &found->second;
        }
        if (stored) {
            // A stored text that does not read throws from here, so the write fails instead of
            // going on without the bucket's protection.
            const auto fallback = defaults_.of(*stored);
            if (fallback->algorithm) {
                // Written into the caller's headers, so the default passes the same checks below
                // as a request's own choice.
                headers.insert_or_assign(std::string(encryption::algorithm_header),
                                         *fallback->algorithm);
            }
            if (fallback->kms_key_id) {
                headers.insert_or_assign(std::string(encryption::kms_key_header),
                                         *fallback->kms_key_id);
            }
        }
    }
    // The comparison is exact: "false" passes, "False" and "true" are refused.
    if (const auto* bucket_key = named_header(headers, encryption::bucket_key_header);
        bucket_key && *bucket_key != "false") {
        throw AwsError("NotImplemented", "S3 Bucket Keys are not supported", 501);
    }
    const auto* named = named_header(headers, encryption::algorithm_header);
    // With no algorithm the checks run as for AES256, so a KMS key ID or context sent alone is
    // refused instead of dropped. `named` still tells the two cases apart below.
    const std::string algorithm = named ? *named : "AES256";
    if (algorithm == "AES256") {
        if (named_header(headers, encryption::kms_key_header) ||
            named_header(headers, encryption::context_header)) {
            throw refused_sse("KMS headers require KMS encryption");
        }
        // Only a named AES256 asks for sealing, so only then must the store encrypt; a write that
        // names nothing goes to either kind of store.
        if (named && !s3().blob_store().encrypted()) {
            throw AwsError("NotImplemented", "SSE-S3 store unavailable", 501);
        }
        return std::nullopt;
    }
    if (algorithm != encryption::sse_kms && algorithm != encryption::sse_kms_dual) {
        throw refused_sse("Unknown encryption algorithm");
    }
    // The pointer stays good when the context header is erased below, as erasing a map entry
    // leaves the others in place.
    const auto* key_id = named_header(headers, encryption::kms_key_header);
    if (!key_id) throw refused_sse("Explicit local KMS key ID required");
    models::kms::EncryptionContext context;
    if (const auto found = headers.find(std::string(encryption::context_header));
        found != headers.end()) {
        // The text is taken out before the erase, which ends `found`, and the erase comes before
        // parsing, so the header is gone even if the text is refused.
        const std::string text = std::move(found->second);
        headers.erase(found);
        context = requested_context(text);
    }
    // Replaces a value the request may have sent under this name: "mine" becomes
    // "arn:aws:s3:::bkt". The context thus names the real bucket.
    context.insert_or_assign("aws:s3:arn", models::s3::bucket_arn(bucket));
    // Taken once, so both layers of a dual-layer write get their keys from the same provider.
    const auto provider = key_provider();
    EncryptionContext settled{Envelope{algorithm, {}, std::nullopt, context}, {}};
    const std::size_t layers = algorithm == encryption::sse_kms_dual ? 2 : 1;
    for (std::size_t layer = 0; layer < layers; ++layer) {
        // Each layer gets a data key of its own. Sealer and wrapped key are added together, so
        // equal positions belong to one layer; reads rebuild the sealers in this order.
        auto generated = provider->generate(caller, *key_id, context);
        settled.protectors.push_back(sealer_of(generated.plaintext));
        settled.envelope.wrapped.push_back(std::move(generated.wrapped));
    }
    return settled;
}

std::optional<EncryptionContext> encryption::ServerSideEncryption::encryption_read(
    const models::s3::Object& object, const Headers& request_headers,
    const models::caller::Caller& caller) const {
    // Names under the customer prefix pass here even if unknown; for an SSE-C version
    // `customer_key` vets them later.
    each_prefixed(request_headers, encryption::algorithm_header, [](const std::string& name) {
        if (!name.starts_with(encryption::customer_prefix)) {
            throw refused_sse("Only SSE-C encryption headers apply to object reads");
        }
    });
    // The stored envelope alone decides how the body opens; the version's visible encryption
    // headers are not consulted.
    const auto stored = object.headers.find(std::string(encryption::envelope_header));
    if (stored == object.headers.end()) {
        if (any_prefixed(request_headers, encryption::customer_prefix)) {
            throw refused_sse("Object is not SSE-C encrypted");
        }
        return std::nullopt;
    }
    EncryptionContext settled{encryption::envelope_of(stored->second), {}};
    const auto& envelope = settled.envelope;
    if (envelope.mode == encryption::sse_customer) {
        const auto key = encryption::customer_key(request_headers);
        // Comparing digests reports a wrong key as 403 before a reader is made. An envelope
        // without a digest, which `envelope_of` lets through, is refused in the same way.
        if (!envelope.customer_md5 || !models::digest::same_text(*envelope.customer_md5, key.md5)) {
            throw AwsError("AccessDenied", "Incorrect customer key", 403);
        }
        settled.protectors.push_back(sealer_of(key.key));
        return settled;
    }
    // `envelope_of` checks types only, so the number of keys is checked here: one for "aws:kms",
    // two for "aws:kms:dsse". A dual-layer envelope with one key is damage, not a body with one
    // layer.
    const bool kms_mode =
        (envelope.mode == encryption::sse_kms && envelope.wrapped.size() == 1) ||
        (envelope.mode == encryption::sse_kms_dual && envelope.wrapped.size() == 2);
    if (!kms_mode) throw unauthentic();
    const auto provider = key_provider();
    for (const auto& wrapped : envelope.wrapped) {
        // The envelope's own context goes back to KMS, the same one the data keys were made under.
        settled.protectors.push_back(
            sealer_of(provider->unwrap(caller, wrapped, envelope.context)));
    }
    return settled;
}

}  // namespace quoravin::services::s3
