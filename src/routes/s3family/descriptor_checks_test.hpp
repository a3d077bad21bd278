// What the tests of the S3-family descriptors that judge each call once check alike: that the
// endpoint's operation list is the model's, and how the audit and the rows name a decoded call
// and a call of no operation. Test-only; plain functions making gtest assertions.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models/service_descriptor.hpp"
#include "routes/s3family/models.hpp"
#include "test_support/family_request.hpp"

namespace quoravin::routes::s3family::descriptor_checks {

// The names of the operations the family's model lists.
inline std::set<std::string> modelled_operations(std::string_view family) {
    std::set<std::string> out;
    for (const auto& [name, operation] : models::model(family)["operations"].items()) {
        out.insert(name);
    }
    return out;
}

// A call of the family and the operation the audit is to name it by.
struct NamedCall {
    std::string method, path;
    std::string operation = {};
    bool read_only = false;
};

// `call` is named by its operation, by the audit and as the action, and the rows of the
// descriptor (built without an endpoint) name that operation on "*"; `unknown` keeps no name
// and is the action "Unknown".
inline void expect_audit_names(const quoravin::models::service::ServiceDescriptor& descriptor,
                               const NamedCall& call, const NamedCall& unknown) {
    const std::string family = descriptor.name;
    auto request = test_support::family_request(family, call.method, call.path);
    request.operation = descriptor.classify(request);
    const auto named = descriptor.classification.operation(request);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->name, call.operation);
    EXPECT_EQ(named->read_only, call.read_only);
    EXPECT_EQ(descriptor.classification.action(request), call.operation);
    EXPECT_EQ(descriptor.actions(request, "123456789012"),
              (std::vector<quoravin::models::endpoint::PermissionTarget>{
                  {family + ":" + call.operation, "*"}}));

    auto other = test_support::family_request(family, unknown.method, unknown.path);
    other.operation = descriptor.classify(other);
    EXPECT_FALSE(descriptor.classification.operation(other));
    EXPECT_EQ(descriptor.classification.action(other), "Unknown");
}

}  // namespace quoravin::routes::s3family::descriptor_checks
