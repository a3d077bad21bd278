#include "services/s3/access_control/grants.hpp"

#include <nlohmann/json.hpp>

#include "models/aws/arn.hpp"
#include "models/iam/arns.hpp"
#include "models/query.hpp"
#include "models/s3/arns.hpp"
#include "models/utf8.hpp"

namespace quoravin::services::s3::acl {

namespace {

void append(std::vector<std::string>& to, std::vector<std::string> more) {
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

std::vector<std::string> acl_actions(std::string_view permission, bool object) {
    if (permission == "READ") {
        if (object) return {"s3:GetObject", "s3:GetObjectVersion"};
        return {"s3:ListBucket", "s3:ListBucketVersions", "s3:ListBucketMultipartUploads"};
    }
    if (permission == "WRITE") {
        if (object) return {};
        return {"s3:PutObject", "s3:DeleteObject"};
    }
    if (permission == "READ_ACP") {
        if (object) return {"s3:GetObjectAcl", "s3:GetObjectVersionAcl"};
        return {"s3:GetBucketAcl"};
    }
    if (permission == "WRITE_ACP") {
        if (object) return {"s3:PutObjectAcl", "s3:PutObjectVersionAcl"};
        return {"s3:PutBucketAcl"};
    }
    if (permission == "FULL_CONTROL") {
        std::vector<std::string> all;
        for (const char* each : {"READ", "WRITE", "READ_ACP", "WRITE_ACP"}) {
            append(all, acl_actions(each, object));
        }
        return all;
    }
    return {};
}

std::optional<std::string> grant_policy(const std::vector<Entry>& entries,
                                        std::string_view resource) {
    auto statements = nlohmann::json::array();
    for (const auto& entry : entries) {
        if (entry.grant.grantee.kind != Grantee::Kind::Group) continue;
        auto actions = acl_actions(entry.grant.permission, entry.object);
        if (actions.empty()) continue;
        nlohmann::json statement = {{"Effect", "Allow"},
                                    {"Principal", "*"},
                                    {"Action", std::move(actions)},
                                    {"Resource", std::string(resource)}};
        if (entry.grant.grantee.value == authenticated_users) {
            statement["Condition"] = {
                {"ArnLike",
                 {{"aws:PrincipalArn",
                   {models::iam::iam_arn("*", "*"),
                    models::aws::arn_of("sts", "", "*", "assumed-role/*")}}}}};
        }
        statements.push_back(std::move(statement));
    }
    if (statements.empty()) return std::nullopt;
    return nlohmann::json{{"Statement", std::move(statements)}, {"Version", "2012-10-17"}}.dump();
}

models::request::AwsRequest authorization_request(const models::request::AwsRequest& request,
                                                  std::string_view action,
                                                  std::string_view resource) {
    auto copy = request;
    if (action.starts_with("s3:")) action.remove_prefix(3);
    if (action != "GetObject" && action != "GetObjectVersion") return copy;
    const auto header = request.header("x-amz-copy-source");
    if (!header) return copy;
    const std::string_view value = *header;
    const auto mark = value.find('?');
    const auto source = models::query::percent_decode(value.substr(0, mark), false);
    if (!models::utf8::valid(source)) throw invalid();
    std::string_view path = source;
    while (path.starts_with('/')) path.remove_prefix(1);
    const auto slash = path.find('/');
    if (slash == std::string_view::npos) throw invalid();
    if (models::s3::bucket_arn(path) != resource) return copy;
    models::request::Pairs query;
    if (mark != std::string_view::npos) {
        query = models::query::decode_form(value.substr(mark + 1));
        if (query.size() > 1 ||
            (query.size() == 1 && (query[0].first != "versionId" || query[0].second.empty()))) {
            throw invalid();
        }
    }
    copy.path = "/" + std::string(path);
    copy.query = std::move(query);
    copy.operation = nullptr;
    copy.parameters = nullptr;
    return copy;
}

}  // namespace quoravin::services::s3::acl
