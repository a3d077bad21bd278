#include "services/context/context.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quoravin::services::context {
namespace {

TEST(RequestContextScope, NestedScopesRestoreTheOuterValueAndStayOnTheirThread) {
    EXPECT_EQ(context(), RequestContext{});
    const RequestContext outer{"req-1", {}, "us-east-1"};
    const RequestContext inner{"req-1", {"evt-a"}, "eu-west-1"};
    {
        ContextScope first(outer);
        EXPECT_EQ(context(), outer);
        {
            ContextScope second(inner);
            EXPECT_EQ(context(), inner);
            std::thread([] { EXPECT_EQ(context(), RequestContext{}); }).join();
        }
        EXPECT_EQ(context(), outer);
    }
    EXPECT_EQ(context(), RequestContext{});
}

}  // namespace
}  // namespace quoravin::services::context
