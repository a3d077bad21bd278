// The policy and tag operations: PutFileSystemPolicy, GetFileSystemPolicy,
// DeleteFileSystemPolicy, TagResource, UntagResource and ListTagsForResource.
#include <array>
#include <memory>

#include "services/policy/document.hpp"
#include "services/s3files/errors.hpp"
#include "services/s3files/file_store.hpp"
#include "services/s3files/input.hpp"
#include "services/s3files/pages.hpp"
#include "services/s3files/policy_document.hpp"
#include "services/s3files/tags.hpp"

namespace quoravin::services::s3files {

using nlohmann::json;

namespace {

// The reference points into `state`, so it is used only inside the read or transaction that
// supplied the state.
const FileSystem& policy_file_system(const FilesState& state, const std::string& id) {
    const auto* found = state.files.find(id);
    if (found == nullptr) throw missing();
    return **found;
}

// Writes `fs` with `edit` applied.
template <class Edit>
void rewrite_file_system(Change& change, const std::string& id, Edit&& edit) {
    // Stored file systems are shared, so the edit works on a copy, which then replaces the whole
    // entry. An unknown `id` throws before `edit` runs.
    auto next = std::make_shared<FileSystem>(policy_file_system(change.state(), id));
    edit(*next);
    change.put_file_system(id, std::move(next));
}

// The stored tags of the resource `id` names: a file system's description, else an access
// point's record.
const json& tagged_resource(const FilesState& state, const std::string& id) {
    // File systems are looked up before access points. Mount targets are not looked up at all, so
    // the identifier of one ends as not found.
    if (const auto* fs = state.files.find(id)) return (*fs)->description;
    if (const auto* point = state.points.find(id)) return **point;
    throw missing();
}

// A resource without "tags" hands null to `tags`, the same value that TagResource passes for an
// absent member.
json stored_tags_of(const json& resource) {
    const auto found = resource.find("tags");
    return tags(found == resource.end() ? json() : *found);
}

// TagResource and UntagResource: the merge on the stored list of the resource `id`, in one
// transaction.
json change_tags_of(const Call& call, const std::string& id, const json& added,
                    const json* removed) {
    // The stored list is read and written back in the same transaction, so the merge starts from
    // the list it replaces. `retag` comes before either put: when it throws, no new list has been
    // staged.
    return call.store.transact([&](Change& change) {
        const auto& state = change.state();
        auto next = retag(stored_tags_of(tagged_resource(state, id)), added, removed);
        // This follows the lookup order of `tagged_resource`, which has already thrown for an
        // unknown `id`. In the else branch the access point is therefore known to exist, and its
        // pointer is used without a null check.
        if (state.files.contains(id)) {
            rewrite_file_system(change, id,
                                [&](FileSystem& fs) { fs.description["tags"] = std::move(next); });
        } else {
            auto point = std::make_shared<json>(**state.points.find(id));
            (*point)["tags"] = std::move(next);
            change.put_point(id, std::move(point));
        }
        return json::object();
    });
}

}  // namespace

json put_policy(const Call& call, const PutFileSystemPolicy& in) {
    const auto id = req(in.file_system_id);
    auto text = req(in.policy);
    // Called for its check alone: the result is dropped, and an unreadable text throws before a
    // transaction starts. What gets stored is the text as it was given.
    policy_document(text);
    return call.store.transact([&](Change& change) {
        rewrite_file_system(change, id, [&](FileSystem& fs) { fs.policy = text; });
        return json::object();
    });
}

json get_policy(const Call& call, const GetFileSystemPolicy& in) {
    const auto id = req(in.file_system_id);
    return call.store.read([&](const FilesState& state) {
        const auto& fs = policy_file_system(state, id);
        // A file system that exists but has no policy gets an error of its own, apart from the
        // not-found error for an unknown file system.
        if (!fs.policy) throw AwsError("PolicyNotFoundException", "Policy not found", 404);
        return json{{"fileSystemId", id}, {"policy", *fs.policy}};
    });
}

json delete_policy(const Call& call, const DeleteFileSystemPolicy& in) {
    const auto id = req(in.file_system_id);
    return call.store.transact([&](Change& change) {
        // Resetting an empty policy is no error, so a repeated delete succeeds as long as the file
        // system exists.
        rewrite_file_system(change, id, [](FileSystem& fs) { fs.policy.reset(); });
        return json::object();
    });
}

json tag_resource(const Call& call, const TagResource& in) {
    const auto id = req(in.resource_id);
    const auto added = tags(in.tags.value_or(json()));
    // Only UntagResource removes tags: a "tagKeys" sent along here is not read.
    return change_tags_of(call, id, added, nullptr);
}

json untag_resource(const Call& call, const UntagResource& in) {
    const auto id = req(in.resource_id);
    // A "tagKeys" of another type than an array arrives as none, so the single text "team" is
    // refused here just as an absent member is.
    if (!in.tag_keys) throw AwsError("ValidationException", "tagKeys must be a list", 400);
    // With nothing to add, the merge only removes.
    return change_tags_of(call, id, json::array(), &*in.tag_keys);
}

// A locked read: listing saves nothing and removes nothing.
json list_tags(const Call& call, const ListTagsForResource& in) {
    const auto id = req(in.resource_id);
    // The tags are returned as a copy, so the paging below works after the read has ended.
    auto listed = call.store.read(
        [&](const FilesState& state) { return stored_tags_of(tagged_resource(state, id)); });
    return page(in.page, "tags", std::vector<json>(listed.begin(), listed.end()), call.region,
                call.operation);
}

}  // namespace quoravin::services::s3files
