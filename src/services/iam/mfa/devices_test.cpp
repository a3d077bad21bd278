/*
 * Drives virtual MFA devices through their life: creation, binding with code pairs,
 * resynchronisation, deactivation, deletion and a restart. The fixture opens an IAM directory on a
 * test store with two users, alice and bob, and rebuilds a device's code generator from the
 * creation reply, so the tests can compute codes for any time step. Step numbers come from the
 * store's clock, which the tests move by hand to change which codes fall inside the window. Many
 * checks read the stored record directly, since the public views hide the secret and the last
 * counter.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "models/base64.hpp"
#include "test_support/error_of.hpp"
#include "services/iam/mfa/mfa.hpp"
#include "test_support/stored_iam.hpp"
#include "services/iam/mfa/component.hpp"
#include "services/iam/principals/component.hpp"

namespace quoravin::services::iam::mfa {
namespace {

using nlohmann::json;
using test_support::error_of;

// The serial that `create("d1")` yields under the default path "/".
constexpr const char* serial_d1 = "arn:aws:iam::123456789012:mfa/d1";

class MfaDevicesTest : public ::testing::Test {
  protected:
    // `stored` must come before `iam`, which is opened from it. It also outlives a closed
    // directory, which lets a test reopen the same state.
    test_support::StoredIam stored;
    std::shared_ptr<directory::Iam> iam = stored.open();

    void SetUp() override {
        iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
        iam->principals().create_principal("user", "bob", "/", {}, std::nullopt);
    }

    // Creates the device and returns its generator, made from the seed of the reply.
    Totp create(const std::string& name, const std::string& path = "/") {
        const auto reply = iam->mfa().create_virtual_mfa(name, path, {});
        // The reply carries base64 of the base32 text, so two decodings lead back to the raw seed.
        const auto text = models::base64::decode(reply.at("base32_seed").get<std::string>());
        const auto seed = base32_decode(text.value());
        // Uses the same seed and serial as the service did at creation, so both sides compute the
        // same codes.
        return build_totp(seed.value(), reply.at("serial").get<std::string>());
    }
    // The number of the 30-second step that the store's clock is in: 95 seconds after the epoch
    // gives step 3. The clock is rounded down to whole seconds before the division.
    std::uint64_t step() const {
        const auto now = stored.clock->now().time_since_epoch();
        return static_cast<std::uint64_t>(
                   std::chrono::floor<std::chrono::seconds>(now).count()) / 30;
    }
    // The stored device, as the catalog keeps it (through a fresh read of the live state).
    json record(const std::string& serial) {
        return iam->catalog().read([&](const catalog::IamState& state) {
            // A missing device comes back as JSON null, which the deletion test relies on.
            const auto* found = state.credentials.find(serial);
            return found ? json(*found) : json();
        });
    }
    // Submits the codes of steps `first` and `first + 1` and returns the resulting error. The pair
    // is always consecutive, so a test that needs a gap must call `verify_mfa_pair` itself.
    AwsError pair_error(const Totp& totp, std::uint64_t first, bool resync,
                        const std::string& user = "alice", const char* serial = serial_d1) {
        return error_of([&] {
            iam->mfa().verify_mfa_pair(user, serial, totp.code(first), totp.code(first + 1), resync);
        });
    }
};

TEST_F(MfaDevicesTest, CreationStoresSealedSeedAndAnswersItOnce) {
    // The tags go in as z, a so that the sorted order checked below cannot come from the input
    // order.
    const auto reply = iam->mfa().create_virtual_mfa("d1", "/", {{"z", "1"}, {"a", "2"}});
    EXPECT_FALSE(reply.contains("secret"));
    const auto seed_text = models::base64::decode(reply.at("base32_seed").get<std::string>());
    ASSERT_TRUE(seed_text);
    // 20 bytes are 160 bits, and at 5 bits per base32 character that makes exactly 32 characters,
    // with no padding needed.
    EXPECT_EQ(seed_text->size(), 32u);
    EXPECT_EQ(base32_decode(*seed_text)->size(), 20u);
    EXPECT_EQ(reply.at("serial"), serial_d1);
    EXPECT_EQ(reply.at("tags"), json::parse(R"([{"key":"a","value":"2"},{"key":"z","value":"1"}])"));

    const auto stored_record = record(serial_d1);
    // The prefix shows that the stored secret is in its sealed form and is not the seed text that
    // the reply carried.
    EXPECT_TRUE(stored_record.at("secret").get<std::string>().starts_with("quoravin:v1:"));
    EXPECT_FALSE(stored_record.contains("base32_seed"));
    EXPECT_FALSE(stored_record.contains("qr_png"));
    EXPECT_FALSE(stored_record.contains("user_name"));
    EXPECT_FALSE(stored_record.contains("status"));
    EXPECT_EQ(stored_record.at("enabled"), false);

    // The QR image is the one of the expected key URI, pixel for pixel.
    const auto expected_uri = "otpauth://totp/OakLane:arn-aws-iam--123456789012-mfa%2Fd1?secret=" +
                              *seed_text + "&issuer=OakLane";
    // In the expected label the serial's colons have become dashes and its slash is
    // percent-encoded, so arn:aws:iam::123456789012:mfa/d1 reads
    // arn-aws-iam--123456789012-mfa%2Fd1.
    EXPECT_EQ(models::base64::decode(reply.at("qr_png").get<std::string>()),
              qr_png(expected_uri));

    const auto listed = iam->mfa().virtual_mfa_devices("Any");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_FALSE(listed[0].contains("secret"));
    EXPECT_FALSE(listed[0].contains("base32_seed"));
}

TEST_F(MfaDevicesTest, SerialsSplitBackIntoNameAndPath) {
    create("d1", "/team/a/");
    EXPECT_EQ(record("arn:aws:iam::123456789012:mfa/team/a/d1").at("path"), "/team/a/");
    EXPECT_NO_THROW(iam->mfa().validate_mfa_serial("arn:aws:iam::123456789012:mfa/team/a/d1"));
    // The same name under another path is another device; under the same path a duplicate.
    EXPECT_NO_THROW(create("d1"));
    // The line above has already created d1 under "/", so this second attempt hits the same
    // serial. The error quotes the name, not the serial.
    const auto duplicate = error_of([&] { create("d1"); });
    EXPECT_EQ(duplicate.code, "EntityAlreadyExists");
    EXPECT_EQ(duplicate.message, "virtual MFA device with name d1 already exists.");
}

TEST_F(MfaDevicesTest, PairWindowAndReplay) {
    const auto totp = create("d1");
    // Taken once and kept as the base for every step number below, even after the clock has moved.
    const auto now = step();
    // Two steps back, and a second code that does not follow the first, are refused.
    for (const auto first : {now - 2, now + 1}) {
        // The first code may come from step now - 1 or now. The pair starting at now - 2 is too
        // old and the one starting at now + 1 is too early, although both are consecutive.
        const auto error = pair_error(totp, first, false);
        EXPECT_EQ(error.code, "InvalidAuthenticationCode");
        EXPECT_EQ(error.message, "MFA authentication codes are invalid or out of synchronization");
    }
    const auto skipped = error_of([&] {
        // The first code is acceptable here, so the refusal comes from the missing step between
        // the two codes.
        iam->mfa().verify_mfa_pair("alice", serial_d1, totp.code(now), totp.code(now + 2), false);
    });
    EXPECT_EQ(skipped.message, "MFA authentication codes are invalid or out of synchronization");

    iam->mfa().verify_mfa_pair("alice", serial_d1, totp.code(now - 1), totp.code(now), false);
    // The counter takes the step of the pair's second code, so the pair now - 1, now leaves it at
    // now.
    EXPECT_EQ(record(serial_d1).at("last_counter"), now);
    const auto enabled_on = record(serial_d1).at("enable_date");
    // This pair ends at the stored counter and is therefore a replay, even for a resynchronisation
    // by the device's own user.
    EXPECT_EQ(pair_error(totp, now - 1, true).message,
              "MFA authentication codes have already been used");
    // Moves the time so that an enable_date rewritten by the resynchronisation would differ from
    // the saved one. Seven seconds is less than a step, so a first code from step now stays inside
    // the window.
    stored.clock->advance(std::chrono::seconds(7));
    // The code of step now was already part of the first pair, yet this pair is accepted because
    // its second code goes beyond the counter.
    iam->mfa().verify_mfa_pair("alice", serial_d1, totp.code(now), totp.code(now + 1), true);
    EXPECT_EQ(record(serial_d1).at("last_counter"), now + 1);
    EXPECT_EQ(record(serial_d1).at("enable_date"), enabled_on);
    EXPECT_EQ(iam->mfa().mfa_devices("alice").size(), 1u);
    EXPECT_FALSE(iam->mfa().mfa_devices("alice")[0].contains("last_counter"));

    // Deactivation keeps the counter: the pair used before is refused afterwards.
    iam->mfa().deactivate_mfa("alice", serial_d1);
    const auto deactivated = record(serial_d1);
    EXPECT_FALSE(deactivated.contains("user_name"));
    EXPECT_FALSE(deactivated.contains("enable_date"));
    // The counter has to survive the unbinding: if it were cleared, the pair now, now + 1 could
    // bind the device a second time.
    EXPECT_EQ(deactivated.at("last_counter"), now + 1);
    EXPECT_EQ(pair_error(totp, now, false).message,
              "MFA authentication codes have already been used");

    // So does a restart.
    iam->stop();
    // The old directory is stopped and released before the store is opened again, so the next
    // check reads the counter from stored state and not from memory.
    iam.reset();
    iam = stored.open();
    EXPECT_EQ(pair_error(totp, now, false).message,
              "MFA authentication codes have already been used");
    // Together with the earlier seven seconds the clock is now 37 seconds on, in step now + 1 or
    // now + 2. Either way now + 1 is a valid first step, and the second code passes the counter
    // left at now + 1.
    stored.clock->advance(std::chrono::seconds(30));
    iam->mfa().verify_mfa_pair("alice", serial_d1, totp.code(now + 1), totp.code(now + 2), false);
    EXPECT_EQ(record(serial_d1).at("user_name"), "alice");
}

TEST_F(MfaDevicesTest, BindingRules) {
    const auto totp = create("d1");
    const auto now = step();
    iam->mfa().verify_mfa_pair("bob", serial_d1, totp.code(now - 1), totp.code(now), false);
    // Bob's pair left the counter at now, so alice's pair now, now + 1 is fresh and correct. It
    // can only fail because the device belongs to someone else.
    const auto taken = pair_error(totp, now, false);
    EXPECT_EQ(taken.code, "EntityAlreadyExists");
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(taken.message, std::string("assigned MFA device with name ") + serial_d1 +
                                 " already exists.");
    // The device exists but is not bound to alice, so deactivation and resynchronisation both
    // report it as a missing assigned device and do not reveal that bob holds it.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { iam->mfa().deactivate_mfa("alice", serial_d1); },
             [&] {
                 iam->mfa().verify_mfa_pair("alice", serial_d1, totp.code(now), totp.code(now + 1), true);
             }}) {
        const auto error = error_of(call);
        EXPECT_EQ(error.code, "NoSuchEntity");
        EXPECT_EQ(error.message, std::string("The assigned MFA device with name ") + serial_d1 +
                                     " cannot be found.");
    }
    const auto conflict = error_of([&] { iam->mfa().delete_virtual_mfa(serial_d1); });
    EXPECT_EQ(conflict.code, "DeleteConflict");
    EXPECT_EQ(iam->mfa().virtual_mfa_devices("Assigned").size(), 1u);
    EXPECT_EQ(iam->mfa().virtual_mfa_devices("Unassigned").size(), 0u);
    // A bound device keeps its user.
    EXPECT_EQ(error_of([&] { iam->principals().delete_principal("user", "bob"); }).code, "DeleteConflict");
    // The deactivation has to come first, since the same deletion was refused above while the
    // device was bound.
    iam->mfa().deactivate_mfa("bob", serial_d1);
    iam->mfa().delete_virtual_mfa(serial_d1);
    EXPECT_TRUE(record(serial_d1).is_null());
}

TEST_F(MfaDevicesTest, AUserHoldsAtMostEightDevices) {
    const auto now = step();
    std::vector<Totp> held;
    // Creating nine devices is allowed, because the limit applies to binding and not to creation.
    for (int i = 0; i < 9; ++i) held.push_back(create("d" + std::to_string(i)));
    const auto serial = [](int i) { return "arn:aws:iam::123456789012:mfa/d" + std::to_string(i); };
    for (int i = 0; i < 8; ++i) {
        // The same two steps work for each of the eight devices, since the last counter is kept
        // per device and not per user.
        iam->mfa().verify_mfa_pair("alice", serial(i), held[i].code(now - 1), held[i].code(now), false);
    }
    const auto ninth = error_of([&] {
        // These codes are as valid as the eight pairs before them, which leaves the number of
        // devices as the only cause of the refusal.
        iam->mfa().verify_mfa_pair("alice", serial(8), held[8].code(now - 1), held[8].code(now), false);
    });
    EXPECT_EQ(ninth.code, "LimitExceeded");
    EXPECT_EQ(ninth.message, "A user can have eight MFA devices");
    // The refused binding left the ninth device unassigned.
    EXPECT_FALSE(record(serial(8)).at("enabled").get<bool>());
    // Resynchronising one of the eight still works.
    iam->mfa().verify_mfa_pair("alice", serial(3), held[3].code(now), held[3].code(now + 1), true);
    // The resynchronised device already belonged to alice, so the count stays at eight and the
    // limit does not stand in its way.
    EXPECT_EQ(iam->mfa().mfa_devices("alice").size(), 8u);
}

TEST_F(MfaDevicesTest, BadInputStoresNothing) {
    const auto totp = create("d1");
    // Gives the record some tags before the snapshot, so that a refused tagging call that still
    // changed them would show up in the final comparison.
    iam->mfa().tag_mfa(serial_d1, {{"k", "v"}});
    const auto before = record(serial_d1);
    std::vector<std::string> fifty_one;
    for (int i = 0; i < 51; ++i) fifty_one.push_back("k" + std::to_string(i));
    // A genuine code for the current step. Paired with a malformed one, it leaves the malformed
    // code as the reason for the refusal, whichever position it is in.
    const auto code = totp.code(step());
    // One refused call with the exact code and message it must produce; `what` only labels the row
    // when a check fails.
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* code;
        const char* message;
    };
    // Some rows also pin down the order of checks. For a virtual serial, `get_mfa_device` answers
    // InvalidInput when the user is alice but NoSuchEntity when it is carol, so the user is looked
    // up before the serial is judged. The serial ending in a slash fails on its empty name, not on
    // its path. The 65-byte name is one over the limit of 64, and the 51 keys are one over fifty.
    const std::vector<Case> cases = {
        {"five digits", [&] { iam->mfa().verify_mfa_pair("alice", serial_d1, "12345", code, false); },
         "InvalidInput", "MFA authentication codes require six digits"},
        {"seven digits", [&] { iam->mfa().verify_mfa_pair("alice", serial_d1, code, "1234567", false); },
         "InvalidInput", "MFA authentication codes require six digits"},
        {"a letter", [&] { iam->mfa().verify_mfa_pair("alice", serial_d1, "12a456", code, false); },
         "InvalidInput", "MFA authentication codes require six digits"},
        {"another account",
         [&] { iam->mfa().delete_virtual_mfa("arn:aws:iam::999999999999:mfa/d1"); }, "InvalidInput",
         "Invalid virtual MFA ARN"},
        {"not an mfa serial", [&] { iam->mfa().tag_mfa("arn:aws:iam::123456789012:u2f/d1", {{"a", ""}}); },
         "InvalidInput", "Invalid virtual MFA ARN"},
        {"serial ending in /",
         [&] { iam->mfa().delete_virtual_mfa("arn:aws:iam::123456789012:mfa/team/"); },
         "ValidationError", "Invalid IAM entity name"},
        {"65-byte name", [&] { iam->mfa().create_virtual_mfa(std::string(65, 'n'), "/", {}); },
         "ValidationError", "Invalid IAM entity name"},
        {"path without its final /", [&] { iam->mfa().create_virtual_mfa("d2", "/team", {}); },
         "ValidationError", "Invalid IAM path"},
        {"lower-case status", [&] { iam->mfa().virtual_mfa_devices("assigned"); }, "InvalidInput",
         "Invalid AssignmentStatus"},
        {"no tags", [&] { iam->mfa().tag_mfa(serial_d1, {}); }, "InvalidInput", "Tags cannot be empty"},
        {"51 keys", [&] { validate_tag_keys(fifty_one); }, "InvalidInput",
         "TagKeys requires one to fifty keys"},
        {"no such device", [&] { iam->mfa().tag_mfa("arn:aws:iam::123456789012:mfa/none", {{"a", ""}}); },
         "NoSuchEntity",
         "The virtual MFA device with name arn:aws:iam::123456789012:mfa/none cannot be found."},
        {"GetMFADevice of a virtual serial", [&] { iam->mfa().get_mfa_device("alice", serial_d1); },
         "InvalidInput", "GetMFADevice accepts only FIDO security key ARNs"},
        {"GetMFADevice of a FIDO serial",
         [&] { iam->mfa().get_mfa_device("alice", "arn:aws:iam::123456789012:u2f/x"); }, "NoSuchEntity",
         "The FIDO MFA device with name arn:aws:iam::123456789012:u2f/x cannot be found."},
        {"GetMFADevice of no user", [&] { iam->mfa().get_mfa_device("carol", serial_d1); },
         "NoSuchEntity", "The user with name carol cannot be found."},
    };
    for (const auto& c : cases) {
        const auto error = error_of(c.call);
        EXPECT_EQ(error.code, c.code) << c.what;
        EXPECT_EQ(error.message, c.message) << c.what;
    }
    // Compares the whole stored record, tags and seed included, so a partial write by one of the
    // refused calls would be noticed.
    EXPECT_EQ(record(serial_d1), before);
    // Only d1 remains, which shows that the two refused creations added no device.
    EXPECT_EQ(iam->mfa().virtual_mfa_devices("Any").size(), 1u);
}

}  // namespace
}  // namespace quoravin::services::iam::mfa
