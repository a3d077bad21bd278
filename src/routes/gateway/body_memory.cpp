#include "routes/gateway/body_memory.hpp"

#include <algorithm>

#include "models/error.hpp"

namespace quoravin::routes::gateway {

namespace {

// What one read of the body moves at most.
constexpr std::size_t piece_size = 64 * 1024;

AwsError slow_down() { return AwsError("SlowDown", "Please reduce your request rate.", 503); }

server::BodyError too_large() {
    return server::BodyError(server::BodyError::Kind::too_large, "Request body exceeds limit");
}

}  // namespace

bool BodyMemory::Hold::grow(std::uint64_t bytes) {
    const auto open = trusted_ ? memory_.capacity_ : memory_.capacity_ - memory_.reserve();
    auto used = memory_.used_.load();
    do {
        if (bytes > open || used > open - bytes) return false;
    } while (!memory_.used_.compare_exchange_weak(used, used + bytes));
    held_ += bytes;
    return true;
}

std::string BodyMemory::read(server::RequestBody& body, std::uint64_t limit, Hold& hold) const {
    const auto declared = body.declared_length();
    if (declared && *declared > limit) throw too_large();
    // A declared length frames the body: it holds no more than that.
    const auto most = declared ? *declared : limit;
    body.hold_to(floor_);
    std::string out;
    char piece[piece_size];
    for (;;) {
        std::size_t n = 0;
        try {
            n = body.read_some(piece, piece_size);
        } catch (const models::body_stream::BelowFloor&) {
            throw slow_down();
        }
        if (n == 0) return out;
        const std::uint64_t needed = out.size() + n;
        if (needed > limit) throw too_large();
        if (needed > out.capacity()) {
            // The string grows as the bytes come, and the hold covers what it takes.
            const std::uint64_t doubled = std::max<std::uint64_t>(out.capacity(), piece_size) * 2;
            const auto wanted = std::max(needed, std::min(most, doubled));
            if (wanted > hold.held() && !hold.grow(wanted - hold.held())) throw slow_down();
            out.reserve(wanted);
        }
        out.append(piece, n);
    }
}

}  // namespace quoravin::routes::gateway
