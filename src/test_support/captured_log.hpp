// CapturedLog: takes the place of the process's default logger for one test, keeping every
// event as "level message" (for example "warning Certificate reconciliation failed"), and puts
// the previous logger back when it goes. Code that logs through the named "quoravin" logger when
// one is registered (which an earlier test of the process may have left) logs here too: that
// name is taken out of the registry meanwhile. Install it before the threads under test start
// and drop it after they end; lines() is safe to call while they log.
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
    CapturedLog()
        : sink_(std::make_shared<Sink>()),
          previous_(spdlog::default_logger()),
          named_(spdlog::get("quoravin")) {
        auto logger = std::make_shared<spdlog::logger>("captured", sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
        if (named_ && named_ != previous_) spdlog::drop("quoravin");
    }
    ~CapturedLog() {
        spdlog::set_default_logger(previous_);
        if (named_ && named_ != previous_) {
            spdlog::drop("quoravin");
            spdlog::register_logger(named_);
        }
    }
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
    std::shared_ptr<spdlog::logger> named_;
};

}  // namespace quoravin::test_support
