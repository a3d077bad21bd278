/*
 * Checks the reports configuration at start and judges what the configured role may do. `create`
 * refuses a bad configuration before an object exists. Afterwards each check first locks the weak
 * S3 handle, is denied when the service is gone, and then asks one of two judges: `require` the
 * one for the S3 principal, the metadata checks the one for the metadata principal. The metadata
 * checks also carry a source ARN, taken from the calling thread's SOURCE or derived from the
 * resource.
 */
#include "services/s3/production_reports/local_reports.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cctype>

#include "models/config/refusal.hpp"
#include "models/error.hpp"
#include "models/iam/arns.hpp"
#include "models/s3/arns.hpp"
#include "services/s3/role_authorizer/service_principals.hpp"
#include "services/s3/s3.hpp"

namespace quoravin::services::s3::production_reports {

using models::error::AwsError;

namespace {

AwsError invalid(std::string message) {
    return AwsError("InvalidConfiguration", std::move(message), 400);
}

AwsError capability_denied() {
    return AwsError("AccessDenied", "Reporting worker capability denied", 403);
}

// Refuses the member of `s3.reports` named `member` with what it accepts.
AwsError refused(std::string_view member, std::string_view accepted) {
    return invalid(models::config::refusal("s3.reports." + std::string(member), accepted));
}

// The origin's form: "http", an IP address as the host (no brackets), an explicit port that is
// not the default one, the path "/" (or none), and no user, password, query or fragment.
void check_origin(std::string_view origin) {
    // Every rule below fails with this one message, which shows a complete accepted form.
    const auto form = [] {
        return refused("origin", "a literal local HTTP address and port (http://127.0.0.1:8080/)");
    };
    const auto parsed = boost::urls::parse_uri(origin);
    if (!parsed) throw form();
    const auto& url = *parsed;
    std::string scheme(url.scheme());
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "http") throw form();
    // A name such as "localhost" has another host type and is refused, so no name lookup decides
    // where the origin leads.
    if (url.host_type() != boost::urls::host_type::ipv4) throw form();
    if (!url.has_port() || url.port().empty() || url.port_number() == 80) throw form();
    const auto path = url.encoded_path();
    if (!path.empty() && path != "/") throw form();
    if (url.has_userinfo() || url.has_query() || url.has_fragment()) throw form();
}

}  // namespace

models::authorization::ConditionContext source_context(const std::optional<std::string>& arn) {
    models::authorization::ConditionContext context;
    // The thread's SOURCE wins over `arn`, so all checks within one metadata operation name the
    // bucket it works for, whatever resource they are about.
    if (SOURCE) {
        context["aws:SourceArn"] = {*SOURCE};
    } else if (arn) {
        context["aws:SourceArn"] = {*arn};
    }
    return context;
}

namespace {

// `stat` follows symbolic links, so a link to an interpreter counts as a regular file. A missing
// or unreachable path gives false.
bool regular_file(const std::filesystem::path& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool directory(const std::filesystem::path& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

// Both judges copy `iam` before `iam_` takes it by move. The members are initialized in
// declaration order, so `iam_` has to stay declared after the judges.
LocalReports::LocalReports(models::config::ReportsConfig config, std::weak_ptr<S3> s3,
                           invocation::ServiceRolesHandle iam)
    : config_(std::move(config)),
      s3_(std::move(s3)),
      s3_judge_(iam, std::string(role_authorizer::kS3Principal)),
      metadata_judge_(iam, std::string(role_authorizer::kMetadataPrincipal)),
      iam_(std::move(iam)) {}

std::shared_ptr<LocalReports> LocalReports::create(models::config::ReportsConfig config,
                                                   std::weak_ptr<S3> s3,
                                                   invocation::ServiceRolesHandle iam,
                                                   std::string_view account) {
    check_origin(config.origin);
    const std::string role_prefix = models::iam::iam_arn(account, "role/");
    if (!regular_file(config.python_binary)) throw refused("python_binary", "an existing file");
    if (!directory(config.work_dir)) throw refused("work_dir", "an existing directory");
    if (!config.role_arn.starts_with(role_prefix)) {
        throw refused("role_arn", "the ARN of a role of the account (" + role_prefix + "…)");
    }
    // The constructor is private, which rules out `std::make_shared`.
    return std::shared_ptr<LocalReports>(
        new LocalReports(std::move(config), std::move(s3), std::move(iam)));
}

void LocalReports::require_metadata(std::string_view action, std::string_view resource,
                                    const std::optional<std::string>& extra) const {
    // The locked pointer keeps the S3 service alive until the check ends.
    const auto s3 = s3_.lock();
    if (!s3) throw capability_denied();
    require_metadata_as(*s3, metadata_judge_.read(config_.role_arn), action, resource, extra);
}

void LocalReports::require_metadata_each(const std::vector<Requirement>& requirements) const {
    const auto s3 = s3_.lock();
    if (!s3) throw capability_denied();
    // All requirements are judged on this one reading, so a policy changed meanwhile cannot split
    // them. The first refusal thrown ends the loop; an empty list passes.
    const auto role = metadata_judge_.read(config_.role_arn);
    for (const auto& check : requirements) {
        require_metadata_as(*s3, role, check.action, check.resource, check.extra);
    }
}

void LocalReports::require_metadata_as(S3& s3, const role_authorizer::RoleReading& role,
                                       std::string_view action, std::string_view resource,
                                       const std::optional<std::string>& extra) const {
    models::authorization::ResourceAuthorization source;
    // For a bucket or object ARN the source is the bucket alone: the path "b/k/x" is cut at the
    // first slash to "b", and a path without a slash is taken whole. Other resources carry a
    // source only while SOURCE is set.
    if (const auto path = models::s3::bucket_arn_path(resource)) {
        source.context = source_context(models::s3::bucket_arn(path->substr(0, path->find('/'))));
    } else {
        source.context = source_context(std::nullopt);
    }
    metadata_judge_.require_s3_mapped_with(s3, role, action, resource, resource, extra,
                                           std::move(source));
}

void LocalReports::require(std::string_view action, std::string_view resource,
                           const std::optional<std::string>& extra) const {
    const auto s3 = s3_.lock();
    if (!s3) throw capability_denied();
    // The empty last argument means that, unlike in the metadata checks, no source ARN is added
    // here.
    s3_judge_.require_s3_mapped_with(*s3, config_.role_arn, action, resource, resource, extra, {});
}

}  // namespace quoravin::services::s3::production_reports
