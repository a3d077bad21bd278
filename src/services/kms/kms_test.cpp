/*
 * Drives the KMS service through its public calls and checks results and refusals as exact text. A
 * fixture holds a manual clock, a switchable authorizer, an in-memory store and a temporary log
 * directory; tests move the clock or edit the refusal set, then look at what the next service call
 * does. Refusals are compared as one line of code, status and message, so a change of wording
 * breaks a test just as a change of behaviour does. Because the store and log directory belong to
 * the fixture and not to the service, a second service can be opened on what the first one left.
 */
#include "services/kms/kms.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "test_support/refusal.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "models/error.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::kms {
namespace {

constexpr const char* account = "123456789012";

// Allows everything but the actions it is told to refuse.
class Gate final : public KeyAuthorizer {
  public:
    // Looks at the action name alone; caller, resource, policy and context are ignored, so a key's
    // policy text has no effect on what these tests are allowed to do.
    bool allowed(const Caller&, std::string_view action, std::string_view,
                 const std::optional<std::string>&, const EncryptionContext&) const override {
        return !refused.contains(std::string(action));
    }
    // Full action names such as "kms:Decrypt". The service shares this object, so an edit here
    // counts from its next call.
    std::set<std::string> refused;
};

// The cast to unsigned char matters because std::toupper is undefined for negative values, which a
// plain char can hold.
std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Turns a thrown error into "code status message", for example "NotFoundException 404 Key not
// found", and gives "none" when the call returns normally.
std::string failure(const std::function<void()>& call) {
    return test_support::outcome_line(call, {"{code} {status} {message}", "none"});
}

class KmsTest : public ::testing::Test {
  protected:
    // The default initializers of the members have run before this body, so open() already finds
    // the clock, gate, store and directory in place.
    KmsTest() { kms = open(); }

    // Builds and starts a service on the fixture's own store and log directory. Calling it again
    // after releasing the first service therefore acts as a restart, with a new ChangeLog object
    // reading the same path under the same name.
    std::shared_ptr<Kms> open() {
        auto service = std::make_shared<Kms>(account, clock, gate, std::string(account) + "/kms");
        service->start(store, std::make_shared<clients::catalog::ChangeLog>(
                                  directory.path(), "kms", std::string(account) + "/kms",
                                  nullptr, clients::catalog::ChangeLog::Options{}));
        return service;
    }
    std::string create(const std::string& region = "us-east-1") {
        return kms->create(caller, region)["KeyMetadata"]["KeyId"].get<std::string>();
    }
    nlohmann::json mutate(const std::string& id, std::string_view operation,
                          std::optional<std::int64_t> window = std::nullopt,
                          std::optional<std::string> policy = std::nullopt) {
        return kms->mutate(caller, id, operation, window, std::move(policy));
    }
    // Whole seconds, the unit in which the service reports creation, deletion and rotation times;
    // the division drops the milliseconds.
    std::int64_t now() const { return clock::millis(clock->now()) / 1000; }

    test_support::TempDirectory directory;
    // Starts at 1,700,000,000 seconds, which is the CreationDate the description test expects.
    // Tests add exact offsets to it, so it must not run by itself.
    std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>(
        clock::WallTime(std::chrono::seconds(1'700'000'000)));
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<clients::catalog::MemorySnapshotStore> store =
        std::make_shared<clients::catalog::MemorySnapshotStore>();
    Caller caller{"arn:aws:iam::123456789012:root", "", "AKIA", ""};
    // Declared last so that the fixture lets go of the service first on teardown, while the store,
    // clock and log directory still exist.
    std::shared_ptr<Kms> kms;
};

// The false argument makes the store report that it does not seal. The service has to refuse at
// start, before a key could be written to such a store.
TEST_F(KmsTest, RefusesAStoreThatDoesNotSeal) {
    Kms plain(account, clock, gate, "x/kms");
    EXPECT_EQ(failure([&] {
                  plain.start(std::make_shared<clients::catalog::MemorySnapshotStore>(false),
                              nullptr);
              }),
              "InternalFailure 500 KMS requires encrypted key storage");
}

TEST_F(KmsTest, KeysAreDescribedListedAndFoundByIdOrArnInEveryRegion) {
    const auto described = kms->create(caller, "eu-west-1");
    const auto& meta = described["KeyMetadata"];
    const auto id = meta["KeyId"].get<std::string>();
    const auto arn = "arn:aws:kms:eu-west-1:123456789012:key/" + id;
    // Compares the whole document, so an added or missing member fails too. The material id is
    // computed from the ARN and version 0, the number of a new key's first material.
    EXPECT_EQ(meta, nlohmann::json::parse(R"({"AWSAccountId":"123456789012","KeyId":")" + id +
                                          R"(","Arn":")" + arn +
                                          R"(","CreationDate":1700000000,"Enabled":true,
        "Description":"","KeyState":"Enabled","KeyUsage":"ENCRYPT_DECRYPT",
        "KeySpec":"SYMMETRIC_DEFAULT","CustomerMasterKeySpec":"SYMMETRIC_DEFAULT",
        "KeyManager":"CUSTOMER","Origin":"AWS_KMS","MultiRegion":false,
        "EncryptionAlgorithms":["SYMMETRIC_DEFAULT"],"CurrentKeyMaterialId":")" +
                                          material_id(arn, 0) + R"("})"));
    EXPECT_EQ(kms->describe(caller, arn), described);
    EXPECT_EQ(kms->key(id)->arn, arn);
    // Near misses that must not match: an alias, an ARN with its prefix in capitals, the right id
    // under the wrong region, an id ending in a character outside lowercase hex, the id in
    // capitals, and the id with a "key/" prefix. Lookup is exact, and each gets the same refusal.
    for (const auto& unknown :
         {std::string("alias/x"), "ARN:" + arn.substr(4), "arn:aws:kms:us-east-1:123456789012:key/" + id,
          std::string(id.begin(), id.end() - 1) + "X", upper(id), "key/" + id}) {
        EXPECT_EQ(failure([&] { kms->describe(caller, unknown); }),
                  "NotFoundException 404 Key not found")
            << unknown;
    }
    const auto second = create();
    const auto listed = kms->list(caller);
    EXPECT_EQ(listed["Truncated"], false);
    ASSERT_EQ(listed["Keys"].size(), 2u);
    // Keys are listed in ascending order of id, whichever was created first and whatever their
    // regions.
    EXPECT_LT(listed["Keys"][0]["KeyId"].get<std::string>(),
              listed["Keys"][1]["KeyId"].get<std::string>());
    // A key created without a policy reports this default, compared byte for byte, so member order
    // and the lack of spaces count.
    EXPECT_EQ(kms->policy(caller, second)["Policy"],
              R"({"Statement":[{"Action":"kms:*","Effect":"Allow","Principal":{"AWS":"arn:aws:iam::123456789012:root"},"Resource":"*"}],"Version":"2012-10-17"})");
    EXPECT_EQ(kms->policy(caller, second)["PolicyName"], "default");
}

// Follows one key through two rotations, holding a blob from before them, and checks that the blob
// form and the wrapped form of a sealed data key can stand in for each other.
TEST_F(KmsTest, BlobsDecryptUnderTheirContextAndThroughRotations) {
    const auto id = create();
    const auto data = random_secret();
    const EncryptionContext context{{"app", "x"}};
    const auto first = kms->encrypt(caller, id, data, context);
    EXPECT_EQ(first.arn, kms->key(id)->arn);
    EXPECT_EQ(kms->decrypt(caller, first.blob, std::nullopt, context).plaintext, data);
    // A key named on decrypt is compared with the full ARN. The bare id on the next call is
    // refused, although it belongs to the same key.
    EXPECT_EQ(kms->decrypt(caller, first.blob, first.arn, context).arn, first.arn);
    EXPECT_EQ(failure([&] { kms->decrypt(caller, first.blob, id, context); }),
              "IncorrectKeyException 400 Key ID differs from ciphertext");
    // The context is part of the authenticated data, so changing "x" to "y" fails the tag check
    // and is reported like a damaged ciphertext.
    EXPECT_EQ(failure([&] { kms->decrypt(caller, first.blob, std::nullopt, {{"app", "y"}}); }),
              "InvalidCiphertextException 400 Ciphertext authentication failed");
    // The number after the colon is the count of versions once the rotation is done: one at
    // creation, so the first rotation gives 2 and the second 3.
    EXPECT_EQ(mutate(id, "RotateKeyOnDemand")["RotationId"], id + ":2");
    EXPECT_EQ(mutate(id, "RotateKeyOnDemand")["RotationId"], id + ":3");
    const auto later = kms->encrypt(caller, id, data, context);
    // Blobs carry a zero-based version. Three versions are numbered 0, 1 and 2, so new data is
    // sealed under 2 while the first blob still names 0, whose material must be kept.
    EXPECT_EQ(decode_blob(later.blob).version, 2u);
    EXPECT_EQ(decode_blob(first.blob).version, 0u);
    EXPECT_EQ(kms->decrypt(caller, first.blob, std::nullopt, context).plaintext, data);
    // The key provider's forms agree with the blob.
    const auto generated = kms->generate(caller, id, context);
    EXPECT_EQ(generated.wrapped.version, 2u);
    EXPECT_EQ(kms->unwrap(caller, generated.wrapped, context), generated.plaintext);
    const auto wrapped = kms->wrap(caller, id, data, {});
    EXPECT_EQ(wrapped.key_id, first.arn);
    // blob_of reduces the wrapped key's ARN to the bare id, and decrypt finds the key from that
    // alone. The context is empty on both sides, as it has to match.
    EXPECT_EQ(kms->decrypt(caller, encode_blob(blob_of(wrapped)), std::nullopt, {}).plaintext,
              data);
}

// Alters one part of a good blob at a time. The layout is one format byte, 36 characters of id,
// four version bytes, then nonce, ciphertext and tag; the expected refusal shows which check
// catches the change.
TEST_F(KmsTest, ForgedBlobsAreRefused) {
    const auto id = create();
    const auto blob = kms->encrypt(caller, id, random_secret(), {}).blob;
    auto format_two = blob;
    format_two[0] = 2;
    auto unknown = blob;
    // Offset 1 is the first character of the id. Swapping in another hex letter keeps the id well
    // formed, so it passes decoding and fails only when the key is looked up.
    unknown[1] = unknown[1] == 'a' ? 'b' : 'a';
    auto flipped = blob;
    // The last byte belongs to the tag, and one changed bit is enough to fail authentication.
    flipped[blob.size() - 1] ^= 1;
    auto later_version = blob;
    // The version is big-endian at offsets 37 to 40, so this sets its lowest byte and turns
    // version 0 into 1. The key has not been rotated and has no such version.
    later_version[40] = 1;
    // The sealed data key moved under another key's id.
    const auto other = create();
    auto moved = blob;
    // The other key exists, so lookup succeeds and version 0 is found. Its material and ARN differ
    // from those used for sealing, so the tag does not match.
    moved.replace(1, 36, other);
    const struct {
        std::string blob;
        std::string expected;
    } cases[] = {
        {blob.substr(0, 60), "ValidationException 400 Invalid ciphertext"},
        {format_two, "ValidationException 400 Invalid ciphertext"},
        {unknown, "NotFoundException 404 Key not found"},
        {flipped, "InvalidCiphertextException 400 Ciphertext authentication failed"},
        {later_version, "InvalidCiphertextException 400 Key version missing"},
        {moved, "InvalidCiphertextException 400 Ciphertext authentication failed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure([&] { kms->decrypt(caller, c.blob, std::nullopt, {}); }), c.expected);
    }
    // A missing version is judged after the caller and the key's state.
    mutate(id, "DisableKey");
    EXPECT_EQ(failure([&] { kms->decrypt(caller, later_version, std::nullopt, {}); }),
              "DisabledException 400 Key is disabled");
    gate->refused = {"kms:Decrypt"};
    EXPECT_EQ(failure([&] { kms->decrypt(caller, later_version, std::nullopt, {}); }),
              "AccessDeniedException 403 KMS access denied");
}

// Switching rotation on only sets a due time; it adds no version, which is why the returned
// RotationId still ends in ":1".
TEST_F(KmsTest, RotationIsSwitchedOnAndOff) {
    const auto id = create();
    EXPECT_EQ(kms->rotation(caller, id),
              nlohmann::json({{"KeyId", kms->key(id)->arn}, {"KeyRotationEnabled", false}}));
    const auto start = now();
    EXPECT_EQ(mutate(id, "EnableKeyRotation")["RotationId"], id + ":1");
    EXPECT_EQ(kms->rotation(caller, id)["KeyRotationEnabled"], true);
    // 31,536,000 seconds is 365 days of 86,400 seconds, counted from the moment rotation was
    // switched on.
    EXPECT_EQ(kms->key(id)->rotate_at, start + 31'536'000);
    mutate(id, "DisableKeyRotation");
    EXPECT_EQ(kms->rotation(caller, id)["KeyRotationEnabled"], false);
    EXPECT_EQ(kms->key(id)->rotate_at, std::nullopt);
    // Off, nothing falls due.
    clock->advance(std::chrono::seconds(2 * rotation_period));
    EXPECT_EQ(kms->key(id)->versions.size(), 1u);
}

// Walks one key through its states. The steps depend on each other: each starts from the state the
// previous one left, so they can't be reordered or removed singly.
TEST_F(KmsTest, KeyStatesFollowTheChanges) {
    const auto id = create();
    const auto data = random_secret();
    const auto blob = kms->encrypt(caller, id, data, {}).blob;
    const auto start = now();
    // With no window the deletion falls 30 days ahead, 2,592,000 seconds; scheduling again with 7
    // replaces it with 604,800. Windows of 6 and 31 lie just outside the accepted range.
    // DisableKey is accepted on a key pending deletion but changes neither the reported state nor
    // the date. Cancelling then gives Disabled, so a separate EnableKey is needed.
    const struct {
        std::string operation;
        std::optional<std::int64_t> window;
        std::string expected;  // the state after, or the refusal
        std::optional<std::int64_t> deletion;
    } steps[] = {
        {"DisableKey", {}, "Disabled", {}},
        {"EnableKeyRotation", {}, "DisabledException 400 Key is disabled", {}},
        {"RotateKeyOnDemand", {}, "DisabledException 400 Key is disabled", {}},
        {"EnableKey", {}, "Enabled", {}},
        {"ScheduleKeyDeletion", 6, "ValidationException 400 PendingWindowInDays must be 7..30", {}},
        {"ScheduleKeyDeletion", 31, "ValidationException 400 PendingWindowInDays must be 7..30", {}},
        {"ScheduleKeyDeletion", {}, "PendingDeletion", start + 2'592'000},
        {"ScheduleKeyDeletion", 7, "PendingDeletion", start + 604'800},
        {"EnableKey", {}, "KMSInvalidStateException 400 Key pending deletion", {}},
        {"EnableKeyRotation", {}, "KMSInvalidStateException 400 Key pending deletion", {}},
        {"DisableKey", {}, "PendingDeletion", start + 604'800},
        {"CancelKeyDeletion", {}, "Disabled", {}},
        {"EnableKey", {}, "Enabled", {}},
        {"TagResource", {}, "UnsupportedOperationException 400 Unsupported KMS operation", {}},
    };
    for (const auto& step : steps) {
        nlohmann::json summary;
        // The summary is assigned only if the call returns. A step that should be refused but
        // succeeds is still caught, because its KeyState can't equal the refusal text.
        const auto refused = failure([&] { summary = mutate(id, step.operation, step.window); });
        if (refused != "none") {
            EXPECT_EQ(refused, step.expected) << step.operation;
            continue;
        }
        EXPECT_EQ(summary["KeyState"], step.expected) << step.operation;
        // An empty json value is null, and reading a missing member of a non-const object yields
        // null as well, so a step without a deletion accepts either form.
        EXPECT_EQ(summary["DeletionDate"],
                  step.deletion ? nlohmann::json(*step.deletion) : nlohmann::json())
            << step.operation;
        EXPECT_EQ(kms->describe(caller, id)["KeyMetadata"]["KeyState"], step.expected);
    }
    mutate(id, "DisableKey");
    EXPECT_EQ(failure([&] { kms->encrypt(caller, id, data, {}); }),
              "DisabledException 400 Key is disabled");
    EXPECT_EQ(failure([&] { kms->generate(caller, id, {}); }),
              "DisabledException 400 Key is disabled");
    EXPECT_EQ(failure([&] { kms->decrypt(caller, blob, std::nullopt, {}); }),
              "DisabledException 400 Key is disabled");
    // The key is both disabled and pending deletion here, and the pending deletion is the one
    // reported.
    mutate(id, "ScheduleKeyDeletion", 7);
    EXPECT_EQ(failure([&] { kms->generate(caller, id, {}); }),
              "KMSInvalidStateException 400 Key pending deletion");
}

TEST_F(KmsTest, PoliciesAreValidatedAndKeptAsGiven) {
    const auto id = create();
    EXPECT_EQ(failure([&] { mutate(id, "PutKeyPolicy", {}, "{"); }),
              "InvalidInput 400 Malformed policy JSON");
    // The space after the opening brace is deliberate input: parsing and writing the policy again
    // would drop it, so the comparison proves that the given text itself is kept.
    const std::string policy =
        R"({ "Statement": [{"Effect": "Allow", "Principal": {"AWS": "*"}, "Action": "kms:*", "Resource": "*"}]})";
    mutate(id, "PutKeyPolicy", {}, policy);
    EXPECT_EQ(kms->policy(caller, id)["Policy"], policy);
}

TEST_F(KmsTest, DeniedCallersAreRefusedBeforeAnyOtherCheck) {
    const auto id = create();
    // On a disabled key, encrypt and EnableKeyRotation would otherwise answer DisabledException.
    // Getting the denial instead shows that the authorizer is asked first.
    mutate(id, "DisableKey");
    gate->refused = {"kms:Encrypt", "kms:EnableKeyRotation", "kms:ListKeys", "kms:CreateKey",
                     "kms:DescribeKey"};
    const std::function<void()> calls[] = {
        [&] { kms->encrypt(caller, id, random_secret(), {}); },
        [&] { mutate(id, "EnableKeyRotation"); },
        [&] { kms->list(caller); },
        [&] { kms->create(caller, "us-east-1"); },
        [&] { kms->describe(caller, id); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(failure(call), "AccessDeniedException 403 KMS access denied");
    }
    gate->refused.clear();
    // Still one key, so the refused create left nothing behind.
    EXPECT_EQ(kms->list(caller)["Keys"].size(), 1u);
}

// Due work is done by the next call that looks keys up, so the clock can jump past several due
// times and the effects are seen only when a call follows.
TEST_F(KmsTest, DueDeletionsAndRotationsApplyAtTheNextLookup) {
    const auto doomed = create();
    const auto rotating = create();
    const auto resting = create();
    mutate(rotating, "EnableKeyRotation");
    mutate(resting, "EnableKeyRotation");
    // Disabling keeps the rotation setting but must hold back the rotation, as the single version
    // checked further down shows.
    mutate(resting, "DisableKey");
    mutate(doomed, "ScheduleKeyDeletion", 7);
    // One second short of the seven days, 604,800 seconds, so the key is still listed. The next
    // single second reaches the due time exactly, and that already counts as due.
    clock->advance(std::chrono::seconds(604'799));
    EXPECT_EQ(kms->list(caller)["Keys"].size(), 3u);
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(kms->list(caller)["Keys"].size(), 2u);
    EXPECT_EQ(failure([&] { kms->describe(caller, doomed); }), "NotFoundException 404 Key not found");
    const auto blob = kms->encrypt(caller, rotating, random_secret(), {}).blob;
    // Passes the due time that was set when rotation was switched on, so one rotation is owed. The
    // blob made just before still names version 0.
    clock->advance(std::chrono::seconds(rotation_period + 1000));
    const auto pass = now();
    EXPECT_EQ(kms->key(rotating)->versions.size(), 2u);
    // The next rotation is counted from the lookup that applied this one, not from the earlier due
    // time, so a late pass moves the schedule on.
    EXPECT_EQ(kms->key(rotating)->rotate_at, pass + rotation_period);
    EXPECT_EQ(kms->key(resting)->versions.size(), 1u);
    EXPECT_EQ(decode_blob(kms->encrypt(caller, rotating, random_secret(), {}).blob).version, 1u);
    EXPECT_NO_THROW(kms->decrypt(caller, blob, std::nullopt, {}));
}

TEST_F(KmsTest, KeysAndBlobsOutliveARestart) {
    const auto id = create();
    const auto data = random_secret();
    const auto blob = kms->encrypt(caller, id, data, {{"a", "1"}}).blob;
    mutate(id, "RotateKeyOnDemand");
    const std::string policy =
        R"({"Statement":{"Effect":"Allow","Principal":"*","Action":"kms:*","Resource":"*"}})";
    mutate(id, "PutKeyPolicy", {}, policy);
    const auto described = kms->describe(caller, id);
    // The old service is released before the new one opens, so the two don't work on the same
    // store and log directory at once.
    kms.reset();
    kms = open();
    EXPECT_EQ(kms->describe(caller, id), described);
    EXPECT_EQ(kms->key(id)->versions.size(), 2u);
    EXPECT_EQ(kms->decrypt(caller, blob, std::nullopt, {{"a", "1"}}).plaintext, data);
    // The checkpoint is the document: ten members per key.
    const auto document = store->load();
    ASSERT_TRUE(document);
    const auto& entry = (*document)["keys"][id];
    EXPECT_EQ(entry.size(), 10u);
    EXPECT_EQ(entry["versions"].size(), 2u);
    EXPECT_EQ(entry["policy"], policy);
}

// Starts a service on hand-made documents to fix what a stored key must contain. The material is
// valid, so a refusal can come only from the member that was changed.
TEST_F(KmsTest, StoredDocumentsAreReadStrictly) {
    const std::string id = "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d";
    const auto material = Material::draw()->text();
    // Holds the seven required members; deletion, rotate_at and policy are the optional ones. The
    // changes replace whole members, so a changed "id" no longer agrees with the name the key is
    // filed under.
    const auto entry = [&](nlohmann::json changes) {
        nlohmann::json key = {{"id", id},
                              {"arn", "arn:aws:kms:us-east-1:123456789012:key/" + id},
                              {"region", "us-east-1"},
                              {"created", 1},
                              {"enabled", true},
                              {"rotation", false},
                              {"versions", {material}}};
        key.update(changes);
        return nlohmann::json{{"keys", {{id, key}}}};
    };
    const auto opened = [&](const nlohmann::json& document) {
        Kms reopened(account, clock, gate, "x/kms");
        // A fresh log directory for each document, so that nothing logged for an earlier one is
        // read with it.
        test_support::TempDirectory logs;
        reopened.start(std::make_shared<clients::catalog::MemorySnapshotStore>(true, document),
                       std::make_shared<clients::catalog::ChangeLog>(
                           logs.path(), "kms", "x/kms", nullptr,
                           clients::catalog::ChangeLog::Options{}));
        return reopened.describe(caller, id)["KeyMetadata"]["KeyState"].get<std::string>();
    };
    // Optional members may be missing or null.
    EXPECT_EQ(opened(entry(nlohmann::json::object())), "Enabled");
    EXPECT_EQ(opened(entry({{"deletion", nullptr}, {"rotate_at", nullptr}, {"policy", nullptr}})),
              "Enabled");
    // In turn: no versions list, material that doesn't decode to 32 bytes, a flag of the wrong
    // type, an id that differs from its own entry's name, and a document without "keys".
    const nlohmann::json broken[] = {
        entry({{"versions", nullptr}}),
        entry({{"versions", {"short"}}}),
        entry({{"enabled", "yes"}}),
        entry({{"id", "another"}}),
        nlohmann::json{{"other", 1}},
    };
    for (const auto& document : broken) {
        EXPECT_EQ(failure([&] { opened(document); }), "InternalFailure 500 Corrupt KMS catalog")
            << document.dump();
    }
    // Setting members can replace a value but not take one away, so the absent case is built by
    // erasing and kept apart from the null one.
    auto without_versions = entry(nlohmann::json::object());
    without_versions["keys"][id].erase("versions");
    EXPECT_EQ(failure([&] { opened(without_versions); }), "InternalFailure 500 Corrupt KMS catalog");
}

}  // namespace
}  // namespace quoravin::services::kms
