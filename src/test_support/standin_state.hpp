// Test helper: a state directory of its own for a stand-in host command (tests/standins/), named
// to it through its environment variable (LXD_STANDIN_STATE, DOCKER_STANDIN_STATE) for the
// length of a test, and the calls the stand-in recorded there. Included only by tests; one per
// test, on the test's thread.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quoravin::test_support {

class StandInStateTest : public ::testing::Test {
  protected:
    explicit StandInStateTest(const char* variable) : variable_(variable) {}

    void SetUp() override {
        char pattern[] = "/tmp/quoravin-standin-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        state_ = pattern;
        ::setenv(variable_, state_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv(variable_);
        std::filesystem::remove_all(state_);
    }

    // Every recorded call, oldest first: {"argv": [...]} and what else the stand-in notes.
    std::vector<nlohmann::json> calls() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(state_ + "/calls.jsonl");
        std::string line;
        while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
        return out;
    }

    std::string state_;

  private:
    const char* variable_;
};

// The lxc stand-in's.
class LxcStandInTest : public StandInStateTest {
  protected:
    LxcStandInTest() : StandInStateTest("LXD_STANDIN_STATE") {}
};

}  // namespace quoravin::test_support
