#include "routes/gateway/body_memory.hpp"

#include <algorithm>

#include "models/error.hpp"

namespace quoravin::routes::gateway {

namespace {

// A body of unknown length is held in steps of this much.
constexpr std::uint64_t hold_step = 1'048'576;

AwsError slow_down() { return AwsError("SlowDown", "Please reduce your request rate.", 503); }

server::BodyError too_large() {
    return server::BodyError(server::BodyError::Kind::too_large, "Request body exceeds limit");
}

}  // namespace

bool BodyMemory::Hold::grow(std::uint64_t bytes) {
    auto used = memory_.used_.load();
    do {
        if (bytes > memory_.capacity_ || used > memory_.capacity_ - bytes) return false;
    } while (!memory_.used_.compare_exchange_weak(used, used + bytes));
    held_ += bytes;
    return true;
}

std::string BodyMemory::read(server::RequestBody& body, std::uint64_t limit, Hold& hold) const {
    auto declared = body.declared_length();
    if (declared && *declared > limit) throw too_large();
    if (declared) {
        // A declared length frames the body: it holds no more than that.
        if (*declared > hold.held() && !hold.grow(*declared - hold.held())) throw slow_down();
        return body.read_all(*declared);
    }
    std::string out;
    char chunk[64 * 1024];
    for (;;) {
        auto n = body.read_some(chunk, sizeof chunk);
        if (n == 0) return out;
        if (out.size() + n > limit) throw too_large();
        const std::uint64_t needed = out.size() + n;
        if (needed > hold.held()) {
            auto wanted = std::min(limit, std::max(needed, hold.held() + hold_step));
            if (!hold.grow(wanted - hold.held())) throw slow_down();
        }
        out.append(chunk, n);
    }
}

}  // namespace quoravin::routes::gateway
