// EfsEndpoint: the EFS REST-JSON API below "/2015-02-01". Picks the operation from the method and
// the path segments by the rules of routes/efs/actions.hpp, takes its inputs from the path, the
// query and the JSON body, runs it on the EFS service and renders every error once, as
// {"ErrorCode", "Message", detail members…} with "x-amzn-errortype". Keeps no state of its own;
// safe for concurrent requests.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/endpoint.hpp"
#include "models/region.hpp"
#include "services/efs/efs.hpp"

namespace quoravin::routes::efs {

using models::region::Region;

// The API version segment.
inline constexpr std::string_view api_version = "2015-02-01";

// The path without its leading and trailing "/", split at every "/" (an empty segment between two
// slashes stays, empty), each segment percent-decoded ("+" stays) and made valid UTF-8.
std::vector<std::string> segments(std::string_view path);

// The error reply: {"ErrorCode", "Message"} with the members of an object detail over them,
// headers "x-amzn-errortype" then "x-amzn-requestid".
AwsResponse error_reply(const AwsError& error, std::string_view request_id);

// What the endpoint asks of the EFS service: the operations of services::efs::Efs that it calls.
class Operations {
  public:
    // Implementations are held as shared_ptr<const Operations>, so each operation is const; one
    // that keeps notes of its calls needs mutable members for them.
    virtual ~Operations() = default;
    virtual nlohmann::json create(const Region& region, nlohmann::json body) const = 0;
    // An absent filter arrives as nullopt, not as an empty string. The result is the whole list:
    // the endpoint cuts it into pages afterwards, so an implementation must not apply MaxItems or
    // Marker itself.
    virtual std::vector<nlohmann::json> describe(const Region& region,
                                                 std::optional<std::string> id,
                                                 std::optional<std::string> token) const = 0;
    // The body is decoded to Throughput before this call, so an implementation sees typed members
    // and no raw JSON.
    virtual nlohmann::json update(const Region& region, const std::string& id,
                                  const services::efs::Throughput& throughput) const = 0;
    virtual void remove(const Region& region, const std::string& id) const = 0;
    // Reads and writes share this call: nullopt reads the member, a value writes it. JSON null
    // counts as a value, so PUT {"Policy":null} arrives as an engaged optional holding null and
    // must not be taken for a read.
    virtual nlohmann::json setting(const Region& region, const std::string& id,
                                   const std::string& member,
                                   std::optional<nlohmann::json> value) const = 0;
    // The policy is the one setting with a delete; DELETE on the backup policy, the lifecycle
    // configuration or the protection is refused before it gets here.
    virtual void delete_policy(const Region& region, const std::string& id) const = 0;
    virtual nlohmann::json create_point(const Region& region, nlohmann::json body) const = 0;
    // The access point comes first here, while targets() takes the file system first. The
    // parameters have the same type, so swapped arguments compile without a word and filter by the
    // wrong identifier.
    virtual std::vector<nlohmann::json> points(const Region& region,
                                               std::optional<std::string> point_id,
                                               std::optional<std::string> file_system_id) const = 0;
    virtual void delete_point(const Region& region, const std::string& id) const = 0;
    virtual nlohmann::json create_target(const Region& region, nlohmann::json body) const = 0;
    // The order is file system, mount target, access point; nullopt leaves that filter out.
    virtual std::vector<nlohmann::json> targets(const Region& region,
                                                std::optional<std::string> file_system_id,
                                                std::optional<std::string> target_id,
                                                std::optional<std::string> point_id) const = 0;
    virtual void delete_target(const Region& region, const std::string& id) const = 0;
    // nullopt reads the groups and a list writes them. An empty list is still a write, so it must
    // not be folded into nullopt. The returned JSON is the reply to a GET; a PUT answers 204
    // without a body.
    virtual nlohmann::json target_groups(const Region& region, const std::string& id,
                                         std::optional<std::vector<std::string>> groups) const = 0;
    virtual std::vector<nlohmann::json> get_tags(const Region& region,
                                                 const std::string& id) const = 0;
    // Adding and removing share one call, and the side not in use is empty: adding passes a JSON
    // array of {"Key", "Value"} objects with no keys to remove, removing passes an empty array
    // with the keys.
    virtual void tag(const Region& region, const std::string& id, const nlohmann::json& add,
                     const std::vector<std::string>& remove) const = 0;
};

// The operations of one shared Efs.
class EfsOperations final : public Operations {
  public:
    // Shares ownership with the caller, so the service lives at least as long as this adapter,
    // unless the pointer passed in owns nothing. Through the const pointee only const operations
    // of Efs can be called.
    explicit EfsOperations(std::shared_ptr<const services::efs::Efs> efs) : efs_(std::move(efs)) {}
    // Arguments taken by value are moved on to the service here and in the forwarders below, so a
    // large body is not copied a second time on its way through.
    nlohmann::json create(const Region& region, nlohmann::json body) const override {
        return efs_->create(region, std::move(body));
    }
    std::vector<nlohmann::json> describe(const Region& region, std::optional<std::string> id,
                                         std::optional<std::string> token) const override {
        return efs_->describe(region, std::move(id), std::move(token));
    }
    nlohmann::json update(const Region& region, const std::string& id,
                          const services::efs::Throughput& throughput) const override {
        return efs_->update(region, id, throughput);
    }
    void remove(const Region& region, const std::string& id) const override {
        efs_->remove(region, id);
    }
    nlohmann::json setting(const Region& region, const std::string& id, const std::string& member,
                           std::optional<nlohmann::json> value) const override {
        return efs_->setting(region, id, member, std::move(value));
    }
    void delete_policy(const Region& region, const std::string& id) const override {
        efs_->delete_policy(region, id);
    }
    nlohmann::json create_point(const Region& region, nlohmann::json body) const override {
        return efs_->create_point(region, std::move(body));
    }
    std::vector<nlohmann::json> points(const Region& region, std::optional<std::string> point_id,
                                       std::optional<std::string> file_system_id) const override {
        return efs_->points(region, std::move(point_id), std::move(file_system_id));
    }
    void delete_point(const Region& region, const std::string& id) const override {
        efs_->delete_point(region, id);
    }
    nlohmann::json create_target(const Region& region, nlohmann::json body) const override {
        return efs_->create_target(region, std::move(body));
    }
    std::vector<nlohmann::json> targets(const Region& region,
                                        std::optional<std::string> file_system_id,
                                        std::optional<std::string> target_id,
                                        std::optional<std::string> point_id) const override {
        // The three filters keep the order of the interface; the compiler cannot tell them apart.
        return efs_->targets(region, std::move(file_system_id), std::move(target_id),
                             std::move(point_id));
    }
    void delete_target(const Region& region, const std::string& id) const override {
        efs_->delete_target(region, id);
    }
    nlohmann::json target_groups(const Region& region, const std::string& id,
                                 std::optional<std::vector<std::string>> groups) const override {
        return efs_->target_groups(region, id, std::move(groups));
    }
    std::vector<nlohmann::json> get_tags(const Region& region,
                                         const std::string& id) const override {
        return efs_->get_tags(region, id);
    }
    void tag(const Region& region, const std::string& id, const nlohmann::json& add,
             const std::vector<std::string>& remove) const override {
        efs_->tag(region, id, add, remove);
    }

  private:
    std::shared_ptr<const services::efs::Efs> efs_;
};

class EfsEndpoint final : public models::endpoint::Endpoint {
  public:
    // Wraps the service and delegates, which leaves a single way of working for both constructors.
    // The overloads are told apart by pointer type: a shared_ptr to a class derived from
    // Operations picks the one below, while a bare nullptr fits both and does not compile.
    explicit EfsEndpoint(std::shared_ptr<const services::efs::Efs> efs)
        : EfsEndpoint(std::make_shared<const EfsOperations>(std::move(efs))) {}
    explicit EfsEndpoint(std::shared_ptr<const Operations> operations);

    // An AwsError thrown by an operation comes back as a reply with its status, not as an
    // exception. The request is taken by value, so a caller that is done with it can move it in.
    AwsResponse respond(AwsRequest request) const override;

  private:
    // Set once by the constructor and shared by concurrent calls of respond(), so an
    // implementation has to bear being called from several threads.
    std::shared_ptr<const Operations> operations_;
};

}  // namespace quoravin::routes::efs
