#include "routes/s3control/resource_context.hpp"

#include <algorithm>

#include "routes/s3control/judged.hpp"
#include "services/s3control/members.hpp"
#include "services/s3control/s3control.hpp"

namespace quoravin::routes::s3control {

namespace {

using models::s3control::Member;
using nlohmann::json;

constexpr Member kWalkedMembers[] = {Member::access_points, Member::object_lambda, Member::grants,
                                     Member::storage, Member::jobs};

const std::vector<const json*> kNoRecords;

// Sets "<prefix><Key>" to the value of each element of `tags` whose key and value are texts.
void add_tags(const json& tags, std::string_view prefix, models::authorization::Context& context) {
    if (!tags.is_array()) return;
    for (const auto& tag : tags) {
        if (!tag.is_object()) continue;
        auto key = tag.find("Key");
        auto value = tag.find("Value");
        if (key == tag.end() || value == tag.end() || !key->is_string() || !value->is_string()) {
            continue;
        }
        context[std::string(prefix) + key->get<std::string>()] = {value->get<std::string>()};
    }
}

}  // namespace

ArnIndex::ArnIndex(models::s3control::Snapshot state) : state_(std::move(state)) {
    if (!state_) return;
    for (auto member : kWalkedMembers) {
        for (const auto& [key, record] : (*state_)[member]) {
            if (!record || !record->is_object()) continue;
            // A record names itself once even when two of its members carry the same ARN.
            std::vector<std::string_view> seen;
            for (auto name : models::s3control::arn_members) {
                auto found = record->find(name);
                if (found == record->end() || !found->is_string()) continue;
                const auto& arn = found->get_ref<const std::string&>();
                if (std::find(seen.begin(), seen.end(), arn) != seen.end()) continue;
                seen.push_back(arn);
                auto slot = by_arn_.find(arn);
                if (slot == by_arn_.end())
                    slot = by_arn_.emplace(arn, std::vector<const json*>{}).first;
                slot->second.push_back(record.get());
            }
        }
    }
}

const std::vector<const json*>& ArnIndex::records(std::string_view arn) const {
    auto found = by_arn_.find(arn);
    return found == by_arn_.end() ? kNoRecords : found->second;
}

ResourceContext::ResourceContext(std::shared_ptr<services::s3control::S3Control> control)
    : control_(std::move(control)) {}

std::shared_ptr<const ArnIndex> ResourceContext::index() const {
    auto state = control_->snapshot();
    auto cached = index_.load();
    if (cached && cached->state() == state) return cached;
    auto built = std::make_shared<const ArnIndex>(std::move(state));
    // Two requests may build an index of one state at once, and an older state's may replace a
    // newer one's: each request still reads the index of the state it found.
    index_.store(built);
    return built;
}

models::authorization::ResourceAuthorization resource_authorization(const ArnIndex& index,
                                                                    std::string_view account,
                                                                    const AwsRequest& request,
                                                                    std::string_view resource) {
    models::authorization::ResourceAuthorization out;
    for (const auto* record : index.records(resource)) {
        if (auto tags = record->find("Tags"); tags != record->end()) {
            add_tags(*tags, "aws:ResourceTag/", out.context);
        }
        if (auto policy = record->find("Policy"); policy != record->end() && policy->is_string()) {
            out.policies.push_back({std::string(resource), policy->get<std::string>(), nullptr});
        }
    }
    out.context["aws:ResourceAccount"] = {std::string(account)};
    const auto judged = judged_of(request);
    if (!judged->refusal) {
        const auto& input = judged->decoded.input;
        if (const json* tags = services::s3control::members_of(input).find("Tags")) {
            add_tags(*tags, "aws:RequestTag/", out.context);
        }
    }
    return out;
}

models::authorization::ResourceAuthorization ResourceContext::authorization(
    const AwsRequest& request, std::string_view resource) const {
    return resource_authorization(*index(), control_->account(), request, resource);
}

}  // namespace quoravin::routes::s3control
