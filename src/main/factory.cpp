/*
 * Takes both values from the foundation's loads; the callback captures its own copy of that
 * pointer, not the Foundation.
 */
#include "main/factory.hpp"

#include "main/foundation.hpp"
#include "main/loads.hpp"

namespace quoravin {

std::function<void(std::exception_ptr)> load_finished(const Foundation& foundation) {
    return [loads = foundation.loads](std::exception_ptr failure) { loads->finished(failure); };
}

std::chrono::milliseconds load_pause(const Foundation& foundation) {
    return foundation.loads->pause();
}

}  // namespace quoravin
