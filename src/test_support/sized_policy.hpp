// Policy documents of an exact size for the tests of IAM size limits: the size counts the
// characters that are not white space, and `padding` adds white space that does not count.
// Pure functions; for tests only.
#pragma once

#include <cstddef>
#include <string>

namespace quoravin::test_support {

// An identity policy (one Allow of s3:GetObject) of exactly `size` characters that are not
// white space, followed by `padding` spaces inside the document.
inline std::string identity_policy_of(std::size_t size, std::size_t padding = 0) {
    const std::string head =
        R"({"Statement":{"Effect":"Allow","Action":"s3:GetObject","Resource":")";
    const std::string tail = R"("}})";
    return head + std::string(size - head.size() - tail.size(), 'r') + std::string(padding, ' ') +
           tail;
}

}  // namespace quoravin::test_support
