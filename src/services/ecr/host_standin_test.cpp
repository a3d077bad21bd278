// The registry host through the docker adapter against the stand-in docker, which runs the
// docker-registry program that scripts/registry-image unpacked into the build directory: each
// process runs the container anew on its volume, and the registry itself answers the version
// check on its socket.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

#include "clients/docker/docker_cli.hpp"
#include "clients/net/free_ports.hpp"
#include "clients/probe/probe.hpp"
#include "clients/shell.hpp"
#include "clients/timer/timer.hpp"
#include "services/ecr/host.hpp"
#include "test_support/ci.hpp"
#include "test_support/standin_state.hpp"

namespace quoravin::services::ecr::host {
namespace {

using clients::ClientError;
using clients::containers::ContainerState;

const std::string registry_folder = std::string(QUORAVIN_BUILD_ROOT) + "/registry-image";

using test_support::in_ci;

class RegistryStandIn : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(registry_folder + "/root/usr/bin/docker-registry")) {
            if (in_ci()) FAIL() << "scripts/registry-image did not unpack into " << registry_folder;
            GTEST_SKIP() << "scripts/registry-image has not unpacked docker-registry into "
                         << registry_folder;
        }
        char pattern[] = "/tmp/quoravin-registry-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        state_ = pattern;
        ::setenv("DOCKER_STANDIN_STATE", state_.c_str(), 1);
        ::setenv("DOCKER_STANDIN_REGISTRY", registry_folder.c_str(), 1);
    }
    void TearDown() override {
        if (state_.empty()) return;
        try {
            clients::Shell(QUORAVIN_DOCKER_STANDIN, "DOCKER_").run({"prune"});
        } catch (const ClientError&) {
        }
        ::unsetenv("DOCKER_STANDIN_STATE");
        ::unsetenv("DOCKER_STANDIN_REGISTRY");
        std::filesystem::remove_all(state_);
    }

    // How many calls of the stand-in began with `command`.
    int calls_of(std::string_view command) const {
        int count = 0;
        for (const auto& line : test_support::complete_lines(state_ + "/calls.jsonl")) {
            const auto argv = nlohmann::json::parse(line).at("argv");
            if (!argv.empty() && argv.front().get<std::string>() == command) ++count;
        }
        return count;
    }

    std::string state_;
};

TEST_F(RegistryStandIn, EachStartRunsTheRegistryAnewOnItsVolume) {
    auto docker = std::make_shared<clients::docker::DockerCli>(QUORAVIN_DOCKER_STANDIN);
    auto probe = std::make_shared<clients::probe::TcpProbe>(std::chrono::seconds(2));
    auto timer = std::make_shared<clients::timer::ThreadTimer>();
    const models::config::EcrConfig config{"quoravin/registry:2.8",
                                           clients::net::KernelPorts().free_port("127.0.0.1")};
    // Each host stands for one process of the emulator, with an identity of its own, on the
    // socket of the installation's directory.
    const auto directory = state_ + "/ecr/registry";
    std::filesystem::create_directories(directory);
    const auto ensure_in_a_new_process = [&] {
        RegistryHost host(docker, probe, timer, config, "0123456789abcdef", directory,
                          std::to_string(::getuid()) + ":" + std::to_string(::getgid()));
        host.ensure();
        return std::pair{"X-Quoravin-Registry: " + host.spec().env.back().second.substr(1, 32),
                         host.container_name()};
    };
    const auto socket = directory + "/registry.sock";

    const auto [first, name] = ensure_in_a_new_process();
    EXPECT_EQ(name, "quoravin-ecr-registry-0123456789abcdef");
    EXPECT_EQ(docker->inspect(name).state, ContainerState::running());
    EXPECT_TRUE(std::filesystem::is_directory(state_ + "/volumes/" + name + "-data"));
    EXPECT_TRUE(probe->socket_head_has(socket, version_check, first));
    const auto [second, again] = ensure_in_a_new_process();
    EXPECT_EQ(calls_of("run"), 2);
    EXPECT_EQ(calls_of("rm"), 1);
    // The earlier one made way (its socket with it): only the new start answers.
    EXPECT_FALSE(probe->socket_head_has(socket, version_check, first));
    EXPECT_TRUE(probe->socket_head_has(socket, version_check, second));
}

}  // namespace
}  // namespace quoravin::services::ecr::host
