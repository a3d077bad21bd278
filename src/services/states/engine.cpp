#include "services/states/engine.hpp"

namespace quoravin::services::states::engine {

Engine::Engine(std::shared_ptr<const invocation::FunctionInvocation> functions,
               loops::PaceHandle pace, clock::ClockHandle clock)
    : functions_(std::move(functions)),
      pace_(std::move(pace)),
      clock_(std::move(clock)),
      authority_(std::make_shared<AllowEveryTask>()) {}

void Engine::with_messaging(std::shared_ptr<invocation::TopicPublisher> sns,
                            std::shared_ptr<invocation::MessageQueues> sqs) {
    std::unique_lock lock(messaging_mutex_);
    messaging_ = Messaging{std::move(sns), std::move(sqs)};
}

void Engine::with_authority(std::shared_ptr<const TaskAuthority> authority) {
    authority_ = std::move(authority);
}

std::optional<Messaging> Engine::messaging() const {
    std::shared_lock lock(messaging_mutex_);
    return messaging_;
}

Walked Engine::walk(const asl::Definition&, const run::Run&, nlohmann::json) const {
    return failure::Halt::stopped();
}

Walked Engine::walk(const asl::Definition&, const run::Run&, failure::ResumePoint) const {
    return failure::Halt::stopped();
}

Walked Engine::walk_branch(const asl::Definition&, const run::Run&, nlohmann::json) const {
    return failure::Halt::stopped();
}

Performed Engine::perform(const run::Visit&) const { return failure::Halt::stopped(); }

std::optional<failure::Halt> Engine::pause(std::chrono::nanoseconds, const run::Run&) const {
    return std::nullopt;
}

std::optional<failure::Halt> Engine::pause_until(std::chrono::nanoseconds, const run::Run&) const {
    return std::nullopt;
}

std::optional<failure::Halt> Engine::check(const run::Run&) const { return std::nullopt; }

}  // namespace quoravin::services::states::engine
