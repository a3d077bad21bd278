#include "main/loads.hpp"

#include <spdlog/spdlog.h>

#include "main/heap_return.hpp"
#include "models/error.hpp"

namespace quoravin {

std::string failure_text(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AwsError& error) {
        return error.to_string();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "serving failed with an unknown error";
    }
}

Loads::Loads(services::lifecycle::ShutdownHandle shutdown, std::chrono::milliseconds pause)
    : shutdown_(std::move(shutdown)), pause_(pause) {}

void Loads::finished(std::exception_ptr failure) {
    if (!failure) {
        // A load's temporaries (document text, parsed JSON) were freed in its own thread's
        // arena, which the allocator would otherwise keep: the loaded server gives them back.
        // (Not under a sanitizer, see return_free_pages: the sanitizer allocates and glibc's
        // arenas were never set up, so trimming them would crash the server.)
        return_free_pages();
        return;
    }
    auto text = failure_text(failure);
    spdlog::error("{}", text);
    {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::move(text);
    }
    shutdown_->request();
}

std::optional<std::string> Loads::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

}  // namespace quoravin
