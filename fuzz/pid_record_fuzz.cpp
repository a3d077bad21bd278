// Pid files and process stat lines are read from disk, where anything may have been written.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clients/processes/pid_file.hpp"
#include "clients/processes/processes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto record = quoravin::clients::processes::parse_pid_record(text);
    if (record && quoravin::clients::processes::parse_pid_record(
                      std::to_string(record->pid) + " " + std::to_string(record->start_time)) != record)
        __builtin_trap();
    quoravin::clients::processes::quoted(text);
    quoravin::clients::processes::start_time_from_stat(text);
    return 0;
}
