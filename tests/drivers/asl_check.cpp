// Reads state machine definitions and evaluates their templates and intrinsic calls outside the
// server, for checking them from another language:
//
//   asl_check FILE                                     "ok", or the message the definition
//                                                      in FILE is refused with
//   asl_check template TEMPLATE INPUT [CONTEXT]        {"value": the rendered template}
//   asl_check intrinsic TEXT INPUT [CONTEXT]           {"value": the call's result}
//   asl_check run FILE INPUT [--stop-after S]          one line per history event, then the
//                                                      end of the run
//
// TEMPLATE, INPUT and CONTEXT are JSON texts (CONTEXT defaults to {}). A template that a
// definition could not hold prints {"refused": message}; one that fails while rendering prints
// {"error": name, "cause": cause}; a call that does not parse or evaluate prints
// {"error": message}. Each answer is one line on standard output, exit status 0; a file that
// cannot be read or an argument that is not JSON exits with status 2.
//
// `run` walks the definition in FILE with INPUT on a clock whose pauses end at once (time jumps
// to their end); with --stop-after the execution is stopped when the clock reaches S seconds
// (a fraction allowed) during a pause. Every function call fails "States.TaskFailed" and there
// are no queues or topics. Each event prints {"id", "type", "name" (the state's, or null),
// "at" (seconds since the start)}, then {"status": "SUCCEEDED", "FAILED" or "ABORTED",
// "output", "error", "cause"} (null where there is none). A definition that is refused prints
// {"refused": message}.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "models/json/reader.hpp"
#include "services/clock/clock.hpp"
#include "services/invocation/function_invocation.hpp"
#include "services/loops/completion.hpp"
#include "services/loops/pace.hpp"
#include "services/states/definition.hpp"
#include "services/states/engine.hpp"
#include "services/states/intrinsic.hpp"
#include "services/states/journal.hpp"
#include "services/states/run.hpp"
#include "services/states/template.hpp"

namespace {

namespace states = quoravin::services::states;

namespace loops = quoravin::services::loops;
namespace clock = quoravin::services::clock;
using nlohmann::json;
using std::chrono::nanoseconds;

bool read_file(const char* path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::cerr << "asl_check: cannot read " << path << "\n";
        return false;
    }
    std::ostringstream read;
    read << file.rdbuf();
    text = read.str();
    return true;
}

int check_file(const char* path) {
    std::string text;
    if (!read_file(path, text)) return 2;
    try {
        (void)states::asl::Definition::parse(text);
        std::cout << "ok\n";
    } catch (const states::definition::Error& error) {
        std::cout << error.what() << "\n";
    }
    return 0;
}

nlohmann::json evaluated(std::string_view mode, const char* text, const nlohmann::json& input,
                         const nlohmann::json& context) {
    if (mode == "intrinsic") {
        try {
            return {{"value", states::intrinsic::Intrinsic::parse(text).evaluate(input, context)}};
        } catch (const states::intrinsic::Error& error) {
            return {{"error", error.what()}};
        }
    }
    states::template_::Compiled compiled;
    try {
        compiled = states::template_::compile(quoravin::models::json::parse(text));
    } catch (const states::template_::Error& error) {
        return {{"refused", error.what()}};
    }
    try {
        return {{"value", compiled.render(input, context)}};
    } catch (const states::failure::StateError& error) {
        return {{"error", error.error}, {"cause", error.cause}};
    }
}

// Waits that end at once: the clock jumps to their deadline, or to the stop instant when that
// comes first, which finishes the run's stop. A wait that would pass the clock's range with no
// stop ahead ends as the process stopping would.
class InstantPace final : public loops::Pace {
  public:
    InstantPace(std::shared_ptr<clock::ManualClock> clock, std::optional<nanoseconds> stop_at,
                std::shared_ptr<loops::Completion> stop)
        : clock_(std::move(clock)), stop_at_(stop_at), stop_(std::move(stop)) {}

    nanoseconds now() const override { return clock_->monotonic_now(); }
    bool wait_until(nanoseconds deadline) const override { return reach(deadline); }
    loops::Wake wait_until(nanoseconds deadline,
                           const loops::Completion& completion) const override {
        if (completion.finished()) return loops::Wake::finished;
        if (stop_at_ && *stop_at_ <= deadline) {
            reach(*stop_at_);
            stop_->finish();
            return loops::Wake::finished;
        }
        return reach(deadline) ? loops::Wake::elapsed : loops::Wake::stopping;
    }
    bool stopping() const override { return false; }

  private:
    bool reach(nanoseconds deadline) const {
        const auto now = clock_->monotonic_now();
        if (deadline <= now) return true;
        // A hundred years of waiting: nothing but a stop ends it.
        if (deadline - now > std::chrono::hours(24 * 366 * 100)) return false;
        clock_->advance(deadline - now);
        return true;
    }

    std::shared_ptr<clock::ManualClock> clock_;
    std::optional<nanoseconds> stop_at_;
    std::shared_ptr<loops::Completion> stop_;
};

class FailingFunctions final : public quoravin::services::invocation::FunctionInvocation {
  public:
    quoravin::services::invocation::FunctionOutcome invoke(std::string_view, std::string_view,
                                                           const json&) const override {
        return quoravin::services::invocation::FunctionError{"States.TaskFailed",
                                                             "asl_check runs no functions"};
    }
    void invoke_async(std::string_view, std::string_view, const json&) const override {}
};


int run_file(const char* path, const char* input_text, std::optional<double> stop_after) {
    std::string text;
    if (!read_file(path, text)) return 2;
    json input;
    try {
        input = quoravin::models::json::parse(input_text);
    } catch (const quoravin::models::json::SyntaxError& error) {
        std::cerr << "asl_check: " << error.what() << "\n";
        return 2;
    }
    std::shared_ptr<const states::asl::Definition> definition;
    try {
        definition = states::asl::Definition::parse(text);
    } catch (const states::definition::Error& error) {
        std::cout << json{{"refused", error.what()}}.dump() << "\n";
        return 0;
    }
    // 2024-05-01T12:00:00Z
    const clock::WallTime start{std::chrono::seconds(1'714'564'800)};
    auto manual = std::make_shared<clock::ManualClock>(start);
    auto stop = std::make_shared<loops::Completion>();
    std::optional<nanoseconds> stop_at;
    if (stop_after)
        stop_at =
            std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(*stop_after));
    auto pace = std::make_shared<InstantPace>(manual, stop_at, stop);
    states::engine::Engine engine(std::make_shared<FailingFunctions>(), pace, manual);
    const states::run::Run run{
        "us-east-1",
        json{{"Execution", {{"Name", "asl-check"}}}, {"StateMachine", {{"Name", "asl-check"}}}},
        "arn:aws:iam::000000000000:role/asl-check",
        std::make_shared<states::journal::Journal>(manual),
        stop,
        std::nullopt};
    auto walked = engine.walk(*definition, run, std::move(input));

    for (const auto& event : run.journal->events()) {
        const auto& details = event.details;
        const auto name =
            details.is_object() && details.contains("name") ? details["name"] : json();
        const double at = std::chrono::duration<double>(event.timestamp - start).count();
        std::cout
            << json{{"id", event.id}, {"type", event.event_type}, {"name", name}, {"at", at}}.dump()
            << "\n";
    }
    json end{{"status", "SUCCEEDED"}, {"output", nullptr}, {"error", nullptr}, {"cause", nullptr}};
    if (auto* output = std::get_if<json>(&walked)) {
        end["output"] = std::move(*output);
    } else if (const auto* failure = std::get<states::failure::Halt>(walked).failure()) {
        end["status"] = "FAILED";
        end["error"] = failure->error;
        end["cause"] = failure->cause;
    } else {
        end["status"] = "ABORTED";
    }
    std::cout << end.dump() << "\n";
    return 0;
}

}  // namespace

int asl_check_main(int argc, char** argv) {
    if (argc == 2) return check_file(argv[1]);
    if (argc > 1 && std::string_view(argv[1]) == "run") {
        std::optional<double> stop_after;
        if (argc == 6 && std::string_view(argv[4]) == "--stop-after") {
            char* end = nullptr;
            stop_after = std::strtod(argv[5], &end);
            if (end == argv[5] || *end != '\0' || !std::isfinite(*stop_after) || *stop_after < 0) {
                std::cerr << "asl_check: --stop-after takes a number of seconds\n";
                return 2;
            }
        } else if (argc != 4) {
            std::cerr << "usage: asl_check run FILE INPUT [--stop-after S]\n";
            return 2;
        }
        return run_file(argv[2], argv[3], stop_after);
    }
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if ((mode != "template" && mode != "intrinsic") || argc < 4 || argc > 5) {
        std::cerr << "usage: asl_check FILE\n"
                     "       asl_check template|intrinsic TEXT INPUT [CONTEXT]\n"
                     "       asl_check run FILE INPUT [--stop-after S]\n";
        return 2;
    }
    nlohmann::json input;
    nlohmann::json context = nlohmann::json::object();
    try {
        input = quoravin::models::json::parse(argv[3]);
        if (argc == 5) context = quoravin::models::json::parse(argv[4]);
        if (mode == "template") (void)quoravin::models::json::parse(argv[2]);
    } catch (const quoravin::models::json::SyntaxError& error) {
        std::cerr << "asl_check: " << error.what() << "\n";
        return 2;
    }
    std::cout << evaluated(mode, argv[2], input, context).dump() << "\n";
    return 0;
}
