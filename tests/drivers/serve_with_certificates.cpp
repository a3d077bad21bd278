// The server as the serve mode runs it, except that the certificates presented over HTTPS come
// from files named on the command line instead of the services that attach them to host names:
//
//   serve_with_certificates NAME CERTIFICATE_PEM KEY_PEM [NAME CERTIFICATE_PEM KEY_PEM]...
//
// The files are read on every handshake, as the certificate store is asked on every handshake.
// Configured like quoravin (QUORAVIN_CONFIG, QUORAVIN_TLS_LISTEN …); stops on SIGTERM.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "main/serve.hpp"
#include "routes/tls/certificates.hpp"
#include "test_support/serve_program.hpp"

namespace {

using namespace quoravin;
using routes::tls::CertificateMaterial;
using routes::tls::CertificateReference;

struct Files {
    std::string certificate;
    std::string key;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Stands in for API Gateway's custom domains: the name itself is the certificate's ARN.
class NamedHosts final : public routes::tls::HostCertificates {
  public:
    explicit NamedHosts(std::map<std::string, Files, std::less<>> files)
        : files_(std::move(files)) {}
    std::optional<CertificateReference> tls_certificate(std::string_view host) const override {
        if (files_.find(host) == files_.end()) return std::nullopt;
        return CertificateReference{"us-east-1", std::string(host)};
    }
    CertificateMaterial material(const std::string& name) const {
        const auto& files = files_.at(name);
        return {read_file(files.certificate), read_file(files.key), ""};
    }

  private:
    std::map<std::string, Files, std::less<>> files_;
};

// Stands in for ACM: the material of the files behind a name.
class FileMaterials final : public routes::tls::CertificateMaterials {
  public:
    explicit FileMaterials(std::shared_ptr<const NamedHosts> hosts) : hosts_(std::move(hosts)) {}
    CertificateMaterial tls_material(const std::string&, const std::string& arn) const override {
        return hosts_->material(arn);
    }

  private:
    std::shared_ptr<const NamedHosts> hosts_;
};

}  // namespace

int serve_with_certificates_main(int argc, char** argv) {
    if (argc < 4 || (argc - 1) % 3 != 0) {
        std::fputs("usage: serve_with_certificates NAME CERTIFICATE_PEM KEY_PEM...\n", stderr);
        return 2;
    }
    std::map<std::string, Files, std::less<>> files;
    for (int i = 1; i + 2 < argc; i += 3) files[argv[i]] = {argv[i + 1], argv[i + 2]};
    return test_support::serve_program([&] {
        auto hosts = std::make_shared<const NamedHosts>(std::move(files));
        ServeOptions options;
        options.certificates = std::make_shared<routes::tls::Certificates>(
            std::vector<std::shared_ptr<const routes::tls::HostCertificates>>{hosts},
            std::make_shared<const FileMaterials>(hosts));
        return options;
    });
}
