// What differs between the two database engines: the server's port inside its own arguments,
// the data directory, the environment of a new container, the readiness payload of the probe
// and the command that changes the master password. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "clients/containers.hpp"
#include "models/rds/records.hpp"

namespace quoravin::services::rds::engine {

using models::rds::DbEngine;
using models::rds::DbInstance;

// Labels of every RDS container and data volume.
inline constexpr std::string_view instance_label = "quoravin.rds.instance";  // the ARN
inline constexpr std::string_view owner_label = "quoravin.rds.owner";

// "/var/lib/postgresql/data" or "/var/lib/mysql".
std::string_view data_directory(DbEngine engine);
// How the probe tells that the server takes connections: what it sends, and how the answer
// begins (any byte when empty).
struct Readiness {
    std::string request;
    std::string expected;
};
// For postgres a protocol 3.0 StartupMessage for the master user on "postgres", which a server
// that takes connections answers with an authentication request ("R"); while it starts up,
// recovers or shuts down it answers an error ("E"), as it answers an SSLRequest ("N") in every
// state. For mysql nothing, as its server greets first once it listens.
Readiness readiness(const DbInstance& instance);

// The instance's container: on the host's network, its server bound to 127.0.0.1 at `port`
// (given in the server's arguments, and as PGPORT for postgres), its data in the named volume,
// labelled with the instance's ARN and, unless `owner` is empty, with the owner. The master
// password is in the environment only.
clients::containers::ContainerSpec spec(const DbInstance& instance, std::uint16_t port,
                                        const std::string& owner);

// A command run inside the container, fed `input` on its standard input, which carries every
// secret.
struct Command {
    std::vector<std::string> argv;
    std::string input;
};

// The command that makes `password` the master password: for postgres psql as the master user,
// its session logging no failing statement (which would show the password), with one ALTER
// USER statement; for mysql a client logged in as root with the current
// password (read from the first input line into MYSQL_PWD), altering root at "%" and at
// "localhost" and, unless the master user is "root", the master user at "%".
Command password_command(const DbInstance& instance, const std::string& password);

}  // namespace quoravin::services::rds::engine
