#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("quoravin " QUORAVIN_VERSION);
        return 0;
    }
    std::fputs("quoravin: serving is not available yet\n", stderr);
    return 1;
}
