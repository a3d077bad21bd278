#include "models/rds/records.hpp"

namespace quoravin::models::rds {

std::string_view engine_text(DbEngine engine) {
    return engine == DbEngine::mysql ? "mysql" : "postgres";
}

std::optional<DbEngine> engine_named(std::string_view text) {
    if (text == "postgres") return DbEngine::postgres;
    if (text == "mysql") return DbEngine::mysql;
    return std::nullopt;
}

std::uint16_t default_port(DbEngine engine) { return engine == DbEngine::mysql ? 3306 : 5432; }

std::string_view status_text(DbStatus status) {
    switch (status) {
        case DbStatus::creating:
            return "creating";
        case DbStatus::available:
            return "available";
        case DbStatus::stopping:
            return "stopping";
        case DbStatus::stopped:
            return "stopped";
        case DbStatus::starting:
            return "starting";
        case DbStatus::rebooting:
            return "rebooting";
        case DbStatus::resetting_master_credentials:
            return "resetting-master-credentials";
        case DbStatus::deleting:
            return "deleting";
        case DbStatus::failed:
            return "failed";
    }
    return "failed";
}

}  // namespace quoravin::models::rds
