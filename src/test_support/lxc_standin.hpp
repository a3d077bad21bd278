// Test helper: a state directory of its own for the lxc stand-in (tests/standins/lxc.py), named
// to it through LXD_STANDIN_STATE for the length of a test, and the calls the stand-in recorded
// there. Included only by tests; one per test, on the test's thread.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quoravin::test_support {

class LxcStandInTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quoravin-lxc-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        state_ = pattern;
        ::setenv("LXD_STANDIN_STATE", state_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("LXD_STANDIN_STATE");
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
};

}  // namespace quoravin::test_support
