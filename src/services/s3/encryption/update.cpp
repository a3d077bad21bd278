// UpdateObjectEncryption: one stored version put under another KMS key in place, under the
// bucket's gate. An SSE-KMS body keeps its bytes and only its data key is wrapped again; an
// SSE-S3 body is copied as it streams into a new SSE-KMS blob, and the old blob goes after the
// commit.
#include "models/aws/arn.hpp"
#include "models/s3/arns.hpp"
#include "services/invocation/key_provider.hpp"
#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/components.hpp"
#include "services/s3/encryption/envelope.hpp"
#include "services/s3/encryption/server_side.hpp"
#include "services/s3/encryption/stream.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/stored_encryption/encryption.hpp"

namespace quoravin::services::s3 {

namespace {

// Stands for stored encryption data that does not hold together: an envelope that does not parse,
// one without exactly one wrapped key, or a new write that came back without a seal.
AwsError authentication_failed() {
    return AwsError::internal("Encrypted object authentication failed");
}

// A KMS ARN of the installation whose account field is `account`.
bool same_account_key(std::string_view arn, std::string_view account) {
    return models::aws::installation_arn(arn, "kms") &&
           models::aws::arn_field(arn, models::aws::ArnField::account) == account;
}

// An absent envelope is not an error at this point: the SSE-KMS branch refuses it later, while the
// SSE-S3 branch goes on without one. A header that is present but rejected by the parser becomes
// an internal error, so the parser's own code and message do not reach the client.
std::optional<encryption::Envelope> stored_envelope(const models::s3::Object& object) {
    const auto found = object.headers.find(std::string(encryption::envelope_header));
    if (found == object.headers.end()) return std::nullopt;
    try {
        return encryption::envelope_of(found->second);
    } catch (const AwsError&) {
        throw authentication_failed();
    }
}

}  // namespace

void encryption::ServerSideEncryption::update_object_encryption(
    std::string_view bucket_name, const std::string& key, const std::optional<std::string>& version,
    const std::string& key_arn, const models::caller::Caller& caller) {
    // Runs before the gate and the bucket lookup, so another account's key gets this answer even
    // when the object does not exist.
    if (!same_account_key(key_arn, s3().account())) {
        throw AwsError("InvalidRequest", "Same-account KMS key ARN required", 400);
    }
    // `held` is declared before `lock` so that it is destroyed after it; the mutex must outlive
    // its guard. The gate stays locked until the commit, because `working` below is a copy of
    // `read`, and a change made under this gate in between would be overwritten.
    auto held = changes_.gate(bucket_name);
    std::lock_guard lock(*held);
    const BucketPtr read = s3().bucket(bucket_name);
    const ObjectPtr old = objects::select(*read, key, version);
    s3().archive().check_object_read(*old);
    if (old->headers.contains("x-quoravin-annotations")) {
        throw AwsError("NotImplemented",
                       "Re-encrypting objects with annotations requires parent-key inheritance "
                       "support",
                       501);
    }
    if (read->settings.contains("x-quoravin-outposts-arn")) {
        throw AwsError("NotImplemented", "Outposts supports only SSE-S3", 501);
    }
    // COMPLIANCE refuses whatever the date, while another mode refuses only while the date lies
    // ahead. With GOVERNANCE until 01:00, a call at 00:00 is refused and one at exactly 01:00
    // passes, since the comparison is strict.
    if (old->legal_hold || old->retention_mode == "COMPLIANCE" ||
        (old->retain_until && changes_.retention_now(*read) < *old->retain_until)) {
        throw AwsError("AccessDenied", "Access Denied", 403);
    }
    const auto source = old->headers.find(std::string(encryption::algorithm_header));
    const std::string protection = source == old->headers.end() ? "" : source->second;
    if (protection != "AES256" && protection != encryption::sse_kms) {
        throw AwsError("InvalidRequest", "Only SSE-S3 and SSE-KMS sources supported", 400);
    }
    const auto provider = key_provider();
    auto envelope = stored_envelope(*old);
    // KMS binds the context to the wrapped key, so an existing envelope's context has to be reused
    // unchanged for the unwrap to succeed. The bucket ARN serves only when there is no envelope.
    const models::kms::EncryptionContext context =
        envelope
            ? envelope->context
            : models::kms::EncryptionContext{{"aws:s3:arn", models::s3::bucket_arn(bucket_name)}};
    // Checked before a key is unwrapped or a blob reserved, so a refusal here leaves nothing to
    // undo.
    for (const char* action : {"GenerateDataKey", "Encrypt", "ReEncryptTo"}) {
        provider->authorize(caller, key_arn, action, context);
    }
    models::s3::Object changed = *old;
    Bucket working = *read;
    if (protection == encryption::sse_kms) {
        if (!envelope || envelope->wrapped.size() != 1) throw authentication_failed();
        // The old key's id is known only from the envelope, which is why this permission is
        // checked here and not in the loop above.
        provider->authorize(caller, envelope->wrapped.front().key_id, "ReEncryptFrom", context);
        provider->authorize(caller, key_arn, "ReEncryptTo", context);
        // The data key itself stays the same, so the stored body still decrypts and `changed.blob`
        // keeps its copied value. Unwrapping has to come before the assignment that replaces the
        // old wrapped key.
        const auto data_key = provider->unwrap(caller, envelope->wrapped.front(), context);
        envelope->wrapped = {provider->wrap(caller, key_arn, data_key, context)};
        changed.headers[std::string(encryption::envelope_header)] = encryption::to_json(*envelope);
        changed.headers[std::string(encryption::kms_key_header)] = key_arn;
        objects::replace(working, key, old, std::move(changed));
        changes_.commit(read.get(), &working);
        return;
    }
    Headers wanted{{std::string(encryption::algorithm_header), std::string(encryption::sse_kms)},
                   {std::string(encryption::kms_key_header), key_arn}};
    const auto sealed = encryption_write(bucket_name, wanted, caller);
    if (!sealed) throw authentication_failed();
    // Until the commit the new blob is only the reservation's: any failure deletes it again.
    Reservation reservation = changes_.reserve_blob(
        s3().ids().uuid(), encryption::stored_size(old->size, sealed->layers()));
    // Names the version and blob of the selected record, so a non-current version is read as
    // itself and not as the current one. The range from 0 to `old->size` covers the whole body.
    const auto body = s3().objects().open_object_reader_encrypted(
        bucket_name, key, old->version_id, 0, old->size, old->blob, {}, caller);
    sealed->put_reader(s3().blob_store(), reservation.blob(), old->size, *body);
    // The headers go into the copy, so ETag, size and version id carry over from the old record.
    sealed->persist(changed.headers, old->size);
    // Taken before the reservation is moved into the commit below.
    changed.blob = reservation.blob();
    objects::replace(working, key, old, std::move(changed));
    changes_.commit_reserved(read, working, std::move(reservation));
}

}  // namespace quoravin::services::s3
