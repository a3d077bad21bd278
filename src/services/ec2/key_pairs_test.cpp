/*
 * Tests key pairs against a real in-memory ledger, with a fake key tool, sequential IDs and a
 * manual clock, so that every stored field can be predicted. The first tests cover the free
 * functions for names and material with tables of accepted and refused input. The others drive
 * KeyPairs through a new Fixture each, and check both the answer or refusal and what is left in
 * the ledger. Where the order of checks matters, the tool's run counters or a hook inside its
 * generate call make that order visible.
 */
#include "services/ec2/key_pairs.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "clients/client_error.hpp"
#include "models/base64.hpp"
#include "test_support/ec2_components.hpp"
#include "test_support/ec2_records.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::ec2::key_pairs {
namespace {

// Shared by the tests of the decoder and of import, since unreadable base64, an unsupported kind
// and a key the tool rejects must look the same to the client.
const Refusal bad_format{"InvalidKey.Format", "Key is not in valid OpenSSH public key format", 400};

// A key tool that counts its runs and answers as told.
class FakeKeys final : public clients::ssh_keys::SshKeys {
  public:
    clients::ssh_keys::KeyMaterial generate(KeyKind kind) override {
        // Counted before the hook and the failure, so a run that throws is counted as well.
        ++generated;
        // Runs between create's early duplicate check and its store, which lets a test change the
        // ledger in that gap.
        if (during_generate) during_generate();
        if (failure) throw clients::ClientError(*failure);
        // The public key begins with the kind's OpenSSH name, and the private text names the kind
        // too, so a mixed-up kind or field shows in the results.
        return {"PRIVATE " + std::string(kind.text()) + "\n",
                kind == KeyKind::rsa ? "ssh-rsa AAAAB3" : "ssh-ed25519 AAAAC3"};
    }
    std::string fingerprint(const std::string& public_key, KeyKind kind) override {
        ++fingerprinted;
        if (failure) throw clients::ClientError(*failure);
        // Built from both arguments, so an expected value proves which key and which kind were
        // passed in.
        return std::string(kind.text()) + ":" + public_key;
    }

    int generated = 0;
    int fingerprinted = 0;
    // While set, both tool calls throw a ClientError with this text.
    std::optional<std::string> failure;
    std::function<void()> during_generate;
};

// The members are initialized in the order they are declared, so pairs must stay last: its
// constructor takes the ledger, clock and keys made before it.
struct Fixture {
    Fixture()
        : ledger(std::make_shared<ledger::Ledger>()),
          clock(std::make_shared<clock::ManualClock>(
              clock::WallTime(std::chrono::seconds(1'700'000'000)))),
          keys(std::make_shared<FakeKeys>()),
          pairs(ledger, std::make_shared<ids::SequentialIds>(), clock, keys) {}

    // Reads the ledger of the east region directly, so a test of what was stored does not depend
    // on describe.
    std::vector<std::string> names() const {
        return ledger->read(east, [](const ledger::Ec2State& s) {
            std::vector<std::string> out;
            for (const auto& entry : s.key_pairs) out.push_back(entry.first);
            return out;
        });
    }

    std::shared_ptr<ledger::Ledger> ledger;
    std::shared_ptr<clock::ManualClock> clock;
    std::shared_ptr<FakeKeys> keys;
    KeyPairs pairs;
};

TEST(KeyPairNames, AreOneTo255AsciiBytes) {
    // The rows stand on both sides of each limit: 255 and 256 bytes, an empty name, and 0x80 as
    // the lowest byte that is not ASCII. Spaces, punctuation and a tab are ASCII and therefore
    // accepted.
    const struct {
        std::string name;
        bool accepted;
    } cases[] = {
        {std::string(255, 'k'), true},
        {"with space, punctuation!\t", true},
        {"Key", true},
        {std::string(256, 'k'), false},
        {"", false},
        {"caf\xc3\xa9", false},
        {"\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            EXPECT_NO_THROW(check_name(c.name));
        } else {
            // Compares the whole refusal, because the message repeats the name even when it is
            // empty or not ASCII.
            EXPECT_EQ(refusal_of([&] { check_name(c.name); }),
                      (Refusal{"InvalidParameterValue",
                               "Value (" + c.name + ") for parameter keyName is invalid.", 400}));
        }
    }
}

TEST(KeyPairMaterial, IsStrictBase64OfTextWhoseFirstNonEmptyLineIsTheKey) {
    const auto b64 = [](std::string_view text) { return models::base64::encode(text); };
    // In the second row the outer blanks are trimmed before decoding, then two blank lines inside
    // are skipped, and the second key is ignored. The refused rows cover missing, short and excess
    // padding, a blank inside the base64, text that is not UTF-8, and material with no line left
    // after trimming.
    const struct {
        std::string material;
        std::string line;  // empty: refused
    } cases[] = {
        {b64("ssh-ed25519 AAAAC3 me@host\n"), "ssh-ed25519 AAAAC3 me@host"},
        {" \n" + b64("\r\n  \n  ssh-rsa AAAAB3  \r\nssh-rsa second\n") + "\n", "ssh-rsa AAAAB3"},
        {b64("ssh-rsa AAAAB3"), "ssh-rsa AAAAB3"},
        // "ssh-rsa AB" is 10 bytes: "c3NoLXJzYSBBQg==", whose padding is required, and whose
        // unused bits must be zero.
        {"c3NoLXJzYSBBQg==", "ssh-rsa AB"},
        {"c3NoLXJzYSBBQg", ""},
        {"c3NoLXJzYSBBQg=", ""},
        {"c3NoLXJzYSBBQg===", ""},
        {"c3NoLXJz YSBBQg==", ""},
        {"c3NoLXJzYSBBQh==", ""},
        {b64("\xff\xfe ssh-rsa AAAA"), ""},
        {b64(" \n\t\n"), ""},
        {"", ""},
        {"!!!!", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.material);
        if (c.line.empty()) {
            EXPECT_EQ(refusal_of([&] { (void)decode_public_key(c.material); }), bad_format);
        } else {
            EXPECT_EQ(decode_public_key(c.material), c.line);
        }
    }
}

TEST(KeyPairs, CreateStoresThePairAndReturnsThePrivateKeyOnce) {
    Fixture f;
    const auto created = f.pairs.create(east, "k1", KeyKind::ed25519, {{"env", "dev"}});
    EXPECT_EQ(created.key_material, "PRIVATE ed25519\n");
    const auto& pair = created.key_pair;
    // The sequential source numbers from 1, and this is the first record of the fixture.
    EXPECT_EQ(pair.key_pair_id, "key-00000000000000001");
    EXPECT_EQ(pair.key_name, "k1");
    EXPECT_EQ(pair.key_type, KeyKind::ed25519);
    EXPECT_EQ(pair.public_key, "ssh-ed25519 AAAAC3");
    // Shows that the fingerprint was taken from the public key just generated, with the requested
    // kind.
    EXPECT_EQ(pair.fingerprint, "ed25519:ssh-ed25519 AAAAC3");
    EXPECT_EQ(pair.create_time, f.clock->now());
    EXPECT_EQ(pair.tags, (std::vector<Tag>{{"env", "dev"}}));
    // A default query has no names, IDs or filters, so it selects every pair; the one found equals
    // the one returned.
    EXPECT_EQ(f.pairs.describe(east, {}), std::vector<KeyPair>{pair});
}

TEST(KeyPairs, CreateAndImportRefuseBeforeTheToolRuns) {
    Fixture f;
    (void)f.pairs.create(east, "taken", KeyKind::rsa, {});
    // Creating the first pair ran the tool for both a key and a fingerprint, so the counters are
    // cleared to measure the refusals alone.
    f.keys->generated = f.keys->fingerprinted = 0;
    const Refusal duplicate{"InvalidKeyPair.Duplicate", "The keypair 'taken' already exists.", 400};
    // Well-formed material, so that the taken name is the one reason left for import to refuse.
    const auto ed25519 = models::base64::encode("ssh-ed25519 AAAAC3");
    EXPECT_EQ(refusal_of([&] { (void)f.pairs.create(east, "taken", KeyKind::rsa, {}); }),
              duplicate);
    EXPECT_EQ(refusal_of([&] { (void)f.pairs.import(east, "taken", ed25519, {}); }), duplicate);
    EXPECT_EQ(refusal_of([&] { (void)f.pairs.create(east, "", KeyKind::rsa, {}); }).code,
              "InvalidParameterValue");
    // The name is free here, which leaves the key's kind as the cause of the refusal.
    EXPECT_EQ(refusal_of([&] {
                  (void)f.pairs.import(east, "dsa", models::base64::encode("ssh-dss AAAAB3"), {});
              }),
              bad_format);
    EXPECT_EQ(refusal_of([&] {
                  (void)f.pairs.import(east, "ecdsa",
                                       models::base64::encode("ecdsa-sha2-nistp256 AAAA"), {});
              }),
              bad_format);
    // A sum of zero proves that neither tool call was reached by any of the five refusals above.
    EXPECT_EQ(f.keys->generated + f.keys->fingerprinted, 0);
    // Names differ by case; the same name may stand in another region.
    (void)f.pairs.create(east, "Taken", KeyKind::rsa, {});
    (void)f.pairs.create(Region("us-west-2"), "taken", KeyKind::rsa, {});
    // Upper case sorts before lower case in byte order. The pair made in us-west-2 is not listed
    // because names reads east alone.
    EXPECT_EQ(f.names(), (std::vector<std::string>{"Taken", "taken"}));
}

TEST(KeyPairs, AToolFailureStoresNothing) {
    Fixture f;
    f.keys->failure = "/bin/ssh-keygen -q failed: boom";
    // create passes the tool's text on with status 500, whereas import hides the same failure
    // behind the format refusal.
    EXPECT_EQ(refusal_of([&] { (void)f.pairs.create(east, "k", KeyKind::rsa, {}); }),
              (Refusal{"InternalFailure", "/bin/ssh-keygen -q failed: boom", 500}));
    // A key the tool cannot read is the client's fault.
    EXPECT_EQ(refusal_of([&] {
                  (void)f.pairs.import(east, "k", models::base64::encode("ssh-ed25519 junk"), {});
              }),
              bad_format);
    // Both calls failed before store, so neither name was used up.
    EXPECT_TRUE(f.names().empty());
}

TEST(KeyPairs, ANameTakenWhileTheToolRunsIsRefusedWhenStored) {
    Fixture f;
    // The name is free when create first checks it and taken once generate returns, so the refusal
    // has to come from store.
    f.keys->during_generate = [&] {
        f.ledger->update(east, [](Editor& e) { e.insert_new("k", t::key_pair("k", "key-other")); });
    };
    EXPECT_EQ(refusal_of([&] { (void)f.pairs.create(east, "k", KeyKind::rsa, {}); }).code,
              "InvalidKeyPair.Duplicate");
    // The pair that got there first must be intact, not overwritten by the later one.
    EXPECT_EQ(f.pairs.describe(east, {}).at(0).key_pair_id, "key-other");
}

TEST(KeyPairs, ImportKeepsTheDecodedLineAndItsKind) {
    Fixture f;
    const auto rsa =
        f.pairs.import(east, "r", models::base64::encode("\nssh-rsa AAAAB3 me@host\n"), {});
    // The blank first line is skipped, while the comment after the key data is kept as part of the
    // line.
    EXPECT_EQ(rsa.public_key, "ssh-rsa AAAAB3 me@host");
    EXPECT_EQ(rsa.key_type, KeyKind::rsa);
    EXPECT_EQ(rsa.fingerprint, "rsa:ssh-rsa AAAAB3 me@host");
    // Importing takes a fingerprint but must not make a key.
    EXPECT_EQ(f.keys->generated, 0);
}

// One run of describe; names are joined by single spaces, and a refusal is written as its code, a
// colon and its message.
struct DescribeCase {
    std::string label;
    KeyQuery query;
    std::string outcome;  // the names, or the refusal
};

TEST(KeyPairs, DescribeSelectsByNameIdAndFilterInNameOrder) {
    Fixture f;
    f.ledger->update(east, [](Editor& e) {
        // Inserted as b, a, c, so a result in the order a, b, c comes from the names and not from
        // the time of insertion.
        e.insert_new("b", t::key_pair("b", "key-b"));
        auto a = t::key_pair("a", "key-a");
        a.key_type = KeyKind::rsa;
        a.tags = {{"team", "blue"}};
        e.insert_new("a", a);
        e.insert_new("c", t::key_pair("c", "key-c"));
    });
    const auto filter = [](std::string name, std::vector<std::string> values) {
        return DescribeFilter{std::move(name), std::move(values)};
    };
    // The name of one pair with the ID of another selects nothing, as both must hold. Asking for
    // c, a, c gives "a c". In the last row no pair passes the key-name filter, so the unknown
    // owner filter is not reached and there is no refusal, unlike in the row before it.
    const DescribeCase cases[] = {
        {"all", {}, "a b c"},
        {"names twice", {{"c", "a", "c"}, {}, {}}, "a c"},
        {"name and id of two pairs", {{"a"}, {"key-b"}, {}}, ""},
        {"id", {{}, {"key-c"}, {}}, "c"},
        {"key-type", {{}, {}, {filter("key-type", {"ed*"})}}, "b c"},
        {"tag", {{}, {}, {filter("tag:team", {"blue"})}}, "a"},
        {"fingerprint and name",
         {{}, {}, {filter("fingerprint", {"fp"}), filter("key-name", {"?"})}},
         "a b c"},
        {"missing name before missing id",
         {{"nope"}, {"key-x"}, {}},
         "InvalidKeyPair.NotFound: The key pair 'nope' does not exist"},
        {"missing id",
         {{"a"}, {"key-x"}, {}},
         "InvalidKeyPair.NotFound: The key pair ID 'key-x' does not exist"},
        {"unknown filter",
         {{}, {}, {filter("owner", {"x"})}},
         "InvalidParameterValue: The filter 'owner' is invalid"},
        {"unknown filter not reached",
         {{}, {}, {filter("key-name", {"z"}), filter("owner", {})}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto outcome = test_support::outcome_line([&] {
            std::string names;
            for (const auto& pair : f.pairs.describe(east, c.query)) {
                names += (names.empty() ? "" : " ") + pair.key_name;
            }
            return names;
        });
        EXPECT_EQ(outcome, c.outcome);
    }
    // No pair exists in this region, so even an unknown filter goes unnoticed and the answer is
    // empty.
    EXPECT_TRUE(f.pairs.describe(Region("us-west-2"), {{}, {}, {filter("owner", {})}}).empty());
    // A requested name is looked up even when the region has no pairs, and its absence is a 404,
    // not the 400 of malformed input.
    EXPECT_EQ(refusal_of([&] {
                  (void)f.pairs.describe(Region("us-west-2"), {{"a"}, {}, {}});
              }).status,
              404);
}

TEST(KeyPairs, DeleteRemovesTheFirstMatchInNameOrder) {
    Fixture f;
    // These IDs are given by hand and leave the sequential source untouched, which is why the pair
    // created at the end gets the first number.
    f.ledger->update(east, [](Editor& e) {
        e.insert_new("a", t::key_pair("a", "key-a"));
        e.insert_new("b", t::key_pair("b", "key-b"));
    });
    const auto remove = [&](std::optional<std::string> name, std::optional<std::string> id) {
        return f.ledger->update(east, [&](Editor& e) { return delete_key_pair(e, name, id); });
    };
    EXPECT_EQ(remove("nope", std::nullopt), std::nullopt);
    // The two arguments match different pairs; "a" comes before "b", so the ID wins here and the
    // pair named "b" survives.
    EXPECT_EQ(remove("b", "key-a"), "key-a");
    EXPECT_EQ(f.names(), std::vector<std::string>{"b"});
    EXPECT_EQ(remove(std::nullopt, "key-b"), "key-b");
    // Repeating a deletion is no error: the ID no longer leads to a name, so nothing is returned.
    EXPECT_EQ(remove(std::nullopt, "key-b"), std::nullopt);
    EXPECT_TRUE(f.names().empty());
    // The name is free again; the new pair has a new ID.
    EXPECT_EQ(f.pairs.create(east, "a", KeyKind::rsa, {}).key_pair.key_pair_id,
              "key-00000000000000001");
}

}  // namespace
}  // namespace quoravin::services::ec2::key_pairs
