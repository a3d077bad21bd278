// MemoryBody: a request body already in memory, for tests that hand the router's layers a
// request; `declared` pretends a larger content-length. Used by one test thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "routes/server/message.hpp"

namespace quoravin::test_support {

class MemoryBody final : public routes::server::RequestBody {
  public:
    explicit MemoryBody(std::string bytes, std::optional<std::uint64_t> declared = std::nullopt)
        : bytes_(std::move(bytes)), declared_(declared) {}
    std::string read_all(std::uint64_t limit) override {
        if (declared_value() > limit) {
            throw routes::server::BodyError(routes::server::BodyError::Kind::too_large,
                                            "too large");
        }
        return std::exchange(bytes_, {});
    }
    std::size_t read_some(char* data, std::size_t size) override {
        const auto n = std::min(size, bytes_.size());
        std::copy_n(bytes_.data(), n, data);
        bytes_.erase(0, n);
        return n;
    }
    std::optional<std::uint64_t> declared_length() const override { return declared_value(); }
    bool finished() const override { return bytes_.empty(); }

  private:
    std::uint64_t declared_value() const { return declared_.value_or(bytes_.size()); }
    std::string bytes_;
    std::optional<std::uint64_t> declared_;
};

}  // namespace quoravin::test_support
