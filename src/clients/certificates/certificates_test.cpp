#include "clients/certificates/certificates.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clients/certificates/facts.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::clients::certificates {
namespace {

namespace fs = std::filesystem;
using models::date_time::Instant;
using test_support::TempDirectory;

const std::string openssl_rejected =
    "ValidationException: OpenSSL rejected the certificate, key, chain, or encryption operation";

// "ok", or the refusal as "<code>: <message>".
template <class Action>
std::string outcome(Action&& action) {
    return test_support::outcome_line(std::forward<Action>(action), {.passed = "ok"});
}

Instant at_second(std::int64_t seconds) { return Instant(std::chrono::seconds(seconds)); }
std::int64_t seconds_of(Instant instant) {
    return std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count();
}

// Names of the scratch directories left in `workspace`.
std::vector<std::string> leftovers(const fs::path& workspace) {
    std::vector<std::string> out;
    for (const auto& name : test_support::entry_names(workspace))
        if (name.starts_with(".acm-")) out.push_back(name);
    return out;
}

// A stand-in for openssl: answers "version", records every other call's first argument in
// "calls" beside it, then runs `body`.
fs::path fake_openssl(const TempDirectory& dir, const std::string& body) {
    auto path = dir / "fake-openssl";
    test_support::write_file(path, "#!/bin/sh\n[ \"$1\" = version ] && exit 0\necho \"$1\" >> '" +
                                       (dir / "calls").string() + "'\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

TEST(CertificateBackend, RunnerWithFakePrograms) {
    struct Case {
        std::string name;
        std::string body;
        std::string expected;
    };
    // Long enough for a loaded machine to start the shell; the sleeper runs past it.
    const std::vector<Case> cases = {
        {"exit 1", "echo 'bad things' >&2; exit 1", openssl_rejected},
        {"signal", "kill -9 $$", openssl_rejected},
        {"invalid UTF-8", "printf 'a\\377b'",
         "ValidationException: OpenSSL produced invalid output"},
        {"sleeping past the deadline", "sleep 30", "InternalFailure: Cannot run OpenSSL"},
    };
    for (const auto& c : cases) {
        TempDirectory dir;
        fs::create_directory(dir / "acm");
        Certificates backend(dir / "acm", fake_openssl(dir, c.body).string(),
                             std::chrono::milliseconds(2000));
        {
            auto scratch = backend.scratch();
            EXPECT_EQ(outcome([&] { backend.run(scratch, {"x509"}); }), c.expected) << c.name;
        }
        EXPECT_EQ(leftovers(dir / "acm"), std::vector<std::string>{}) << c.name;
    }
}

TEST(CertificateBackend, RunnerSeesOnlyItsScratchDirectoryAndAnEmptyConfiguration) {
    TempDirectory dir;
    fs::create_directory(dir / "acm");
    Certificates backend(dir / "acm", fake_openssl(dir,
                                                   "pwd; echo \"$OPENSSL_CONF\"; cat; "
                                                   "printenv QUORAVIN_SECRET; true")
                                          .string());
    ::setenv("QUORAVIN_SECRET", "hidden", 1);
    auto scratch = backend.scratch();
    auto output = backend.run(scratch, {"x509"});
    ::unsetenv("QUORAVIN_SECRET");
    EXPECT_EQ(output,
              scratch.path().string() + "\n" + (scratch.path() / "empty.conf").string() + "\n");
    EXPECT_EQ(test_support::read_file(scratch.path() / "empty.conf"), "");
}

TEST(CertificateBackend, DeadlineKillsTheWholeProcessGroup) {
    TempDirectory dir;
    fs::create_directory(dir / "acm");
    auto pid_file = dir / "grandchild";
    Certificates backend(
        dir / "acm",
        fake_openssl(dir, "sleep 60 & echo $! > '" + pid_file.string() + "'; wait").string(),
        std::chrono::milliseconds(2000));
    {
        auto scratch = backend.scratch();
        EXPECT_EQ(outcome([&] { backend.run(scratch, {"req"}); }),
                  "InternalFailure: Cannot run OpenSSL");
    }
    auto written = test_support::read_file(pid_file);
    ASSERT_FALSE(written.empty()) << "the stand-in did not start its child in time";
    auto pid = std::stoi(written);
    // The grandchild was killed at the deadline; it may take a moment to be reaped by init.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
        auto state = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
        if (state.find(") Z ") != std::string::npos) break;
        std::this_thread::yield();
    }
    auto state = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
    EXPECT_TRUE(state.empty() || state.find(") Z ") != std::string::npos) << state;
}

TEST(CertificateBackend, ConstructionFailures) {
    TempDirectory dir;
    EXPECT_EQ(outcome([&] { Certificates backend(dir / "absent"); }),
              "InternalFailure: Certificate workspace is unavailable");
    fs::create_directory(dir / "acm");
    EXPECT_EQ(outcome([&] { Certificates backend(dir / "acm", (dir / "no-openssl").string()); }),
              "InternalFailure: OpenSSL is required by the certificate backend");
    auto failing = dir / "failing";
    test_support::write_file(failing, "#!/bin/sh\nexit 3\n");
    fs::permissions(failing, fs::perms::owner_all);
    EXPECT_EQ(outcome([&] { Certificates backend(dir / "acm", failing.string()); }),
              "InternalFailure: OpenSSL is required by the certificate backend");
}

TEST(CertificateBackend, WorkspaceIsPrivateAndLeftoversGoAtStart) {
    TempDirectory dir;
    auto workspace = Certificates::prepare_workspace(dir / "data");
    EXPECT_EQ(workspace, dir / "data" / "acm");
    EXPECT_EQ(fs::status(workspace).permissions(), fs::perms::owner_all);
    fs::create_directory(workspace / ".acm-0a1b");
    test_support::write_file(workspace / ".acm-0a1b" / "ca.key", "key");
    test_support::write_file(workspace / "keep", "x");
    Certificates backend(workspace, fake_openssl(dir, "true").string());
    EXPECT_EQ(test_support::entry_names(workspace), std::set<std::string>{"keep"});

    auto scratch = backend.scratch();
    EXPECT_TRUE(scratch.path().filename().string().starts_with(".acm-"));
    EXPECT_EQ(scratch.path().filename().string().size(), 5u + 36u);
    EXPECT_EQ(fs::status(scratch.path()).permissions(), fs::perms::owner_all);
    Certificates::write_bytes(scratch, "leaf.key", "secret");
    EXPECT_EQ(fs::status(scratch.path() / "leaf.key").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Certificates::read(scratch, "leaf.key"), "secret");
    // A file is never written twice, nor through a link planted in the directory.
    EXPECT_EQ(outcome([&] { Certificates::write_bytes(scratch, "leaf.key", "other"); }),
              "InternalFailure: Cannot write certificate scratch file");
    test_support::write_file(dir / "outside", "untouched");
    fs::create_symlink(dir / "outside", scratch.path() / "link");
    EXPECT_EQ(outcome([&] { Certificates::write_bytes(scratch, "link", "over"); }),
              "InternalFailure: Cannot write certificate scratch file");
    EXPECT_EQ(test_support::read_file(dir / "outside"), "untouched");
    EXPECT_EQ(outcome([&] { Certificates::read(scratch, "link"); }),
              "InternalFailure: Cannot read certificate output");
    Certificates::write_bytes(scratch, "binary", "a\xff");
    EXPECT_EQ(outcome([&] { Certificates::read(scratch, "binary"); }),
              "InternalFailure: Cannot read certificate output");
}

TEST(CertificateBackend, IssueChecksNamesAndAlgorithmBeforeRunningAnything) {
    TempDirectory dir;
    fs::create_directory(dir / "acm");
    Certificates backend(dir / "acm", fake_openssl(dir, "exit 0").string());
    const Authority authority{"ca", "key"};
    const std::string unsupported = "ValidationException: Unsupported algorithm";
    const std::string bad_name =
        "ValidationException: Domain must be a DNS name with an optional leftmost wildcard";
    struct Case {
        std::vector<std::string> domains;
        std::string algorithm;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"a.test"}, "", unsupported},
        {{"a.test"}, "DSA_2048", unsupported},
        {{"a.test"}, "rsa_2048", unsupported},
        {{"a.test"}, "RSA_", openssl_rejected},
        {{"a.test"}, "RSA_2048 -out x", openssl_rejected},
        {{"a.test"}, "RSA_123456", openssl_rejected},
        {{"a.test"}, "EC_secp256k1", openssl_rejected},
        {{"a.test"}, "EC_prime256v1\n[ca]", openssl_rejected},
        {{"$var.test"}, "RSA_2048", bad_name},
        {{"a.test", "@section.test"}, "RSA_2048", bad_name},
        {{"a.test", "b.test,DNS:evil.test"}, "RSA_2048", bad_name},
        {{"a.test", "b.test\nx=y"}, "RSA_2048", bad_name},
        {{}, "RSA_2048", bad_name},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome([&] { backend.issue(authority, c.domains, c.algorithm, at_second(0)); }),
                  c.expected)
            << c.algorithm;
    EXPECT_FALSE(fs::exists(dir / "calls"));
    EXPECT_EQ(leftovers(dir / "acm"), std::vector<std::string>{});
}

// The real openssl, with one authority for the suite (its 3072-bit key takes a while).
class RealOpenssl : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        directory_ = new TempDirectory();
        fs::create_directory(*directory_ / "acm");
        backend_ = new Certificates(*directory_ / "acm");
        authority_ = new Authority(backend_->authority(at_second(now)));
    }
    static void TearDownTestSuite() {
        delete authority_;
        delete backend_;
        delete directory_;
    }
    void TearDown() override {
        EXPECT_EQ(leftovers(*directory_ / "acm"), std::vector<std::string>{});
    }

    // What `openssl x509` prints of `pem` with `arguments`.
    static std::string print(const std::string& pem, std::vector<std::string> arguments) {
        auto scratch = backend_->scratch();
        Certificates::write_bytes(scratch, "print.pem", pem);
        arguments.insert(arguments.begin(), {"x509", "-in", "print.pem", "-noout"});
        return backend_->run(scratch, arguments);
    }

    static constexpr std::int64_t now = 1'893'456'000;  // 2030-01-01T00:00:00Z
    static TempDirectory* directory_;
    static Certificates* backend_;
    static Authority* authority_;
};

TempDirectory* RealOpenssl::directory_ = nullptr;
Certificates* RealOpenssl::backend_ = nullptr;
Authority* RealOpenssl::authority_ = nullptr;

TEST_F(RealOpenssl, AuthorityIsASelfSignedTenYearCa) {
    EXPECT_TRUE(authority_->private_key.starts_with("-----BEGIN PRIVATE KEY-----"));
    auto facts =
        print(authority_->certificate, {"-dates", "-subject", "-issuer", "-nameopt", "RFC2253"});
    EXPECT_EQ(value_after(facts, "subject="), "CN=Quoravin Workspace CA");
    EXPECT_EQ(value_after(facts, "issuer="), "CN=Quoravin Workspace CA");
    EXPECT_EQ(certificate_time(value_after(facts, "notBefore=")), now - 86'400);
    EXPECT_EQ(certificate_time(value_after(facts, "notAfter=")), now + 315'360'000);
    auto text = print(authority_->certificate, {"-text"});
    EXPECT_EQ(extension(text, "X509v3 Basic Constraints:"), "CA:TRUE");
    EXPECT_EQ(extension(text, "X509v3 Key Usage:"), "Certificate Sign, CRL Sign");
    EXPECT_EQ(key_algorithm(text), "RSA_3072");
}

TEST_F(RealOpenssl, LeafCoversItsNamesInOrderForLessThanSevenMonths) {
    auto material =
        backend_->issue(*authority_, {"www.example.test", "*.example.test", "Api.example.test"},
                        "RSA_2048", at_second(now));
    EXPECT_EQ(material.domains,
              (std::vector<std::string>{"www.example.test", "*.example.test", "api.example.test"}));
    EXPECT_EQ(seconds_of(material.not_before), now - 300);
    EXPECT_EQ(seconds_of(material.not_after), now + 17'107'200);
    EXPECT_EQ(material.subject, "CN=www.example.test");
    EXPECT_EQ(material.issuer, "CN=Quoravin Workspace CA");
    EXPECT_EQ(material.algorithm, "RSA_2048");
    EXPECT_EQ(material.signature_algorithm, "sha256WithRSAEncryption");
    EXPECT_EQ(material.key_usages,
              (std::vector<std::string>{"DIGITAL_SIGNATURE", "KEY_ENCIPHERMENT"}));
    EXPECT_EQ(material.extended_key_usages,
              std::vector<std::string>{"TLS_WEB_SERVER_AUTHENTICATION"});
    EXPECT_EQ(material.chain_pem, authority_->certificate);
    EXPECT_TRUE(material.private_key_pem.starts_with("-----BEGIN PRIVATE KEY-----"));
    EXPECT_FALSE(material.serial.empty());
    EXPECT_EQ(extension(print(material.certificate_pem, {"-text"}), "X509v3 Basic Constraints:"),
              "CA:FALSE");
}

TEST_F(RealOpenssl, LeafKeyAlgorithms) {
    for (const std::string algorithm : {"EC_prime256v1", "EC_secp384r1"}) {
        auto material =
            backend_->issue(*authority_, {"ec.example.test"}, algorithm, at_second(now));
        EXPECT_EQ(material.algorithm, algorithm);
        EXPECT_EQ(material.key_usages,
                  (std::vector<std::string>{"DIGITAL_SIGNATURE", "KEY_ENCIPHERMENT"}));
    }
    EXPECT_EQ(outcome([&] { backend_->issue(*authority_, {"a.test"}, "RSA_12", at_second(now)); }),
              openssl_rejected);
}

TEST_F(RealOpenssl, ConcurrentIssuesGetTheirOwnSerials) {
    CertificateMaterial first;
    CertificateMaterial second;
    std::thread other([&] {
        first = backend_->issue(*authority_, {"one.example.test"}, "EC_prime256v1", at_second(now));
    });
    second = backend_->issue(*authority_, {"two.example.test"}, "EC_prime256v1", at_second(now));
    other.join();
    EXPECT_EQ(first.domains, std::vector<std::string>{"one.example.test"});
    EXPECT_EQ(second.domains, std::vector<std::string>{"two.example.test"});
    EXPECT_FALSE(first.serial.empty());
    EXPECT_NE(first.serial, second.serial);
}

TEST_F(RealOpenssl, ExportEncryptsTheKeyUnderAnAllowedPassphrase) {
    auto material =
        backend_->issue(*authority_, {"export.example.test"}, "EC_prime256v1", at_second(now));
    const std::string refused =
        "ValidationException: Passphrase must contain 4 to 128 allowed ASCII bytes";
    struct Case {
        std::string passphrase;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"abcd", true},
        {std::string(128, 'x'), true},
        {"with space ~!", true},
        {"abc", false},
        {std::string(129, 'x'), false},
        {"abcd#", false},
        {"abcd$", false},
        {"abcd%", false},
        {"ab\tcd", false},
        {"abcd\xc3\xa9", false},
    };
    for (const auto& c : cases) {
        std::string encrypted;
        auto result = outcome([&] { encrypted = backend_->export_key(material, c.passphrase); });
        EXPECT_EQ(result, c.accepted ? "ok" : refused) << c.passphrase;
        if (!c.accepted) continue;
        EXPECT_TRUE(encrypted.starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
        // It opens with the passphrase, to the material's own key.
        auto scratch = backend_->scratch();
        Certificates::write_bytes(scratch, "encrypted.key", encrypted);
        Certificates::write_bytes(scratch, "passphrase", c.passphrase);
        EXPECT_EQ(
            backend_->run(scratch, {"pkcs8", "-in", "encrypted.key", "-passin", "file:passphrase"}),
            material.private_key_pem);
    }
}

}  // namespace
}  // namespace quoravin::clients::certificates
