// One program for every test driver: it runs the driver named by the name it was started under
// (build/drivers/<driver> links to it), or by its first argument.
#include <cstdio>
#include <cstring>
#include <string_view>

#define QUORAVIN_DRIVER(name) int name##_main(int argc, char** argv);
#include "drivers.inc"
#undef QUORAVIN_DRIVER

namespace {

struct Driver {
    std::string_view name;
    int (*run)(int, char**);
};

constexpr Driver drivers[] = {
#define QUORAVIN_DRIVER(name) {#name, name##_main},
#include "drivers.inc"
#undef QUORAVIN_DRIVER
};

std::string_view base_name(const char* path) {
    std::string_view text(path);
    auto slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

const Driver* find(std::string_view name) {
    for (const auto& driver : drivers) {
        if (driver.name == name) return &driver;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 1) return 2;
    if (const auto* driver = find(base_name(argv[0]))) return driver->run(argc, argv);
    if (argc >= 2) {
        if (const auto* driver = find(argv[1])) return driver->run(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "usage: %s DRIVER [ARGS...], or run it as build/drivers/DRIVER; drivers:",
                 argv[0]);
    for (const auto& driver : drivers) {
        std::fprintf(stderr, " %.*s", static_cast<int>(driver.name.size()), driver.name.data());
    }
    std::fputc('\n', stderr);
    return 2;
}
