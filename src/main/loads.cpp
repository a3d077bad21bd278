#include "main/loads.hpp"

#include <malloc.h>
#include <spdlog/spdlog.h>

#include "models/error.hpp"
#include "models/sanitizers.hpp"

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
        // Under AddressSanitizer the sanitizer allocates and glibc's arenas were never set up:
        // trimming them crashes the server, or aborts a thread at its exit.
        if constexpr (!models::address_sanitized) ::malloc_trim(0);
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
