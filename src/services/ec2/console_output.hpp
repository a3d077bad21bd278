// ConsoleOutput: GetConsoleOutput, the tail of a running instance's machine console log. Holds
// the shared ledger, the machine host and the clock; keeps nothing between calls and is safe to
// share between threads.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "clients/machines.hpp"
#include "models/date_time.hpp"
#include "models/error.hpp"
#include "models/region.hpp"
#include "services/clock/clock.hpp"
#include "services/ec2/ledger/ledger.hpp"

namespace quoravin::services::ec2::console_output {

// The most of a console log that one reply carries: its last bytes.
inline constexpr std::size_t output_keep = 65536;

struct ConsoleText {
    std::string instance_id;
    models::date_time::Instant timestamp{};
    // The log's last bytes exactly as written; none when the instance is not running, its
    // machine is gone or the log is empty.
    std::optional<std::string> output;

    bool operator==(const ConsoleText&) const = default;
};

// "InternalError" (500) with the failure text capped at 1024 bytes.
AwsError failure(std::string_view text);

class ConsoleOutput {
  public:
    ConsoleOutput(std::shared_ptr<ledger::Ledger> ledger,
                  std::shared_ptr<clients::machines::Machines> machines, clock::ClockHandle clock);

    // Throws "InvalidInstanceID.Malformed", "InvalidInstanceID.NotFound" or `failure` of the
    // host's text. The ledger is read once; the host is asked without its lock.
    ConsoleText tail(const Region& region, const std::string& instance_id) const;

  private:
    std::shared_ptr<ledger::Ledger> ledger_;
    std::shared_ptr<clients::machines::Machines> machines_;
    clock::ClockHandle clock_;
};

}  // namespace quoravin::services::ec2::console_output
