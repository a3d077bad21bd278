// Test helpers for the object stores' tests: everything a reader hands out, and the refusal a
// call must throw. Included only by tests; stateless.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "clients/objects/object_store.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::test_support {

// The reader's bytes to its end, read `chunk` bytes at a time.
inline std::string drain(clients::objects::ByteReader& reader, std::size_t chunk = 7) {
    std::string out;
    std::string buffer(chunk, '\0');
    while (const std::size_t n = reader.read(buffer.data(), buffer.size())) out.append(buffer, 0, n);
    return out;
}

// The call throws the AwsError `code` (`status`) `message`.
inline void expect_error(const std::function<void()>& call, std::string_view code,
                         std::string_view message, int status) {
    expect_refusal(call, {std::string(code), std::string(message), status});
}

// The call throws the stores' failure of storage ("InternalError", 500).
inline void expect_storage_failure(const std::function<void()>& call) {
    expect_error(call, "InternalError", "Object storage operation failed", 500);
}

}  // namespace quoravin::test_support
