// The resource side of S3 Files authorization: the ARN a request acts on, and the file-system
// policy and tags that the decision on that ARN takes in.
#include <set>
#include <string>

#include "services/s3files/errors.hpp"
#include "services/s3files/files.hpp"
#include "services/s3files/policy_document.hpp"

namespace quoravin::services::s3files {

using nlohmann::json;

namespace {

// The file system an access point or mount target record belongs to, checked against `region`.
const FileSystem& owning_file_system(const FilesState& state, const json& record,
                                     const std::string& region) {
    // A record whose "fileSystemId" is absent, not a string, or names a file system that is gone
    // leaves `fs` null and ends as not found.
    const auto named = record.find("fileSystemId");
    const FileSystemPtr* fs = nullptr;
    if (named != record.end() && named->is_string()) {
        fs = state.files.find(named->get_ref<const std::string&>());
    }
    if (fs == nullptr) throw missing();
    // The region comes after the lookup, so only an existing file system can give a region
    // mismatch.
    check_region((*fs)->region, region);
    return **fs;
}

// An absent member becomes null, so callers can compare it or test its type without a check for
// presence.
json member_value(const json& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() ? json() : *found;
}

}  // namespace

// Without an identifier the request acts on "*". Otherwise the identifier is tried as a file
// system, an access point and a mount target, in that order, and the first match decides.
std::string Files::resource(const std::string& region, const Text& id) {
    if (!id) return "*";
    const auto arn = read([&](const FilesState& state) -> json {
        if (const auto* fs = state.files.find(*id)) {
            check_region((*fs)->region, region);
            return member_value((*fs)->description, "fileSystemArn");
        }
        if (const auto* point = state.points.find(*id)) {
            // Called for its checks only: an access point whose file system is gone or in another
            // region is refused before its ARN is given out.
            owning_file_system(state, **point, region);
            return member_value(**point, "accessPointArn");
        }
        // A mount target is represented by the ARN of its file system: "fsmt-1" on "fs-1" gives
        // the ARN of "fs-1".
        if (const auto* target = state.targets.find(*id)) {
            return member_value(owning_file_system(state, **target, region).description,
                                "fileSystemArn");
        }
        throw missing();
    });
    // A record that stores no ARN, or one that is not a string, falls back to "*".
    return arn.is_string() ? arn.get<std::string>() : std::string("*");
}

// Works in two passes: the access points first, to learn which file systems the ARN reaches
// through them, then the file systems. An ARN that matches nothing, such as "*", gives an empty
// result.
models::authorization::ResourceAuthorization Files::authorization(const std::string& resource) {
    models::authorization::ResourceAuthorization out;
    read([&](const FilesState& state) -> json {
        // The file systems whose access points carry the ARN.
        std::set<json> via_points;
        for (const auto& [id, point] : state.points) {
            if (member_value(*point, "accessPointArn") == resource) {
                via_points.insert(member_value(*point, "fileSystemId"));
            }
        }
        for (const auto& [id, fs] : state.files) {
            const auto& description = fs->description;
            if (member_value(description, "fileSystemArn") != resource &&
                !via_points.contains(member_value(description, "fileSystemId"))) {
                continue;
            }
            if (fs->policy) {
                // The stored text is validated again on each call, so one that the policy engine
                // no longer reads would throw from here.
                auto document = policy_document(*fs->policy);
                out.policies.push_back({document.source, std::move(document.document)});
            }
            const auto tags = description.find("tags");
            // The policy has been added by this point, so a file system without tags still
            // contributes it. Tags are taken from the file system even when the ARN is an access
            // point's.
            if (tags == description.end() || !tags->is_array()) continue;
            for (const auto& tag : *tags) {
                const auto key = member_value(tag, "key");
                const auto value = member_value(tag, "value");
                // A malformed tag is skipped and does not fail the whole decision.
                if (!key.is_string() || !value.is_string()) continue;
                // The tag "team" with value "blue" becomes "aws:ResourceTag/team" holding the one
                // value "blue". A later tag with the same key replaces the earlier value.
                out.context["aws:ResourceTag/" + key.get<std::string>()] = {
                    value.get<std::string>()};
            }
        }
        // The result travels through `out`; the null only satisfies the return type of the
        // callback.
        return nullptr;
    });
    return out;
}

}  // namespace quoravin::services::s3files
