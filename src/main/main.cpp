#include <string>
#include <vector>

#include "main/dispatcher.hpp"

int main(int argc, char** argv) {
    return quoravin::dispatch(std::vector<std::string>(argv + 1, argv + argc));
}
