#include "routes/s3/reports/route.hpp"

#include "models/s3/operation.hpp"
#include "routes/s3/family/shapes.hpp"
#include "routes/s3/reports/codec.hpp"
#include "services/s3/components.hpp"
#include "services/s3/reports/configurations.hpp"

namespace quoravin::routes::s3::reports {

namespace {

struct Kind {
    std::string_view kind;    // the S3 service's name of the kind
    std::string_view family;  // the member names' stem
};

Kind kind_of(std::string_view operation) {
    if (operation.find("IntelligentTiering") != std::string_view::npos) {
        return {"tiering", "IntelligentTiering"};
    }
    if (operation.find("Inventory") != std::string_view::npos) return {"inventory", "Inventory"};
    if (operation.find("Analytics") != std::string_view::npos) return {"analytics", "Analytics"};
    return {"metrics", "Metrics"};
}

std::optional<std::string> text_member(const nlohmann::json& input, std::string_view name) {
    const auto& value = family::member_of(input, name);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

nlohmann::json configurations(services::s3::S3Components& s3, std::string_view bucket,
                              const Kind& kind, std::string_view operation,
                              const nlohmann::json& input) {
    const std::string member = std::string(kind.family) + "Configuration";
    const auto id = text_member(input, "Id");
    nlohmann::json output = nlohmann::json::object();
    if (operation.starts_with("Put")) {
        if (!id) throw family::invalid_request();
        s3.reports().configure_report(bucket, kind.kind, *id, family::member_of(input, member));
    } else if (operation.starts_with("Delete")) {
        s3.reports().delete_report_configuration(bucket, kind.kind, id);
    } else if (operation.starts_with("List")) {
        const auto token = text_member(input, "ContinuationToken");
        auto page = s3.reports().report_configurations(bucket, kind.kind, token);
        output[member + "List"] = std::move(page["items"]);
        output["IsTruncated"] = page["truncated"];
        if (page["next"].is_string()) output["NextContinuationToken"] = page["next"];
        if (token) output["ContinuationToken"] = *token;
    } else {
        output[member] = s3.reports().report_configuration(bucket, kind.kind, id);
    }
    return output;
}

}  // namespace

std::optional<AwsResponse> route(services::s3::S3Components& s3, const AwsRequest& request,
                                 std::string_view bucket, std::string_view key) {
    const auto operation = quoravin::models::s3::operation::of(request).name;
    const bool metadata = operation.find("Metadata") != std::string_view::npos ||
                          operation.find("ObjectAnnotation") != std::string_view::npos;
    if (!modelled(operation)) {
        // The annotation operations and the annotation table's update are not in the
        // published model yet; they come with the metadata tables.
        if (!metadata) return std::nullopt;
        throw AwsError("NotImplemented", "S3 metadata tables are not supported yet", 501);
    }
    const auto input = decode(request, operation, bucket, key);
    if (metadata) {
        throw AwsError("NotImplemented", "S3 metadata tables are not supported yet", 501);
    }
    return respond(operation, configurations(s3, bucket, kind_of(operation), operation, input));
}

}  // namespace quoravin::routes::s3::reports
