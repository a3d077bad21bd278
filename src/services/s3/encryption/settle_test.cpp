/*
 * Tests how the protection of object bodies is settled, stored and read back, using a whole S3
 * service over test objects, a memory catalog and fake KMS keys. Most cases are table rows of
 * headers with the expected outcome as text: a mode when the call passes, or the error's code,
 * status and message. The fixture installs the fake provider and creates the bucket "bkt"; its
 * helpers send a write or read through the service. Tests outside the fixture check the customer
 * key parser and the envelope's exact bytes without a service.
 */
#include <gtest/gtest.h>

#include "models/base64.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/encryption/customer_key.hpp"
#include "services/s3/stored_encryption/encryption.hpp"
#include "services/s3/encryption/envelope.hpp"
#include "services/s3/encryption/server_side.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_encryption.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_outcome.hpp"

namespace quoravin::services::s3 {
namespace {

using clients::objects::ViewReader;
using encryption::EncryptionContext;
using testing::customer_headers;
using testing::FakeKeys;
using testing::outcome;

// Both keys have the 32 bytes that SSE-C takes but differ in content, so their MD5s differ and one
// can stand for the wrong key.
const std::string kKey(32, 'K');
const std::string kOtherKey(32, 'O');
// A bucket default of SSE-KMS under the key "default-key".
const std::string kKmsDefault =
    "<ServerSideEncryptionConfiguration><Rule><ApplyServerSideEncryptionByDefault>"
    "<SSEAlgorithm>aws:kms</SSEAlgorithm><KMSMasterKeyID>default-key"
    "</KMSMasterKeyID></ApplyServerSideEncryptionByDefault></Rule>"
    "</ServerSideEncryptionConfiguration>";
const models::caller::Caller kUser{"arn:aws:iam::000000000000:user/alice", "alice", "AKIDALICE",
                                   ""};
const models::caller::Caller kRefused{"arn:aws:iam::000000000000:user/refused", "refused",
                                      "AKIDREF", ""};

// Entries of `more` win over those of `headers`. The base is taken by value, so rows built from
// the same headers do not affect each other.
Headers with(Headers headers, const Headers& more) {
    for (const auto& [name, value] : more) headers.insert_or_assign(name, value);
    return headers;
}

// Read from the helper's own headers, so that the expected text has the same encoding as the one
// sent.
std::string md5_of(std::string_view key) {
    return customer_headers(key).at("x-amz-server-side-encryption-customer-key-md5");
}

// Tests keep their own handles to the store and the keys that the service uses, so they can count
// KMS calls, set refusals and measure blobs. `encrypting` tells whether the store seals bodies
// itself, which SSE-S3 depends on.
struct SseFixture : ::testing::Test {
    explicit SseFixture(bool encrypting = true)
        : store(std::make_shared<testing::TestObjects>(encrypting)),
          s3(S3::persistent(store, std::make_shared<testing::MemoryCatalog>(),
                            std::make_shared<ids::RandomIds>(),
                            std::make_shared<clock::ManualClock>())),
          keys(std::make_shared<FakeKeys>()) {
        s3->encryption().set_encryption_provider(keys);
        s3->bucket_settings().create_bucket_with_acl("bkt", "us-east-1", std::nullopt);
    }

    // What `encryption_write` settles for `headers`: the mode and the count of data keys, "none",
    // or the refusal.
    std::string settled(Headers headers, const models::caller::Caller& caller = kUser) {
        // Filled only when the call returns; after a throw the outcome text is returned in its
        // place. `headers` is this function's own copy, as `encryption_write` edits what it gets.
        std::string mode;
        const auto result = outcome([&] {
            const auto context = s3->encryption().encryption_write("bkt", headers, caller);
            mode = context ? context->envelope.mode + " " +
                                 std::to_string(context->envelope.wrapped.size())
                           : "none";
        });
        return result == "passed" ? mode : result;
    }

    // Stores `body` under `key` with the protection `headers` settle; the stored record.
    ObjectPtr put(const std::string& key, std::string_view body, Headers headers,
                  const models::caller::Caller& caller = kUser) {
        // Has to come before the headers are moved into the store call: it takes out the customer
        // key and inserts the bucket's default, and the record keeps the result.
        const auto context = s3->encryption().encryption_write("bkt", headers, caller);
        ViewReader reader(body);
        return s3->objects().put_reader_context("bkt", key, body.size(), reader, std::move(headers),
                                                {}, std::nullopt, std::nullopt, {}, std::nullopt,
                                                context);
    }

    std::string read(const std::string& key, const Headers& headers,
                     const models::caller::Caller& caller = kUser) {
        const auto record = s3->objects().metadata("bkt", key, std::nullopt);
        auto reader = s3->objects().open_object_reader_encrypted(
            "bkt", key, std::nullopt, 0, record->size, record->blob, headers, caller);
        // Sized for the plain body, then cut to what was read, so a short read shows up as a
        // shorter string and not as trailing zero bytes.
        std::string out(record->size, '\0');
        out.resize(clients::objects::read_fully(*reader, out.data(), out.size()));
        return out;
    }

    std::shared_ptr<testing::TestObjects> store;
    std::shared_ptr<S3> s3;
    std::shared_ptr<FakeKeys> keys;
};

// The rows also fix the order of the checks: with no headers at all, the complaint is about the
// algorithm, not about the key or its MD5.
TEST(SseCustomerKey, ReadsTheThreeHeaders) {
    const auto valid = customer_headers(kKey);
    const auto key = encryption::customer_key(valid);
    EXPECT_EQ(key.key.view(), kKey);
    EXPECT_EQ(key.md5, md5_of(kKey));

    const std::string customer = "x-amz-server-side-encryption-customer-";
    // 32 bytes encode to 44 base64 characters, the last a "="; keeping 43 drops just the padding,
    // which must be enough for a refusal.
    const std::string unpadded = models::base64::encode(kKey).substr(0, 43);
    // The 31-byte and 33-byte rows carry the MD5 of their own key, so the length alone makes them
    // fail.
    const struct {
        std::string label;
        Headers headers;
        std::string outcome;
    } cases[] = {
        {"no header at all", {}, "InvalidRequest 400 SSE-C requires AES256"},
        {"another algorithm", with(valid, {{customer + "algorithm", "aes256"}}),
         "InvalidRequest 400 SSE-C requires AES256"},
        {"an unknown customer header", with(valid, {{customer + "foo", "1"}}),
         "InvalidRequest 400 Unsupported customer encryption header"},
        {"unpadded key", with(valid, {{customer + "key", unpadded}}),
         "InvalidRequest 400 Invalid customer key"},
        {"31-byte key", customer_headers(std::string(31, 'k')),
         "InvalidRequest 400 Invalid customer key or MD5"},
        {"33-byte key", customer_headers(std::string(33, 'k')),
         "InvalidRequest 400 Invalid customer key or MD5"},
        {"another key's MD5", with(valid, {{customer + "key-md5", md5_of(kOtherKey)}}),
         "InvalidRequest 400 Invalid customer key or MD5"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(outcome([&] { encryption::customer_key(row.headers); }), row.outcome)
            << row.label;
    }
    // `with` can add or replace but not remove, so a missing header needs a copy and an erase. The
    // missing key has a message of its own.
    Headers keyless = valid;
    keyless.erase(customer + "key");
    EXPECT_EQ(outcome([&] { encryption::customer_key(keyless); }),
              "InvalidRequest 400 Customer key required");
    // A missing MD5 gives the same message as a wrong one.
    Headers md5less = valid;
    md5less.erase(customer + "key-md5");
    EXPECT_EQ(outcome([&] { encryption::customer_key(md5less); }),
              "InvalidRequest 400 Invalid customer key or MD5");
}

// Covers the branches of `encryption_write` when the bucket has no default, then what it leaves in
// the headers, then a service without a KMS provider.
TEST_F(SseFixture, WriteHeaderVetting) {
    const Headers kms{{"x-amz-server-side-encryption", "aws:kms"},
                      {"x-amz-server-side-encryption-aws-kms-key-id", "k1"}};
    // Wraps JSON in base64 as the header carries it, so these rows get past the decoding and fail,
    // if at all, on the JSON itself.
    const auto context_of = [](std::string_view json) {
        return Headers{{"x-amz-server-side-encryption-context", models::base64::encode(json)}};
    };
    // A passing outcome is the mode and the number of wrapped keys: "SSE-C 0" because the customer
    // key is never wrapped, "aws:kms:dsse 2" for one key per layer.
    const struct {
        std::string label;
        Headers headers;
        std::string outcome;
    } cases[] = {
        {"nothing", {}, "none"},
        {"SSE-S3", {{"x-amz-server-side-encryption", "AES256"}}, "none"},
        {"an unknown encryption header",
         {{"x-amz-server-side-encryption-foo", "1"}},
         "NotImplemented 501 Encryption header unsupported"},
        {"SSE-C", customer_headers(kKey), "SSE-C 0"},
        {"SSE-C beside SSE-S3",
         with(customer_headers(kKey), {{"x-amz-server-side-encryption", "AES256"}}),
         "InvalidRequest 400 Conflicting encryption modes"},
        {"a 31-byte customer key", customer_headers(std::string(31, 'k')),
         "InvalidRequest 400 Invalid customer key or MD5"},
        {"SSE-C looks at no KMS or bucket-key header",
         with(customer_headers(kKey),
              {{"x-amz-server-side-encryption-aws-kms-key-id", "k1"},
               {"x-amz-server-side-encryption-bucket-key-enabled", "true"}}),
         "SSE-C 0"},
        {"bucket key false",
         with(kms, {{"x-amz-server-side-encryption-bucket-key-enabled", "false"}}), "aws:kms 1"},
        {"bucket key true",
         {{"x-amz-server-side-encryption-bucket-key-enabled", "true"}},
         "NotImplemented 501 S3 Bucket Keys are not supported"},
        {"bucket key False",
         {{"x-amz-server-side-encryption-bucket-key-enabled", "False"}},
         "NotImplemented 501 S3 Bucket Keys are not supported"},
        {"a KMS key without KMS",
         {{"x-amz-server-side-encryption-aws-kms-key-id", "k1"}},
         "InvalidRequest 400 KMS headers require KMS encryption"},
        {"a KMS key with AES256",
         {{"x-amz-server-side-encryption", "AES256"},
          {"x-amz-server-side-encryption-aws-kms-key-id", "k1"}},
         "InvalidRequest 400 KMS headers require KMS encryption"},
        {"a context with AES256",
         with({{"x-amz-server-side-encryption", "AES256"}}, context_of("{}")),
         "InvalidRequest 400 KMS headers require KMS encryption"},
        {"another algorithm",
         {{"x-amz-server-side-encryption", "AES128"}},
         "InvalidRequest 400 Unknown encryption algorithm"},
        {"KMS without a key",
         {{"x-amz-server-side-encryption", "aws:kms"}},
         "InvalidRequest 400 Explicit local KMS key ID required"},
        {"a context with a number", with(kms, context_of(R"({"a":1})")),
         "InvalidRequest 400 Invalid encryption context"},
        {"a context that is a list", with(kms, context_of(R"(["a"])")),
         "InvalidRequest 400 Invalid encryption context"},
        {"a context not in base64", with(kms, {{"x-amz-server-side-encryption-context", "e30"}}),
         "InvalidRequest 400 Invalid encryption context"},
        {"SSE-KMS", kms, "aws:kms 1"},
        {"dual-layer SSE-KMS", with(kms, {{"x-amz-server-side-encryption", "aws:kms:dsse"}}),
         "aws:kms:dsse 2"},
        {"a caller KMS refuses", kms, "AccessDeniedException 403 KMS access denied"},
    };
    for (const auto& row : cases) {
        // The label picks the caller: the last row has the same headers as "SSE-KMS" and differs
        // only in who asks.
        const auto& caller = row.label == "a caller KMS refuses" ? kRefused : kUser;
        EXPECT_EQ(settled(row.headers, caller), row.outcome) << row.label;
    }
    // Refusals asked KMS for nothing: only the three KMS rows that passed or were refused did.
    EXPECT_EQ(keys->generated, 1 + 1 + 2 + 1);

    // The customer key and the request's context never stay among the stored headers.
    Headers sent = with(customer_headers(kKey), {{"content-type", "text/plain"}});
    // The result is dropped on purpose: this part looks at the edits made to `sent`.
    s3->encryption().encryption_write("bkt", sent, kUser);
    EXPECT_FALSE(sent.contains("x-amz-server-side-encryption-customer-key"));
    EXPECT_TRUE(sent.contains("x-amz-server-side-encryption-customer-key-md5"));
    // The request claims "aws:s3:arn" for itself, to show that the bucket's ARN replaces it while
    // "team" is kept.
    Headers named = with(kms, context_of(R"({"team":"a","aws:s3:arn":"mine"})"));
    const auto context = s3->encryption().encryption_write("bkt", named, kUser);
    EXPECT_FALSE(named.contains("x-amz-server-side-encryption-context"));
    EXPECT_EQ(context->envelope.context,
              (models::kms::EncryptionContext{{"aws:s3:arn", "arn:aws:s3:::bkt"}, {"team", "a"}}));

    // With the slot empty, KMS writes fail while SSE-C still settles, since that branch returns
    // before a provider is asked for.
    s3->encryption().set_encryption_provider(nullptr);
    EXPECT_EQ(settled(kms), "KMSUnavailable 503 Local KMS provider unavailable");
    EXPECT_EQ(settled(customer_headers(kKey)), "SSE-C 0");
}

// The kind of store is fixed when the fixture is built, so a store that does not seal needs a
// fixture of its own.
struct PlainStoreFixture : SseFixture {
    PlainStoreFixture() : SseFixture(false) {}
};

TEST_F(PlainStoreFixture, SseS3NeedsAStoreThatSeals) {
    // Asking for AES256 by name is refused, as nothing would seal the body; the same write without
    // the header passes and is stored as it comes.
    EXPECT_EQ(settled({{"x-amz-server-side-encryption", "AES256"}}),
              "NotImplemented 501 SSE-S3 store unavailable");
    EXPECT_EQ(settled({}), "none");
}

TEST_F(SseFixture, TheBucketDefaultAppliesToWritesWithoutTheirOwn) {
    s3->bucket_settings().put_setting("bkt", "encryption", kKmsDefault);
    // A key ID without an algorithm does not count as the request's own choice, so the default
    // applies as a whole and replaces this key too.
    Headers headers{{"x-amz-server-side-encryption-aws-kms-key-id", "request-key"}};
    const auto context = s3->encryption().encryption_write("bkt", headers, kUser);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->envelope.mode, "aws:kms");
    EXPECT_EQ(context->envelope.wrapped.at(0).key_id, FakeKeys::arn("default-key"));
    // The edit is visible to the caller, whose headers now name the key that was really used.
    EXPECT_EQ(headers.at("x-amz-server-side-encryption-aws-kms-key-id"), "default-key");
    // A request's own algorithm wins over the default.
    EXPECT_EQ(settled({{"x-amz-server-side-encryption", "AES256"}}), "none");
    EXPECT_EQ(settled(customer_headers(kKey)), "SSE-C 0");

    // A stored text that no longer reads is damage, not a write without default.
    s3->state().update("bkt", [](Bucket& bucket) { bucket.settings["encryption"] = "<broken"; });
    // The same service has just applied the good default, so this also shows that a changed text
    // takes effect at once and no earlier reading is reused. The broken text was put straight into
    // the state.
    EXPECT_EQ(settled({}), "InternalFailure 500 Encrypted object authentication failed");
    // Removing the setting ends the failure: without a stored text there is nothing to read.
    s3->bucket_settings().delete_setting("bkt", "encryption");
    EXPECT_EQ(settled({}), "none");
}

// The S3 service's own writers and readers (access logs, reports, other services) have no
// request: KMS judges them as the S3 service principal, which it may refuse like any caller.
TEST_F(SseFixture, InProcessAccessAsksKmsAsTheS3Service) {
    s3->bucket_settings().put_setting("bkt", "encryption", kKmsDefault);
    // This call takes no caller and no encryption headers, so the bucket default has to bring in
    // KMS and the service must name itself as caller.
    const auto stored = s3->objects().put_object("bkt", "log", "log entry", {}, {});
    EXPECT_EQ(stored->headers.at("x-amz-server-side-encryption"), "aws:kms");
    EXPECT_EQ(s3->objects().fetch_version("bkt", "log", std::nullopt).body, "log entry");

    // Set only after "log" is stored, so its later read fails because of KMS and not because the
    // object is missing.
    keys->refused_principal = "s3.amazonaws.com";
    const std::string refused = "AccessDeniedException 403 KMS access denied";
    EXPECT_EQ(outcome([&] { s3->objects().put_object("bkt", "log2", "entry", {}, {}); }), refused);
    EXPECT_EQ(outcome([&] { s3->objects().fetch_version("bkt", "log", std::nullopt); }), refused);
    // The refused write left no record behind, as the data key is asked for before anything is
    // stored.
    EXPECT_EQ(outcome([&] { s3->objects().metadata("bkt", "log2", std::nullopt); }),
              "NoSuchKey 404 The specified key does not exist");
}

// Settles reads against one version of each kind, without opening a body, and then against
// envelopes damaged by hand.
TEST_F(SseFixture, ReadHeaderVetting) {
    // Three kinds of record: no envelope, a customer key's envelope and a KMS envelope with one
    // wrapped key.
    const auto plain = put("plain", "plain body", {});
    const auto sealed = put("sse-c", "customer body", customer_headers(kKey));
    const auto kms = put("kms", "kms body",
                         {{"x-amz-server-side-encryption", "aws:kms"},
                          {"x-amz-server-side-encryption-aws-kms-key-id", "k"}});
    // Returns the mode that was settled, "none" for a body without envelope, or the text of the
    // refusal.
    const auto read_with = [&](const ObjectPtr& record, const Headers& headers,
                               const models::caller::Caller& caller) {
        std::string mode;
        const auto result = outcome([&] {
            const auto context = s3->encryption().encryption_read(*record, headers, caller);
            mode = context ? context->envelope.mode : "none";
        });
        return result == "passed" ? mode : result;
    };
    // "SSE-C without the key" expects the complaint about AES256, because the algorithm is the
    // first thing `customer_key` misses. The two last KMS rows differ only in the caller.
    const struct {
        std::string label;
        ObjectPtr record;
        Headers headers;
        models::caller::Caller caller;
        std::string outcome;
    } cases[] = {
        {"a plain object", plain, {}, kUser, "none"},
        {"SSE-S3 headers on a read",
         plain,
         {{"x-amz-server-side-encryption", "AES256"}},
         kUser,
         "InvalidRequest 400 Only SSE-C encryption headers apply to object reads"},
        {"KMS headers on a read",
         kms,
         {{"x-amz-server-side-encryption-aws-kms-key-id", "k"}},
         kUser,
         "InvalidRequest 400 Only SSE-C encryption headers apply to object reads"},
        {"a key for a plain object", plain, customer_headers(kKey), kUser,
         "InvalidRequest 400 Object is not SSE-C encrypted"},
        {"SSE-C without the key", sealed, {}, kUser, "InvalidRequest 400 SSE-C requires AES256"},
        {"SSE-C with another key", sealed, customer_headers(kOtherKey), kUser,
         "AccessDenied 403 Incorrect customer key"},
        {"SSE-C with its key", sealed, customer_headers(kKey), kUser, "SSE-C"},
        {"SSE-KMS", kms, {}, kUser, "aws:kms"},
        {"SSE-KMS for a caller KMS refuses",
         kms,
         {},
         kRefused,
         "AccessDeniedException 403 KMS access denied"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(read_with(row.record, row.headers, row.caller), row.outcome) << row.label;
    }
    // Envelopes that do not say how to open the body are damage.
    const auto damaged = [&](const std::string& envelope) {
        // Works on a copy, so the stored record stays whole and each damaged envelope starts from
        // the same good one.
        models::s3::Object copy = *kms;
        copy.headers["x-quoravin-object-encryption"] = envelope;
        return read_with(models::s3::seal(copy), {}, kUser);
    };
    const std::string damage = "InternalFailure 500 Encrypted object authentication failed";
    // Well formed in itself, so the rows that use it fail for the number of keys or for the
    // context, not for this key.
    const std::string wrapped = R"({"key_id":"k","version":0,"ciphertext":"c"})";
    // The first two texts and the last fail in `envelope_of`. The others have the right types but
    // the wrong content: no key for "aws:kms", one key where the dual-layer mode needs two, and a
    // mode that is not known. `encryption_read` refuses those itself.
    for (const std::string& envelope : std::vector<std::string>{
             "{}", std::string("not json"),
             R"({"mode":"aws:kms","wrapped":[],"customer_md5":null,"context":{}})",
             R"({"mode":"aws:kms:dsse","wrapped":[)" + wrapped +
                 R"(],"customer_md5":null,"context":{}})",
             R"({"mode":"SSE-S3","wrapped":[],"customer_md5":null,"context":{}})",
             R"({"mode":"aws:kms","wrapped":[)" + wrapped + R"(],"context":{"a":1}})"}) {
        EXPECT_EQ(damaged(envelope), damage) << envelope;
    }
}

TEST_F(SseFixture, SealedVersionsReadBackAndRecordTheirProtection) {
    // Longer than one block of 65,536 bytes: the remaining 4,464 bytes make a short second block,
    // so sealing and reading have to cross a block boundary.
    const std::string body(70000, 'b');
    const auto sealed = put("sse-c", body, customer_headers(kKey));
    EXPECT_EQ(sealed->headers.at("x-amz-server-side-encryption-customer-algorithm"), "AES256");
    EXPECT_EQ(sealed->headers.at("x-amz-server-side-encryption-customer-key-md5"), md5_of(kKey));
    // An SSE-C version shows only the customer headers, with the MD5 but without the key; the
    // general encryption header stays away.
    EXPECT_FALSE(sealed->headers.contains("x-amz-server-side-encryption"));
    EXPECT_FALSE(sealed->headers.contains("x-amz-server-side-encryption-customer-key"));
    // A full block of 87,432 bytes and one of 4,464 sealed to 6,004.
    EXPECT_EQ(sealed->headers.at("x-quoravin-encryption-size"), "93436");
    // The size in the header must match what the store really holds, since `physical_size` trusts
    // the header and never asks the store.
    EXPECT_EQ(store->size(sealed->blob), encryption::physical_size(*sealed));
    EXPECT_EQ(read("sse-c", customer_headers(kKey)), body);

    const auto kms = put("kms", body,
                         {{"x-amz-server-side-encryption", "aws:kms:dsse"},
                          {"x-amz-server-side-encryption-aws-kms-key-id", "k2"}});
    EXPECT_EQ(kms->headers.at("x-amz-server-side-encryption"), "aws:kms:dsse");
    // The request named "k2", but the record shows the ARN that came back with the wrapped key.
    EXPECT_EQ(kms->headers.at("x-amz-server-side-encryption-aws-kms-key-id"), FakeKeys::arn("k2"));
    EXPECT_EQ(read("kms", {}), body);
    // One read of a dual-layer body unwraps two keys. The write unwrapped none, and the SSE-C read
    // before it had no use for KMS.
    EXPECT_EQ(keys->unwrapped, 2);

    // The plain reader opens no sealed body; an in-process read goes through KMS as S3 itself.
    EXPECT_EQ(outcome([&] {
                  s3->objects().open_object_reader("bkt", "kms", std::nullopt, 0, 1, kms->blob);
              }),
              "AccessDenied 403 Encrypted object requires an authorized encryption context");
    EXPECT_EQ(s3->objects().fetch_version("bkt", "kms", std::nullopt).body, body);
    // Only opening is refused from here on. The object was already stored and read once, so the
    // failure below comes from the new refusal.
    keys->refused_action = "Decrypt";
    EXPECT_EQ(outcome([&] { s3->objects().fetch_version("bkt", "kms", std::nullopt); }),
              "AccessDeniedException 403 KMS access denied");
}

// Compares whole texts, since a changed member order or spacing would alter what is stored, even
// if the reader still took it.
TEST(SseEnvelope, JsonIsByteExact) {
    // The context is given as "b" then "a" but expected as "a" then "b", because its map sorts the
    // names. The quotes inside a value test escaping, and the two versions, 0 and 3, must stay
    // plain numbers.
    encryption::Envelope kms{"aws:kms:dsse",
                             {{"arn:k", 0, "quoravin:v1:AAA="}, {"arn:k", 3, "quoravin:v1:BBB="}},
                             std::nullopt,
                             {{"b", "2"}, {"a", "\"1\""}}};
    const std::string kms_text =
        R"({"mode":"aws:kms:dsse","wrapped":[{"key_id":"arn:k","version":0,)"
        R"("ciphertext":"quoravin:v1:AAA="},{"key_id":"arn:k","version":3,)"
        R"("ciphertext":"quoravin:v1:BBB="}],"customer_md5":null,)"
        R"("context":{"a":"\"1\"","b":"2"}})";
    EXPECT_EQ(encryption::to_json(kms), kms_text);
    // The text must also read back to an equal envelope, with the wrapped keys in the same order.
    EXPECT_EQ(encryption::envelope_of(kms_text), kms);

    // With no wrapped keys and no context, the text must still hold [] and {}, not null.
    const encryption::Envelope customer{"SSE-C", {}, "bWQ1", {}};
    const std::string customer_text =
        R"({"mode":"SSE-C","wrapped":[],"customer_md5":"bWQ1","context":{}})";
    EXPECT_EQ(encryption::to_json(customer), customer_text);
    EXPECT_EQ(encryption::envelope_of(customer_text), customer);

    // Members in any order, others ignored, "customer_md5" missing or null, keys as arrays.
    EXPECT_EQ(
        encryption::envelope_of(
            R"({"context":{},"extra":[1],"wrapped":[["arn:k",0,"quoravin:v1:AAA="]],)"
            R"("mode":"aws:kms"})"),
        (encryption::Envelope{"aws:kms", {{"arn:k", 0, "quoravin:v1:AAA="}}, std::nullopt, {}}));
    // The first three texts each lack one required member, the next ones have a wrong type or a
    // negative version, and the list is not an object. The last nests deeper than the reader's
    // limit of eight levels. All must give the same error.
    for (const std::string text :
         {R"({"wrapped":[],"context":{}})", R"({"mode":"SSE-C","context":{}})",
          R"({"mode":"SSE-C","wrapped":[]})", R"({"mode":1,"wrapped":[],"context":{}})",
          R"({"mode":"SSE-C","wrapped":[],"customer_md5":5,"context":{}})",
          R"({"mode":"aws:kms","wrapped":[{"key_id":"k","version":-1,"ciphertext":"c"}],)"
          R"("context":{}})",
          R"([])", R"({"mode":"SSE-C","wrapped":[[[[[[[[[[]]]]]]]]]],"context":{}})"}) {
        EXPECT_EQ(outcome([&] { encryption::envelope_of(text); }),
                  "InternalFailure 500 Encrypted object authentication failed")
            << text;
    }
}

// Covers which headers `persist` writes for KMS and for SSE-C, and what it does with encryption
// headers that were there before.
TEST(SseEnvelope, PersistWritesTheProtectionHeaders) {
    EncryptionContext kms{{"aws:kms", {{"arn:k", 1, "c"}}, std::nullopt, {{"a", "b"}}}, {{}}};
    // Three leftovers of an earlier protection, which must be replaced or dropped, beside a user's
    // metadata header, which must stay.
    Headers headers{{"x-amz-server-side-encryption", "AES256"},
                    {"x-amz-server-side-encryption-customer-key-md5", "left"},
                    {"x-quoravin-encryption-size", "1"},
                    {"x-amz-meta-kept", "yes"}};
    // One byte more than a full block: 87,432 for the block and 52 for the single byte make the
    // expected 87484.
    kms.persist(headers, 65537);
    EXPECT_EQ(headers,
              (Headers{{"x-amz-meta-kept", "yes"},
                       {"x-amz-server-side-encryption", "aws:kms"},
                       {"x-amz-server-side-encryption-aws-kms-key-id", "arn:k"},
                       {"x-quoravin-encryption-size", "87484"},
                       {"x-quoravin-object-encryption", encryption::to_json(kms.envelope)}}));
    EncryptionContext customer{{"SSE-C", {}, "bWQ1", {}}, {{}}};
    Headers stored;
    // An empty body has no block to seal, so the size is "0". The header is written all the same,
    // and `physical_size` reads it as zero.
    customer.persist(stored, 0);
    EXPECT_EQ(stored,
              (Headers{{"x-amz-server-side-encryption-customer-algorithm", "AES256"},
                       {"x-amz-server-side-encryption-customer-key-md5", "bWQ1"},
                       {"x-quoravin-encryption-size", "0"},
                       {"x-quoravin-object-encryption", encryption::to_json(customer.envelope)}}));
}

}  // namespace
}  // namespace quoravin::services::s3
