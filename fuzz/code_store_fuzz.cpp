// Unpacks arbitrary bytes as a code package into a scratch directory: no crash, no write
// outside the directory, only ClientError for bad archives.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "clients/code_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path scratch = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "code-fuzz-XXXXXX").string();
        return std::filesystem::path(::mkdtemp(pattern.data()));
    }();
    quoravin::clients::code_store::CodeDirectory store;
    try {
        store.unpack(std::string_view(reinterpret_cast<const char*>(data), size), scratch / "dest");
    } catch (const quoravin::clients::ClientError&) {
    }
    return 0;
}
