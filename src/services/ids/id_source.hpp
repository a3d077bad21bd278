// IdSource: the one source of resource identifiers and UUIDs, injected so that tests can fix
// them. RandomIds draws from the kernel's cryptographic random source; SequentialIds is the
// deterministic test double. Both are safe to share between threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quoravin::services::ids {

class IdSource {
public:
    virtual ~IdSource() = default;
    // The prefix, "-" and 17 lowercase hexadecimal digits; the prefix is not checked.
    virtual std::string resource_id(std::string_view prefix) const = 0;
    // A version-4 UUID in its 36-character lowercase form.
    virtual std::string uuid() const = 0;
};

class RandomIds final : public IdSource {
public:
    std::string resource_id(std::string_view prefix) const override;
    std::string uuid() const override;
};

// Hands out numbered identifiers in order: "i-00000000000000001", then "…02"; UUIDs
// "00000000-0000-4000-8000-000000000001" and so on. One counter serves both.
class SequentialIds final : public IdSource {
public:
    std::string resource_id(std::string_view prefix) const override;
    std::string uuid() const override;

private:
    mutable std::atomic<std::uint64_t> next_{1};
};

// Fills the buffer from the kernel's cryptographic random source (getrandom). Throws
// std::system_error when the kernel refuses.
void random_bytes(void* buffer, std::size_t size);

using IdSourceHandle = std::shared_ptr<const IdSource>;

}  // namespace quoravin::services::ids
