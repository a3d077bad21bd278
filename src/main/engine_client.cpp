#include "main/engine_client.hpp"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "models/ecr/engine_login.hpp"
#include "models/failure.hpp"

namespace quoravin {

namespace {

namespace login = models::ecr::engine_login;

std::filesystem::path program_folder() {
    std::error_code missing;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", missing);
    return missing ? std::filesystem::path() : program.parent_path();
}

}  // namespace

bool credential_helper_beside() {
    const auto folder = program_folder();
    std::error_code missing;
    return !folder.empty() && std::filesystem::exists(folder / login::helper_program, missing);
}

std::string credential_helper_path() {
    const char* path = std::getenv("PATH");
    return program_folder().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

void write_client_configuration(const std::filesystem::path& directory,
                                const nlohmann::json& settings) {
    std::ofstream out(directory / "config.json", std::ios::trunc);
    out << settings.dump() << "\n";
    if (!out.flush()) throw Failure("cannot write " + (directory / "config.json").string());
}

clients::docker::OutsidePull outside_pulls(const std::filesystem::path& data_dir) {
    const auto directory = std::filesystem::absolute(data_dir) / "ecs" / "engine";
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (!error) {
        std::filesystem::permissions(directory, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
    }
    if (error) throw Failure("cannot make " + directory.string() + ": " + error.message());
    const bool helper = credential_helper_beside();
    if (!helper) {
        spdlog::warn(
            "{} is not beside the server's program: task images of other registries are pulled "
            "without their repository credentials",
            login::helper_program);
    }
    // No "auths": the file holds no login. The helper answers only a pull that carries
    // credentials in its environment.
    write_client_configuration(directory, helper
                                              ? nlohmann::json{{"credsStore", login::helper_name}}
                                              : nlohmann::json::object());
    return [docker_config = directory.string(), search = credential_helper_path()](
               const std::optional<clients::containers::RegistryCredentials>& credentials) {
        clients::docker::PullCredentials pull;
        pull.environment = {"DOCKER_CONFIG=" + docker_config, "PATH=" + search};
        if (credentials) {
            pull.environment.push_back(std::string(login::user_variable) + "=" +
                                       credentials->username);
            pull.environment.push_back(std::string(login::password_variable) + "=" +
                                       credentials->password);
        }
        return pull;
    };
}

}  // namespace quoravin
