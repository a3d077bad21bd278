#include "clients/log_capture/log_capture.hpp"

#include <utility>

namespace quoravin::clients::log_capture {

std::vector<TimedLine> timed_lines(std::string_view) { return {}; }

LogCaptureContainers::LogCaptureContainers(std::shared_ptr<containers::Containers> inner,
                                           std::shared_ptr<const LogSink> sink, Now now)
    : inner_(std::move(inner)), sink_(std::move(sink)), now_(std::move(now)) {}

ContainerInfo LogCaptureContainers::run(const ContainerSpec& spec) { return inner_->run(spec); }

ContainerInfo LogCaptureContainers::inspect(const std::string& reference) {
    return inner_->inspect(reference);
}

void LogCaptureContainers::stop(const std::string& reference) { inner_->stop(reference); }

void LogCaptureContainers::remove(const std::string& reference) { inner_->remove(reference); }

void LogCaptureContainers::start(const std::string& reference) { inner_->start(reference); }

std::string LogCaptureContainers::logs(const std::string& reference, std::optional<Instant> since) {
    return inner_->logs(reference, since);
}

std::string LogCaptureContainers::timed_logs(const std::string& reference,
                                             std::optional<Instant> since) {
    return inner_->timed_logs(reference, since);
}

void LogCaptureContainers::remove_volume(const std::string& name) { inner_->remove_volume(name); }

std::string LogCaptureContainers::exec(const std::string& reference,
                                       const std::vector<std::string>& command) {
    return inner_->exec(reference, command);
}

std::vector<std::string> LogCaptureContainers::labelled(const std::string& key,
                                                        const std::string& value) {
    return inner_->labelled(key, value);
}

void LogCaptureContainers::capture(const std::string&) {}

std::shared_ptr<LogCaptureContainers::Cursor> LogCaptureContainers::cursor_of(
    const std::string& reference) const {
    std::lock_guard guard(cursors_lock_);
    const auto found = cursors_.find(reference);
    return found == cursors_.end() ? nullptr : found->second;
}

}  // namespace quoravin::clients::log_capture
