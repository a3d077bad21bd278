// Test helper: a state directory of its own for a stand-in host command (tests/standins/), named
// to it through its environment variable (LXD_STANDIN_STATE, DOCKER_STANDIN_STATE) for the
// length of a test, and the calls the stand-in recorded there. Included only by tests; one per
// test, on the test's thread.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quoravin::test_support {

// The complete lines of a file that another process may still be appending to, without their
// newlines, oldest first: a last line without its newline is still being written and is not
// there yet. None when the file is missing.
inline std::vector<std::string> complete_lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> out;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        out.push_back(text.substr(at, end - at));
    return out;
}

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
        for (const auto& line : complete_lines(state_ + "/calls.jsonl"))
            out.push_back(nlohmann::json::parse(line));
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
