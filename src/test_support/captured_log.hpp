// CapturedLog: takes the place of the process's default logger for one test, keeping every
// event as "level message" (for example "warning Certificate reconciliation failed"), and puts
// the previous logger back when it goes. Install it before the threads under test start and
// drop it after they end; lines() is safe to call while they log.
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quoravin::test_support {

class CapturedLog {
  public:
    CapturedLog() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
        auto logger = std::make_shared<spdlog::logger>("captured", sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~CapturedLog() { spdlog::set_default_logger(previous_); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> lines() const { return sink_->lines(); }

  private:
    class Sink final : public spdlog::sinks::base_sink<std::mutex> {
      public:
        std::vector<std::string> lines() {
            std::lock_guard lock(mutex_);
            return lines_;
        }

      protected:
        void sink_it_(const spdlog::details::log_msg& message) override {
            auto level = spdlog::level::to_string_view(message.level);
            lines_.push_back(std::string(level.data(), level.size()) + " " +
                             std::string(message.payload.data(), message.payload.size()));
        }
        void flush_() override {}

      private:
        std::vector<std::string> lines_;
    };

    std::shared_ptr<Sink> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace quoravin::test_support
