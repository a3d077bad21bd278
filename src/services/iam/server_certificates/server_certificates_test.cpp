#include "services/iam/server_certificates/server_certificates.hpp"

#include <gtest/gtest.h>

#include "clients/catalog/protection.hpp"
#include "test_support/error_of.hpp"
#include "test_support/certificates.hpp"
#include "test_support/stored_iam.hpp"
#include "services/iam/server_certificates/component.hpp"

namespace quoravin::services::iam::server_certificates {
namespace {

namespace made = test_support::certificates;
using nlohmann::json;
using test_support::error_of;

constexpr std::int64_t upload_time = 1'773'500'966;

class ServerCertificatesTest : public ::testing::Test {
  protected:
    ServerCertificatesTest() {
        made::Spec spec;
        spec.subject = "web.example";
        spec.not_before = upload_time - 60;
        spec.not_after = upload_time + 86400;
        certificate = made::make(spec);
    }

    json upload(std::string_view name, std::string_view path = "/") {
        return iam->certificates().upload_server_certificate(name, path, certificate.pem, certificate.key_pem,
                                              std::nullopt, {});
    }

    std::vector<std::string> names(std::string_view prefix = "/") {
        std::vector<std::string> out;
        for (const auto& record : iam->certificates().server_certificates(prefix)) out.push_back(record["name"]);
        return out;
    }

    made::Made certificate;
    test_support::StoredIam stored;
    std::shared_ptr<directory::Iam> iam = stored.open();
};

TEST_F(ServerCertificatesTest, TheSealedKeyOpensWithItsLabelAndIdAfterARestart) {
    const auto uploaded = upload("web");
    EXPECT_FALSE(uploaded.contains("secret"));
    EXPECT_EQ(uploaded["arn"], "arn:aws:iam::123456789012:server-certificate/web");
    EXPECT_TRUE(uploaded["chain"].is_null());
    const std::string id = uploaded["id"];
    EXPECT_EQ(id.size(), 21u);
    EXPECT_EQ(id.substr(0, 4), "ASCA");

    iam->certificates().update_server_certificate("web", std::string("Web2"), std::string("/moved/"));
    iam.reset();
    const auto reopened = stored.open();
    const auto record = reopened->catalog().read(
        [](const catalog::IamState& state) { return *state.account_settings.find(key("Web2")); });
    EXPECT_EQ(record["arn"], "arn:aws:iam::123456789012:server-certificate/moved/Web2");
    const std::string sealed = record["secret"];
    EXPECT_EQ(sealed.find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(stored.protector()->unprotect(sealed, std::string(label) + id), certificate.key_pem);
    EXPECT_THROW(stored.protector()->unprotect(sealed, "quoravin-iam-credential:" + id), AwsError);
}

TEST_F(ServerCertificatesTest, NamesCollideIgnoringAsciiCaseAndTheAccountHoldsTwenty) {
    upload("web");
    const auto taken = error_of([&] { upload("WEB"); });
    EXPECT_EQ(taken.code, "EntityAlreadyExists");
    EXPECT_EQ(taken.message, "server certificate with name WEB already exists.");
    // Renaming to a case variant of its own name is allowed.
    iam->certificates().update_server_certificate("web", std::string("Web"), std::nullopt);
    for (int i = 1; i < 20; ++i) upload("extra" + std::to_string(100 + i), "/a/");
    const auto full = error_of([&] { upload("one-more"); });
    EXPECT_EQ(full.code, "LimitExceeded");
    EXPECT_EQ(full.status, 409);
    EXPECT_EQ(names("/a/").size(), 19u);
    EXPECT_EQ(names().front(), "Web");  // upper case sorts first
    EXPECT_EQ(error_of([&] { iam->certificates().server_certificates("/a"); }).message, "Invalid IAM path");
}

TEST_F(ServerCertificatesTest, RefusalsBeforeTheLookup) {
    const struct {
        const char* name;
        std::function<void()> call;
        std::string code;
        std::string message;
    } cases[] = {
        {"empty tag list", [&] { iam->certificates().tag_server_certificate("missing", {}); }, "InvalidInput",
         "Tags cannot be empty"},
        {"empty new path",
         [&] { iam->certificates().update_server_certificate("missing", std::nullopt, std::string()); },
         "ValidationError", "Invalid IAM path"},
        {"empty chain",
         [&] {
             iam->certificates().upload_server_certificate("web", "/", certificate.pem, certificate.key_pem,
                                            std::string(), {});
         },
         "InvalidInput", "Certificate material exceeds IAM size limits"},
        {"body of 16,385 bytes",
         [&] {
             iam->certificates().upload_server_certificate("web", "/", certificate.pem + std::string(16385, ' '),
                                            certificate.key_pem, std::nullopt, {});
         },
         "InvalidInput", "Certificate material exceeds IAM size limits"},
        {"unknown name", [&] { iam->certificates().tag_server_certificate("missing", {{"k", "v"}}); },
         "NoSuchEntity", "The server certificate with name missing cannot be found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = error_of(c.call);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, c.message);
    }
    EXPECT_TRUE(names().empty());
}

TEST_F(ServerCertificatesTest, TagsMergeByKeyWithinFifty) {
    upload("web");
    iam->certificates().tag_server_certificate("web", {{"b", "1"}, {"a", "1"}});
    iam->certificates().tag_server_certificate("web", {{"b", "2"}});
    std::vector<models::tag::Tag> many;
    for (int i = 0; i < 49; ++i) many.push_back({"key" + std::to_string(i), "v"});
    EXPECT_EQ(error_of([&] { iam->certificates().tag_server_certificate("web", many); }).code, "InvalidInput");
    const auto record = iam->certificates().server_certificates("/").front();
    EXPECT_EQ(record["tags"], json::parse(R"([{"key":"a","value":"1"},{"key":"b","value":"2"}])"));
}

}  // namespace
}  // namespace quoravin::services::iam::server_certificates
