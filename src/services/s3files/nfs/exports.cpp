// The NFS exports of the mount targets: starting one saved mount target (its public listener on
// the saved port, the port and "available" saved, the runtime registered), starting every saved
// one when the state has loaded, and the end of exports.
#include "services/s3files/nfs/exports.hpp"

#include <optional>

#include "clients/net/listener.hpp"
#include "services/s3files/admission.hpp"
#include "services/s3files/errors.hpp"
#include "services/s3files/files.hpp"
#include "services/s3files/input.hpp"
#include "services/s3files/nfs/export.hpp"
#include "services/s3files/nfs/runtime.hpp"

namespace quoravin::services::s3files {

namespace {

using nlohmann::json;

}  // namespace

Exports::Exports(Files& store, Synchronizer& synchronizer)
    : store_(store), synchronizer_(synchronizer) {}

Exports::~Exports() { stop_exports(); }

void Exports::start_export(const std::string& id) {
    {
        std::lock_guard lock(mutex_);
        if (exports_.contains(id)) return;
    }
    if (!store_.provider()) throw unsupported("NFS provider unavailable");
    const auto record = store_.read([&](const FilesState& state) -> json {
        const auto* target = state.targets.find(id);
        if (target == nullptr) throw missing();
        return **target;
    });
    const auto fs_id = req(members(record).text("fileSystemId"));
    const auto subnet = store_.provider()->subnets.find(req(members(record).text("subnetId")));
    if (subnet == store_.provider()->subnets.end()) {
        throw unsupported("Saved target subnet mapping unavailable");
    }
    const auto* groups = member_of(record, "securityGroups");
    if (record_text(record, "ipv4Address") != store_.provider()->advertised_ipv4 || groups == nullptr ||
        !mapped_groups(*groups, subnet->second)) {
        throw unsupported("Saved target network mapping changed");
    }
    std::uint64_t port = 0;
    if (const auto* saved = member_of(record, "localPort")) {
        port = whole_number(*saved).value_or(0);
    }
    std::optional<clients::net::TcpListener> listener;
    try {
        listener = clients::net::TcpListener::bind(store_.provider()->bind_ip + ":" + std::to_string(port));
    } catch (const clients::net::BindError&) {
        throw AwsError::internal("NFS public bind failed");
    }
    const std::uint64_t local = listener->port();
    if (local == 0) throw AwsError::internal("NFS socket unavailable");
    store_.transact([&](Change& change) -> json {
        const auto* target = change.state().targets.find(id);
        if (target == nullptr) throw missing();
        auto updated = **target;
        updated["localPort"] = local;
        updated["status"] = "available";
        change.put_target(id, std::make_shared<const json>(std::move(updated)));
        return json();
    });
    auto exported =
        std::make_shared<nfs::Export>(fs_id, id, store_.weak_from_this(), synchronizer_);
    auto runtime =
        std::make_unique<nfs::ExportRuntime>(std::move(*listener), exported, store_.weak_from_this());
    std::unique_ptr<nfs::ExportRuntime> replaced;
    {
        std::lock_guard lock(mutex_);
        auto& slot = exports_[id];
        replaced = std::move(slot);
        slot = std::move(runtime);
    }
    replaced.reset();
    // A deletion that removed the record while the export started found no runtime to end.
    const auto kept = store_.read([&](const FilesState& state) { return state.targets.contains(id); });
    if (!kept.get<bool>()) {
        abort_exports({id});
        throw missing();
    }
}

void Exports::restart_exports() {
    const auto ids = store_.read([](const FilesState& state) {
        auto out = json::array();
        for (const auto& [id, record] : state.targets) out.push_back(id);
        return out;
    });
    for (const auto& id : ids) start_export(id.get<std::string>());
}

void Exports::abort_exports(const std::vector<std::string>& ids) {
    std::vector<std::unique_ptr<nfs::ExportRuntime>> ended;
    {
        std::lock_guard lock(mutex_);
        for (const auto& id : ids) {
            const auto found = exports_.find(id);
            if (found == exports_.end()) continue;
            ended.push_back(std::move(found->second));
            exports_.erase(found);
        }
    }
    // Off the lock: each waits for its threads.
    ended.clear();
}

void Exports::stop_exports() {
    std::map<std::string, std::unique_ptr<nfs::ExportRuntime>> ended;
    {
        std::lock_guard lock(mutex_);
        ended.swap(exports_);
    }
}

bool Exports::exporting(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return exports_.contains(id);
}

}  // namespace quoravin::services::s3files
