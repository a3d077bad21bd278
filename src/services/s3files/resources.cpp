// The resource side of S3 Files authorization: the ARN a request acts on, and the file-system
// policy and tags that the decision on that ARN takes in.
#include <set>
#include <string>

#include "services/s3files/errors.hpp"
#include "services/s3files/file_store.hpp"
#include "services/s3files/policies.hpp"

namespace quoravin::services::s3files {

using nlohmann::json;

namespace {

// The members that name the resource of a request, in the order they are asked.
constexpr const char* identifier_members[] = {"resourceId", "fileSystemId", "accessPointId",
                                              "mountTargetId"};

const std::string* identifier(const json& input) {
    if (!input.is_object()) return nullptr;
    for (const auto* name : identifier_members) {
        const auto found = input.find(name);
        if (found != input.end() && found->is_string()) return &found->get_ref<const std::string&>();
    }
    return nullptr;
}

// The file system an access point or mount target record belongs to, checked against `region`.
const FileSystem& owner(const FilesState& state, const json& record, const std::string& region) {
    const auto named = record.find("fileSystemId");
    const FileSystemPtr* fs = nullptr;
    if (named != record.end() && named->is_string()) {
        fs = state.files.find(named->get_ref<const std::string&>());
    }
    if (fs == nullptr) throw missing();
    check_region((*fs)->region, region);
    return **fs;
}

json text_of(const json& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() ? json() : *found;
}

}  // namespace

std::string FileStore::resource(const AwsRequest& request, const json& input) {
    const auto* id = identifier(input);
    if (id == nullptr) return "*";
    const auto& region = request.region.name();
    const auto arn = read([&](const FilesState& state) -> json {
        if (const auto* fs = state.files.find(*id)) {
            check_region((*fs)->region, region);
            return text_of((*fs)->description, "fileSystemArn");
        }
        if (const auto* point = state.points.find(*id)) {
            owner(state, **point, region);
            return text_of(**point, "accessPointArn");
        }
        if (const auto* target = state.targets.find(*id)) {
            return text_of(owner(state, **target, region).description, "fileSystemArn");
        }
        throw missing();
    });
    return arn.is_string() ? arn.get<std::string>() : std::string("*");
}

models::authorization::ResourceAuthorization FileStore::authorization(const AwsRequest& request,
                                                                      const std::string& resource) {
    models::authorization::ResourceAuthorization out;
    read([&](const FilesState& state) -> json {
        // The file systems whose access points carry the ARN.
        std::set<json> via_points;
        for (const auto& [id, point] : state.points) {
            if (text_of(*point, "accessPointArn") == resource) {
                via_points.insert(text_of(*point, "fileSystemId"));
            }
        }
        for (const auto& [id, fs] : state.files) {
            const auto& description = fs->description;
            if (text_of(description, "fileSystemArn") != resource &&
                !via_points.contains(text_of(description, "fileSystemId"))) {
                continue;
            }
            if (fs->policy) {
                auto document = policy_document(*fs->policy);
                out.policies.push_back({document.source, std::move(document.document)});
            }
            const auto tags = description.find("tags");
            if (tags == description.end() || !tags->is_array()) continue;
            for (const auto& tag : *tags) {
                const auto key = text_of(tag, "key");
                const auto value = text_of(tag, "value");
                if (!key.is_string() || !value.is_string()) continue;
                out.context["aws:ResourceTag/" + key.get<std::string>()] = {
                    value.get<std::string>()};
            }
        }
        return nullptr;
    });
    if (request.service != "s3files") {
        throw AwsError("ValidationException", "Wrong service", 400);
    }
    return out;
}

}  // namespace quoravin::services::s3files
