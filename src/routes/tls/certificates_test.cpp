#include "routes/tls/certificates.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <functional>

namespace quoravin::routes::tls {
namespace {

std::string pem_of(const std::function<int(BIO*)>& write) {
    BIO* bio = BIO_new(BIO_s_mem());
    EXPECT_EQ(write(bio), 1);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return out;
}

// A key of the given kind and a certificate for it, self-signed, as PEM texts.
struct Pair {
    std::string certificate;
    std::string pkcs8_key;
    std::string traditional_key;  // PKCS#1 for RSA, SEC1 for EC; none for Edwards curves
};

Pair make_pair(const char* type, const char* parameter = nullptr) {
    EVP_PKEY* key = parameter != nullptr ? EVP_PKEY_Q_keygen(nullptr, nullptr, type, parameter)
                    : std::string_view(type) == "RSA"
                        ? EVP_PKEY_Q_keygen(nullptr, nullptr, type, std::size_t{2048})
                        : EVP_PKEY_Q_keygen(nullptr, nullptr, type);
    EXPECT_NE(key, nullptr) << type;
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("api.test.internal"), -1, -1,
                               0);
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
    X509_set_pubkey(certificate, key);
    const bool digestless =
        std::string_view(type) == "ED25519" || std::string_view(type) == "ED448";
    EXPECT_GT(X509_sign(certificate, key, digestless ? nullptr : EVP_sha256()), 0);
    Pair pair;
    pair.certificate = pem_of([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate); });
    pair.pkcs8_key = pem_of([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    });
    if (!digestless) {
        pair.traditional_key = pem_of([&](BIO* bio) {
            return PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr,
                                                        nullptr);
        });
    }
    X509_free(certificate);
    EVP_PKEY_free(key);
    return pair;
}

std::string outcome(const CertificateMaterial& material) {
    try {
        return certified_key(material) != nullptr ? "ok" : "null";
    } catch (const CertificateError& error) {
        return error.what();
    }
}

TEST(CertifiedKey, AcceptsTheKeyTypesTlsServersSignWith) {
    struct Case {
        const char* type;
        const char* parameter;
    };
    for (auto [type, parameter] : {Case{"RSA", nullptr}, Case{"EC", "P-256"}, Case{"EC", "P-384"},
                                   Case{"ED25519", nullptr}}) {
        SCOPED_TRACE(std::string(type) + " " + (parameter ? parameter : ""));
        auto pair = make_pair(type, parameter);
        EXPECT_EQ(outcome({pair.certificate, pair.pkcs8_key, ""}), "ok");
        if (!pair.traditional_key.empty()) {
            EXPECT_EQ(outcome({pair.certificate, pair.traditional_key, ""}), "ok");
        }
    }
}

TEST(CertifiedKey, RefusesWhatCannotBePresented) {
    auto rsa = make_pair("RSA");
    auto other = make_pair("EC", "P-256");
    auto p521 = make_pair("EC", "P-521");
    auto ed448 = make_pair("ED448");
    const std::string garbage = "this is not PEM at all";
    const std::string broken_base64 =
        "-----BEGIN CERTIFICATE-----\n!!!!not base64!!!!\n-----END CERTIFICATE-----\n";
    const std::string broken_key =
        "-----BEGIN PRIVATE KEY-----\n!!!!not base64!!!!\n-----END PRIVATE KEY-----\n";
    const std::string unterminated = rsa.pkcs8_key.substr(0, rsa.pkcs8_key.size() / 2);
    struct Case {
        const char* name;
        CertificateMaterial material;
        const char* error;
    };
    const Case cases[] = {
        {"key of another certificate",
         {rsa.certificate, other.pkcs8_key, ""},
         "TLS certificate does not match its key"},
        {"no certificate", {garbage, rsa.pkcs8_key, ""}, "TLS certificate does not match its key"},
        {"certificate with bad base64",
         {broken_base64, rsa.pkcs8_key, ""},
         "Invalid certificate PEM"},
        {"chain with bad base64",
         {rsa.certificate, rsa.pkcs8_key, broken_base64},
         "Invalid certificate PEM"},
        {"no key", {rsa.certificate, garbage, ""}, "Missing private key"},
        {"certificate where the key belongs",
         {rsa.certificate, rsa.certificate, ""},
         "Missing private key"},
        {"key with bad base64", {rsa.certificate, broken_key, ""}, "Invalid private key PEM"},
        {"key without its end line",
         {rsa.certificate, unterminated, ""},
         "Invalid private key PEM"},
        {"P-521", {p521.certificate, p521.pkcs8_key, ""}, "Unsupported TLS signing key"},
        {"Ed448", {ed448.certificate, ed448.pkcs8_key, ""}, "Unsupported TLS signing key"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.material), c.error) << c.name;
    }
}

TEST(CertifiedKey, KeepsTheChainAfterTheLeafAndEmptyChainMeansLeafAlone) {
    auto leaf = make_pair("EC", "P-256");
    auto intermediate = make_pair("RSA");
    EXPECT_EQ(outcome({leaf.certificate, leaf.pkcs8_key, intermediate.certificate}), "ok");
    EXPECT_EQ(outcome({leaf.certificate, leaf.pkcs8_key, ""}), "ok");
}

class Hosts final : public HostCertificates {
  public:
    explicit Hosts(std::map<std::string, std::string, std::less<>> arns) : arns_(std::move(arns)) {}
    std::optional<CertificateReference> tls_certificate(std::string_view host) const override {
        auto it = arns_.find(host);
        if (it == arns_.end()) return std::nullopt;
        return CertificateReference{"us-east-1", it->second};
    }

  private:
    std::map<std::string, std::string, std::less<>> arns_;
};

class Store final : public CertificateMaterials {
  public:
    std::map<std::string, CertificateMaterial> issued;
    mutable std::vector<std::string> asked;
    CertificateMaterial tls_material(const std::string&, const std::string& arn) const override {
        asked.push_back(arn);
        auto it = issued.find(arn);
        if (it == issued.end()) throw std::runtime_error("not issued");
        return it->second;
    }
};

TEST(Certificates, AskApiGatewayFirstThenLoadBalancersAndPresentNothingOtherwise) {
    auto pair = make_pair("EC", "P-256");
    auto store = std::make_shared<Store>();
    store->issued["arn:gateway"] = {pair.certificate, pair.pkcs8_key, ""};
    store->issued["arn:balancer"] = {pair.certificate, pair.pkcs8_key, ""};
    auto gateway = std::make_shared<Hosts>(std::map<std::string, std::string, std::less<>>{
        {"both.test", "arn:gateway"}, {"pending.test", "arn:pending"}});
    auto balancers = std::make_shared<Hosts>(std::map<std::string, std::string, std::less<>>{
        {"both.test", "arn:balancer"}, {"alb.test", "arn:balancer"}});
    Certificates certificates({gateway, balancers}, store);

    EXPECT_NE(certificates.resolve("both.test"), nullptr);
    EXPECT_NE(certificates.resolve("alb.test"), nullptr);
    EXPECT_EQ(store->asked, (std::vector<std::string>{"arn:gateway", "arn:balancer"}));
    EXPECT_EQ(certificates.resolve("pending.test"), nullptr);  // the store refuses it
    EXPECT_EQ(certificates.resolve("unknown.test"), nullptr);
    EXPECT_EQ(certificates.resolve(""), nullptr);
    EXPECT_EQ(Certificates({gateway, balancers}, nullptr).resolve("both.test"), nullptr);
    EXPECT_EQ(Certificates({}, store).resolve("both.test"), nullptr);
}

}  // namespace
}  // namespace quoravin::routes::tls
