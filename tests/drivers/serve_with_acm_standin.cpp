// serve_with_acm_standin: the server as the serve mode runs it, with the certificates of ELBv2's
// HTTPS listeners taken from a directory in place of the certificate manager:
//
//   serve_with_acm_standin
//   serve_with_acm_standin material REGION CERTIFICATE_ARN
//
// ACM_STANDIN_DIR names the directory. {id}.pem (the certificate, then any chain) and {id}.key
// there are the issued certificate "arn:aws:acm:{region}:{account}:certificate/{id}" of every
// region, covering the DNS names of its subject alternative names; {id} is made of ASCII letters,
// digits and "-". Every attach and detach rewrites the directory's in_use.json,
// {certificate ARN: [resource ARNs]} (sorted; a certificate no longer used is left out), through
// a temporary file renamed over it. The source goes to ELBv2 and to API Gateway's custom domain
// names only when QUORAVIN_TLS_LISTEN is set, in place of the certificate manager; the HTTPS
// listener's handshakes take the material of the certificates they name from it.
// Configured like quoravin (QUORAVIN_CONFIG, QUORAVIN_TLS_LISTEN …); stops on SIGTERM. With
// "material", serves nothing: prints what a TLS handshake would be given for the certificate, one
// JSON object {"certificate", "chain", "domains", "key", "not_after", "not_before"} (times in
// RFC 3339), or "CODE: MESSAGE" on standard error with status 1; the account is QUORAVIN_ACCOUNT.
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/apigateway_factory.hpp"
#include "main/elbv2_factory.hpp"
#include "main/environment.hpp"
#include "main/factory.hpp"
#include "main/foundation.hpp"
#include "main/host_certificates.hpp"
#include "main/serve.hpp"
#include "models/date_time.hpp"
#include "models/error.hpp"
#include "routes/tls/certificates.hpp"
#include "services/apigateway/api_gateway.hpp"
#include "services/elbv2/elbv2.hpp"
#include "services/elbv2/forwarding.hpp"
#include "services/iam/x509_handles.hpp"
#include "services/invocation/certificate_source.hpp"
#include "test_support/serve_program.hpp"

namespace {

using namespace quoravin;
using models::acm::CertificateMaterial;
namespace x509 = services::iam::x509;

AwsError no_certificate() {
    return AwsError("ResourceNotFoundException", "Certificate does not exist in this region", 400);
}

bool readable_id(std::string_view id) {
    if (id.empty()) return false;
    for (const char c : id) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(c >= '0' && c <= '9') && c != '-') return false;
    }
    return true;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

models::date_time::Instant instant(const ASN1_TIME* time) {
    const auto seconds = x509::seconds(time);
    if (!seconds) throw AwsError::internal("unreadable certificate validity");
    return models::date_time::Instant(std::chrono::seconds(*seconds));
}

// The DNS names among the certificate's subject alternative names, in certificate order.
std::vector<std::string> dns_names(X509* certificate) {
    std::vector<std::string> names;
    auto* found = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (found == nullptr) return names;
    for (int i = 0; i < sk_GENERAL_NAME_num(found); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(found, i);
        if (name->type != GEN_DNS) continue;
        const ASN1_STRING* text = name->d.dNSName;
        names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                           static_cast<std::size_t>(ASN1_STRING_length(text)));
    }
    GENERAL_NAMES_free(found);
    return names;
}

std::string pem_of(X509* certificate) {
    x509::Bio out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_X509(out.get(), certificate) != 1) {
        throw AwsError::internal("cannot write a certificate");
    }
    const char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return {data, static_cast<std::size_t>(size)};
}

// The certificate manager as ELBv2 and API Gateway see it, over the files of one directory.
class DirectoryCertificates final : public services::invocation::CertificateSource {
  public:
    DirectoryCertificates(std::filesystem::path directory, std::string account)
        : directory_(std::move(directory)), account_(std::move(account)) {}

    void attach(const Region& region, std::string_view certificate_arn,
                std::string_view resource_arn) override {
        if (!issued(region, certificate_arn)) throw no_certificate();
        if (!resource_arn.starts_with("arn:")) {
            throw AwsError("ValidationException", "Certificate references must be resource ARNs",
                           400);
        }
        std::lock_guard lock(mutex_);
        auto uses = uses_;
        uses[std::string(certificate_arn)].insert(std::string(resource_arn));
        save(uses);
        uses_ = std::move(uses);
    }

    void detach(const Region& region, std::string_view certificate_arn,
                std::string_view resource_arn) override {
        if (!issued(region, certificate_arn)) throw no_certificate();
        std::lock_guard lock(mutex_);
        auto uses = uses_;
        const auto found = uses.find(certificate_arn);
        if (found != uses.end()) {
            found->second.erase(std::string(resource_arn));
            if (found->second.empty()) uses.erase(found);
        }
        save(uses);
        uses_ = std::move(uses);
    }

    CertificateMaterial tls_material(const Region& region,
                                     std::string_view certificate_arn) const override {
        const auto id = id_of(region, certificate_arn);
        if (!id) throw no_certificate();
        const auto pem = read_file(directory_ / (*id + ".pem"));
        const auto key = read_file(directory_ / (*id + ".key"));
        if (!pem || !key) throw no_certificate();
        const x509::ClearErrors clear;
        x509::Bio in(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
        std::vector<x509::Certificate> certificates;
        while (X509* read = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
            certificates.emplace_back(read);
        }
        if (certificates.empty()) throw AwsError::internal("unreadable certificate " + *id);
        CertificateMaterial material;
        material.certificate_pem = pem_of(certificates.front().get());
        for (std::size_t i = 1; i < certificates.size(); ++i) {
            material.chain_pem += pem_of(certificates[i].get());
        }
        material.private_key_pem = *key;
        material.not_before = instant(X509_get0_notBefore(certificates.front().get()));
        material.not_after = instant(X509_get0_notAfter(certificates.front().get()));
        material.domains = dns_names(certificates.front().get());
        return material;
    }

  private:
    // The certificate identifier of an ARN of this account and `region`; none for any other
    // text.
    std::optional<std::string> id_of(const Region& region, std::string_view arn) const {
        const auto prefix = "arn:aws:acm:" + region.name() + ":" + account_ + ":certificate/";
        if (!arn.starts_with(prefix)) return std::nullopt;
        const auto id = arn.substr(prefix.size());
        if (!readable_id(id)) return std::nullopt;
        return std::string(id);
    }

    bool issued(const Region& region, std::string_view arn) const {
        const auto id = id_of(region, arn);
        std::error_code error;
        return id && std::filesystem::is_regular_file(directory_ / (*id + ".pem"), error) &&
               std::filesystem::is_regular_file(directory_ / (*id + ".key"), error);
    }

    using Uses = std::map<std::string, std::set<std::string>, std::less<>>;

    // Replaces in_use.json with `uses`: readers find the old file or the new one, never half.
    void save(const Uses& uses) const {
        nlohmann::json document = nlohmann::json::object();
        for (const auto& [certificate, resources] : uses) {
            document[certificate] = std::vector<std::string>(resources.begin(), resources.end());
        }
        const auto target = directory_ / "in_use.json";
        const auto temporary = directory_ / "in_use.json.tmp";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << document.dump(2) << '\n';
            out.flush();
            if (!out) throw AwsError::internal("cannot write " + temporary.string());
        }
        std::error_code error;
        std::filesystem::rename(temporary, target, error);
        if (error) throw AwsError::internal("cannot replace " + target.string());
    }

    std::filesystem::path directory_;
    std::string account_;
    std::mutex mutex_;
    Uses uses_;
};

// The material of the directory's certificates, as the HTTPS listener's handshakes take it.
class DirectoryMaterials final : public routes::tls::CertificateMaterials {
  public:
    explicit DirectoryMaterials(std::shared_ptr<const DirectoryCertificates> certificates)
        : certificates_(std::move(certificates)) {}

    routes::tls::CertificateMaterial tls_material(const std::string& region,
                                                  const std::string& arn) const override {
        auto material = certificates_->tls_material(Region(region), arn);
        return {std::move(material.certificate_pem), std::move(material.private_key_pem),
                std::move(material.chain_pem)};
    }

  private:
    std::shared_ptr<const DirectoryCertificates> certificates_;
};

// What the HTTPS listener presents: the names of API Gateway's domains and ELBv2's listeners with
// the directory's material, in place of the certificate manager's. Set while the services are
// built, before anything is served; read-only after.
class StandinResolver final : public routes::tls::CertificateResolver {
  public:
    std::shared_ptr<const routes::tls::CertifiedKey> resolve(
        std::string_view server_name) const override {
        return inner ? inner->resolve(server_name) : nullptr;
    }
    std::shared_ptr<const routes::tls::Certificates> inner;
};

std::filesystem::path directory;
const auto resolver = std::make_shared<StandinResolver>();

// Hands ELBv2 (for HTTPS listeners on the TLS port) and API Gateway (for custom domain names) the
// directory's certificates, when a TLS port is configured, over the certificate manager's, and
// the HTTPS listener their material; serves nothing of its own.
BuiltService attach_certificates(Build& build) {
    auto certificates =
        std::make_shared<DirectoryCertificates>(directory, build.foundation->account.as_str());
    provide_certificates(build, certificates);
    provide_domain_certificates(build, certificates);
    using services::apigateway::ApiGateway;
    using services::elbv2::Elbv2;
    using services::elbv2::Forwarding;
    const auto balancers = build.shared.need<Elbv2>("ELBv2");
    resolver->inner = std::make_shared<const routes::tls::Certificates>(
        std::vector<std::shared_ptr<const routes::tls::HostCertificates>>{
            std::make_shared<const ServiceCertificates<ApiGateway>>(
                build.shared.need<ApiGateway>("API Gateway")),
            std::make_shared<const ServiceCertificates<Forwarding>>(
                std::shared_ptr<const Forwarding>(balancers, &balancers->forwarding()))},
        std::make_shared<const DirectoryMaterials>(certificates));
    return {"acm-standin", nullptr};
}

}  // namespace

int serve_with_acm_standin_main(int argc, char** argv) {
    const auto named = read_environment("ACM_STANDIN_DIR");
    const bool material = argc == 4 && std::string_view(argv[1]) == "material";
    if ((argc != 1 && !material) || !named.is_text() || named.value().empty()) {
        std::fputs(
            "usage: ACM_STANDIN_DIR=DIRECTORY serve_with_acm_standin [material REGION ARN]\n",
            stderr);
        return 2;
    }
    directory = named.value();
    if (material) {
        const auto account = read_environment("QUORAVIN_ACCOUNT");
        try {
            const auto material = DirectoryCertificates(directory, account.value())
                                      .tls_material(Region(argv[2]), argv[3]);
            const nlohmann::json printed = {
                {"certificate", material.certificate_pem},
                {"chain", material.chain_pem},
                {"domains", material.domains},
                {"key", material.private_key_pem},
                {"not_after", models::date_time::rfc3339(material.not_after)},
                {"not_before", models::date_time::rfc3339(material.not_before)}};
            std::puts(printed.dump().c_str());
            return 0;
        } catch (const AwsError& error) {
            std::fprintf(stderr, "%s\n", error.to_string().c_str());
            return 1;
        }
    }
    return test_support::serve_program([] {
        ServeOptions options;
        options.services = {{"acm-standin", nullptr, attach_certificates}};
        options.certificates = resolver;
        return options;
    });
}
