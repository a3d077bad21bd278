/*
 * Builds the parts an `Efs` shares, the root, the mount registry and the engine, and hands loading
 * and catalog reads to the engine.
 */
#include "services/efs/efs.hpp"

#include "services/efs/engine.hpp"

namespace quoravin::services::efs {

// The engine is built from the members because the parameters are already moved from; those
// members must therefore be declared before `engine_`.
Efs::Efs(std::string account, std::shared_ptr<const clock::Clock> clock, ids::IdSourceHandle ids,
         const std::filesystem::path& root, std::shared_ptr<const invocation::VpcNetworks> ec2,
         std::string name_space)
    : account_(std::move(account)),
      clock_(std::move(clock)),
      ids_(std::move(ids)),
      ec2_(std::move(ec2)),
      root_(std::make_shared<const runtime::Root>(root)),
      mounts_(std::make_shared<runtime::MountRegistry>()),
      engine_(std::make_shared<runtime::Catalog>(clock_, account_, root_, std::move(name_space))) {}

Efs::~Efs() = default;

void Efs::start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                        std::shared_ptr<clients::catalog::ChangeLog> log,
                        std::function<void(std::exception_ptr)> finished,
                        std::chrono::milliseconds pause) {
    engine_->state.start_loading(std::move(store), std::move(log), std::move(finished), pause);
}

std::size_t Efs::mounts_of(const std::string& key) const { return mounts_->count(key); }

// Rebuilds the indexes and compares them within one read, so both sides describe the same state.
bool Efs::indexes_hold() const {
    return engine_->state.read([](const State& state, const Book& book) {
        return book.indexes() == Book::Indexes::of(state);
    });
}

}  // namespace quoravin::services::efs
