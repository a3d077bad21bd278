// quoravin_toy: the server as the serve mode runs it, with the toy service registered beside
// the shipped ones by one line. Configured like quoravin (QUORAVIN_CONFIG …); stops on SIGTERM.
#include "main/serve.hpp"
#include "main/toy_factory.hpp"
#include "routes/toy/descriptor.hpp"
#include "test_support/serve_program.hpp"

int main() {
    using namespace quoravin;
    return test_support::serve_program([] {
        ServeOptions options;
        options.services = {{routes::toy::name, routes::toy::descriptor, toy}};
        return options;
    });
}
