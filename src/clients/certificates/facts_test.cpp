#include "clients/certificates/facts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "clients/certificates/certificates.hpp"
#include "clients/shell.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::clients::certificates {
namespace {

namespace fs = std::filesystem;
using test_support::TempDirectory;

const std::string rejected_text =
    "ValidationException: OpenSSL rejected the certificate, key, chain, or encryption operation";

// Certificates and keys made with the openssl command in a directory of the test's own.
class FixtureMaker {
  public:
    FixtureMaker() { test_support::write_file(dir_ / "empty.conf", ""); }

    void run(const std::vector<std::string>& arguments) {
        auto record = shell_.run_capture(
            arguments,
            RunSetting{dir_.path().string(), {"OPENSSL_CONF=" + (dir_ / "empty.conf").string()}});
        if (record.status != 0) throw std::runtime_error("openssl failed: " + record.stderr_bytes);
    }
    std::string file(const std::string& name) { return test_support::read_file(dir_ / name); }

    // A new key `name` ("rsa", "ec" or "ed25519") in `file`.
    std::string key(const std::string& file, const std::string& kind) {
        if (kind == "rsa")
            run({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", file});
        else if (kind == "ec")
            run({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out",
                 file});
        else
            run({"genpkey", "-algorithm", kind, "-out", file});
        return this->file(file);
    }
    // A self-signed certificate of `key_file` valid for two days from now, with `extensions`.
    std::string self_signed(const std::string& key_file, const std::string& subject,
                            const std::vector<std::string>& extensions) {
        std::vector<std::string> arguments{"req",   "-x509", "-new", "-key", key_file,  "-subj",
                                           subject, "-days", "2",    "-out", "made.pem"};
        for (const auto& extension : extensions) {
            arguments.push_back("-addext");
            arguments.push_back(extension);
        }
        run(arguments);
        return file("made.pem");
    }

  private:
    TempDirectory dir_;
    Shell shell_{"openssl"};
};

std::int64_t now_seconds() {
    return std::chrono::floor<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t epoch_of(models::date_time::Instant instant) {
    return std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count();
}

class Inspection : public ::testing::Test {
  protected:
    Inspection() : backend_(workspace()) {}

    fs::path workspace() {
        fs::create_directory(dir_ / "acm");
        return dir_ / "acm";
    }
    // "ok", or the refusal as "<code>: <message>".
    template <class Action>
    std::string outcome(Action&& action) {
        return test_support::outcome_line(std::forward<Action>(action), {.passed = "ok"});
    }
    std::string inspect_outcome(const std::string& certificate, const std::string& key,
                                const std::string& chain = "", std::int64_t now = now_seconds()) {
        return outcome([&] { backend_.import(certificate, key, chain, now); });
    }

    TempDirectory dir_;
    Certificates backend_;
    FixtureMaker make_;
};

TEST_F(Inspection, SelfSignedLeafAndItsFacts) {
    auto key = make_.key("leaf.key", "rsa");
    auto certificate = make_.self_signed(
        "leaf.key", "/CN=ignored.test",
        {"subjectAltName=DNS:WWW.Example.test,DNS:www.example.test,IP:127.0.0.1,DNS:b.test",
         "keyUsage=critical,digitalSignature,keyAgreement,decipherOnly",
         "extendedKeyUsage=clientAuth,serverAuth,timeStamping"});
    auto now = now_seconds();
    auto material = backend_.import("\n" + certificate + "\n", key, "", now);
    EXPECT_EQ(material.certificate_pem, "\n" + certificate + "\n");
    EXPECT_EQ(material.chain_pem, "");
    EXPECT_EQ(material.domains, (std::vector<std::string>{"www.example.test", "b.test"}));
    EXPECT_EQ(material.subject, "CN=ignored.test");
    EXPECT_EQ(material.issuer, "CN=ignored.test");
    EXPECT_EQ(material.algorithm, "RSA_2048");
    EXPECT_EQ(material.key_usages,
              (std::vector<std::string>{"DIGITAL_SIGNATURE", "KEY_AGREEMENT"}));
    EXPECT_EQ(material.extended_key_usages,
              (std::vector<std::string>{"TLS_WEB_CLIENT_AUTHENTICATION",
                                        "TLS_WEB_SERVER_AUTHENTICATION"}));
    EXPECT_TRUE(material.private_key_pem.starts_with("-----BEGIN PRIVATE KEY-----"));
    EXPECT_LE(epoch_of(material.not_before), now);
    EXPECT_GT(epoch_of(material.not_after), now + 86'400);

    // The validity window: its first second passes, its end does not.
    auto from = epoch_of(material.not_before);
    auto until = epoch_of(material.not_after);
    EXPECT_EQ(inspect_outcome(certificate, key, "", from), "ok");
    EXPECT_EQ(inspect_outcome(certificate, key, "", until),
              "ValidationException: Certificate is not currently valid");
    EXPECT_EQ(inspect_outcome(certificate, key, "", from - 1),
              "ValidationException: Certificate is not currently valid");
}

TEST_F(Inspection, RefusedMaterial) {
    auto key = make_.key("leaf.key", "rsa");
    auto leaf = make_.self_signed("leaf.key", "/CN=a.test", {"subjectAltName=DNS:a.test"});
    auto other_key = make_.key("other.key", "rsa");
    auto other =
        make_.self_signed("other.key", "/CN=other.test", {"subjectAltName=DNS:other.test"});
    make_.run({"pkcs8", "-topk8", "-in", "leaf.key", "-v2", "aes-256-cbc", "-passout", "pass:abcd",
               "-out", "encrypted.key"});
    auto encrypted = make_.file("encrypted.key");
    auto ca = make_.self_signed("leaf.key", "/CN=a.test",
                                {"subjectAltName=DNS:a.test", "basicConstraints=critical,CA:TRUE"});
    auto ip_only = make_.self_signed("leaf.key", "/O=Org", {"subjectAltName=IP:127.0.0.1"});
    auto underscore =
        make_.self_signed("leaf.key", "/CN=a.test", {"subjectAltName=DNS:bad_name.test"});
    auto ed_key = make_.key("ed.key", "ed25519");
    auto ed = make_.self_signed("ed.key", "/CN=a.test", {"subjectAltName=DNS:a.test"});
    const std::string garbage_block =
        "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n";

    struct Case {
        std::string name;
        std::string certificate;
        std::string key;
        std::string chain;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"two blocks", leaf + other, key, "",
         "ValidationException: Certificate must contain exactly one PEM certificate"},
        {"chain of a key block", leaf, key, other + key,
         "ValidationException: Malformed PEM certificate chain"},
        {"encrypted key", leaf, encrypted, "",
         "ValidationException: Import requires an unencrypted PEM private key"},
        {"another key form", leaf,
         "-----BEGIN DSA PRIVATE KEY-----\nAA\n-----END DSA PRIVATE KEY-----", "",
         "ValidationException: PrivateKey must contain one unencrypted PEM key"},
        {"key and more", leaf, key + "trailing text", "",
         "ValidationException: PrivateKey must contain exactly one PEM key without extra data"},
        {"two keys", leaf, key + other_key, "",
         "ValidationException: PrivateKey must contain exactly one PEM key without extra data"},
        {"mismatched key", leaf, other_key, "",
         "ValidationException: Certificate and private key do not match"},
        {"mismatched CA", ca, other_key, "",
         "ValidationException: Certificate and private key do not match"},
        {"CA:TRUE", ca, key, "",
         "ValidationException: A CA certificate cannot be imported as a TLS leaf"},
        {"expired", leaf, key, "", "ValidationException: Certificate is not currently valid"},
        {"chain without the issuer", leaf, key, other, rejected_text},
        {"unreadable chain block", leaf, key, garbage_block, rejected_text},
        {"IP-only names", ip_only, key, "", "ValidationException: Certificate has no DNS identity"},
        {"underscore", underscore, key, "",
         "ValidationException: Domain must be a DNS name with an optional leftmost wildcard"},
        {"Ed25519", ed, ed_key, "", "ValidationException: Unsupported certificate key algorithm"},
    };
    for (const auto& c : cases) {
        auto now = c.name == "expired" ? now_seconds() + 3 * 86'400 : now_seconds();
        EXPECT_EQ(inspect_outcome(c.certificate, c.key, c.chain, now), c.expected) << c.name;
    }
    EXPECT_EQ(test_support::entry_names(dir_ / "acm"), std::set<std::string>{});
}

TEST_F(Inspection, NamesComeOnlyFromTheirOwnLines) {
    auto key = make_.key("leaf.key", "ec");
    // Without alternative names the subject's CN is the one identity, whatever else it says.
    auto plain = make_.self_signed("leaf.key", "/O=DNS:evil.test/CN=Good.test", {});
    auto material = backend_.import(plain, key, "", now_seconds());
    EXPECT_EQ(material.domains, std::vector<std::string>{"good.test"});
    EXPECT_EQ(material.algorithm, "EC_prime256v1");
    EXPECT_EQ(material.key_usages, std::vector<std::string>{});
    // Nor does a subject that reads like an extension's header or its content.
    auto named = make_.self_signed("leaf.key", "/O=CA:TRUE/CN=X509v3 Subject Alternative Name:",
                                   {"subjectAltName=DNS:good.test"});
    EXPECT_EQ(backend_.import(named, key, "", now_seconds()).domains,
              std::vector<std::string>{"good.test"});
}

TEST_F(Inspection, IssuedLeafNeedsItsAuthorityAsChain) {
    auto authority_key = make_.key("ca.key", "rsa");
    auto authority = make_.self_signed(
        "ca.key", "/CN=Test CA",
        {"basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign"});
    auto now = now_seconds();
    auto material =
        backend_.issue(Authority{authority, authority_key}, {"a.example.test"}, "EC_prime256v1",
                       models::date_time::Instant(std::chrono::seconds(now)));
    EXPECT_EQ(material.issuer, "CN=Test CA");
    EXPECT_EQ(inspect_outcome(material.certificate_pem, material.private_key_pem, "", now),
              "ValidationException: A certificate chain is required for a non-self-signed "
              "certificate");
    EXPECT_EQ(inspect_outcome(material.certificate_pem, material.private_key_pem,
                              "\n" + authority + "\n", now),
              "ok");
}

TEST_F(Inspection, ImportSizeLimits) {
    auto key = make_.key("leaf.key", "ec");
    auto leaf = make_.self_signed("leaf.key", "/CN=a.test", {"subjectAltName=DNS:a.test"});
    const std::string limit = "ValidationException: PEM input exceeds its size limit";
    auto padded = [](const std::string& text, std::size_t size) {
        return text + std::string(size - text.size(), '\n');
    };
    EXPECT_EQ(inspect_outcome(padded(leaf, 32'768), key), "ok");
    EXPECT_EQ(inspect_outcome(padded(leaf, 32'769), key), limit);
    EXPECT_EQ(inspect_outcome(leaf, padded(key, 5'121)), limit);
    EXPECT_EQ(inspect_outcome(leaf, key, padded(leaf, 2'097'153)), limit);
}

TEST(InspectionText, ExtensionLinesAndTimes) {
    const std::string text =
        "        Subject: CN = X509v3 Key Usage:\n"
        "        Subject Public Key Info:\n"
        "            X509v3 Key Usage: critical\r\n"
        "                Digital Signature, Key Encipherment\n"
        "            X509v3 Extended Key Usage: \n";
    EXPECT_EQ(extension(text, "X509v3 Key Usage:"), "Digital Signature, Key Encipherment");
    EXPECT_EQ(extension(text, "X509v3 Extended Key Usage:"), "");
    EXPECT_EQ(extension(text, "X509v3 Subject Alternative Name:"), "");
    EXPECT_EQ(value_after("a=1\nnotAfter=Jan  2 03:04:05 2030 GMT\r\n", "notAfter="),
              "Jan  2 03:04:05 2030 GMT");
    EXPECT_EQ(certificate_time("Jan  2 03:04:05 2030 GMT"), 1'893'553'445);
    EXPECT_EQ(certificate_time("Dec 31 23:59:59 1999 GMT"), 946'684'799);
    for (const char* bad : {"", "Jan 2 03:04:05 2030 GMT", "Foo  2 03:04:05 2030 GMT",
                            "Jan  2 03:04:05 2030 UTC", "Jan  2 3:04:05 2030 GMT"})
        EXPECT_EQ(certificate_time(bad), std::nullopt) << bad;
    EXPECT_EQ(dns_names("DNS:A.test, IP Address:127.0.0.1, DNS:*.b.test"),
              (std::vector<std::string>{"a.test", "*.b.test"}));
}

}  // namespace
}  // namespace quoravin::clients::certificates
