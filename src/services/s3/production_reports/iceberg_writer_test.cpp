/*
 * Checks how a run of the writer ends, with small shell scripts in the interpreter's place, so
 * neither Python nor PyIceberg is needed. Each script is written into a temporary directory and
 * handed to `run_writer` or `probe_dependencies`; `outcome` turns the call into "passed" or the
 * refusal's code, status and message, which is compared as text. Runs get a work directory of
 * their own inside the temporary one, and after a run the tests list it to see that no result file
 * stayed behind. `read_result` is also tested alone, on plain strings.
 */
#include "services/s3/production_reports/iceberg_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "test_support/s3_outcome.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::s3::production_reports {
namespace {

using testing::outcome;

// A scripted interpreter: a shell script that ignores "-c PROGRAM" and does what its body says.
struct ScriptedInterpreter {
    std::filesystem::path write(const std::string& name, const std::string& body) {
        const auto path = directory.path() / name;
        // The stream is a temporary, so the script is flushed and closed at the end of this
        // statement. A file still open for writing could not be executed.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    // The names left in the work directory.
    std::vector<std::string> left() const {
        // The scripts lie one level above `work`, so a name found here can only come from a run.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(work)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
    test_support::TempDirectory directory;
    // Declared after `directory` because members are initialized in declaration order and this
    // initializer already uses its path.
    std::filesystem::path work = [this] {
        auto path = directory.path() / "work";
        std::filesystem::create_directories(path);
        return path;
    }();
};

TEST(IcebergWriter, ScriptedInterpretersGiveTheLocationOrTheNamedFailure) {
    ScriptedInterpreter scripts;
    const std::string location = R"(s3://tables-x/t/metadata/2.metadata.json)";
    const std::string result = R"({"metadataLocation":")" + location + R"(","rows":1})";
    // A result of exactly 4,096 bytes: the location padded with blanks after the document.
    const std::string padded = result + std::string(most_result_bytes - result.size(), ' ');
    // `expected` is the whole outcome: "passed" and the location, or the refusal. Most bodies
    // drain standard input with `cat` first, so the job is taken whole before the script ends. The
    // results hold no single quote and can therefore stand inside the shell's single quotes. In
    // "over" the format '%s ' adds one blank to the padded 4,096 bytes, which makes 4,097 and
    // passes the limit by one.
    const struct {
        std::string name;
        std::string body;
        std::string expected;
    } cases[] = {
        {"ok", "cat >/dev/null; printf '%s' '" + result + "'", "passed " + location},
        {"exact", "cat >/dev/null; printf '%s' '" + padded + "'", "passed " + location},
        {"over", "cat >/dev/null; printf '%s ' '" + padded + "'",
         "InternalFailure 500 Invalid projection result"},
        {"exit1", "cat >/dev/null; printf '%s' '" + result + "'; exit 1",
         "InternalFailure 500 Iceberg projection failed"},
        {"silent", "cat >/dev/null", "InternalFailure 500 Invalid projection result"},
        {"nolocation", "cat >/dev/null; echo '{\"rows\":1}'",
         "AccessDenied 403 Reporting worker capability denied"},
        {"unread", "exec 0<&-; printf '%s' '" + result + "'", "passed " + location},
        // A grandchild that keeps standard output open does not hold the run.
        {"grandchild", "cat >/dev/null; sleep 5 & printf '%s' '" + result + "'",
         "passed " + location},
        {"sleeper", "sleep 30", "InternalFailure 500 Iceberg projection timed out"},
    };
    for (const auto& row : cases) {
        const auto python = scripts.write(row.name, row.body);
        std::string got;
        const auto started = std::chrono::steady_clock::now();
        // The limit of 1.5 s lies below both sleeps. "grandchild" (5 s) would time out if the run
        // waited for standard output to close instead of for the script's exit, and "sleeper" (30
        // s) has to be killed.
        const auto step = outcome([&] {
            got = run_writer({python, scripts.work, std::chrono::milliseconds(1500)}, "program",
                             R"({"rows":[]})");
        });
        // `got` is filled only when nothing was thrown, so it is joined to the outcome only after
        // "passed".
        EXPECT_EQ(step == "passed" ? step + " " + got : step, row.expected) << row.name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << row.name;
        EXPECT_TRUE(scripts.left().empty()) << row.name;
    }
    // A job far larger than the socket's buffer meets the writer's closed input for certain.
    const auto unread = scripts.write("unread-large", "exec 0<&-; printf '%s' '" + result + "'");
    // 4 << 20 is 4,194,304 characters of row text. The failed write must not spoil a run that
    // exits with 0 and gives a valid result.
    const std::string large_job = R"({"rows":[")" + std::string(4 << 20, 'r') + R"("]})";
    EXPECT_EQ(outcome([&] {
                  EXPECT_EQ(run_writer({unread, scripts.work, std::chrono::milliseconds(5000)},
                                       "program", large_job),
                            location);
              }),
              "passed");
    EXPECT_TRUE(scripts.left().empty());
}

TEST(IcebergWriter, TheJobGoesOnStandardInputWhole) {
    ScriptedInterpreter scripts;
    const auto seen = scripts.directory.path() / "seen";
    const auto python = scripts.write(
        "copy", "cat > '" + seen.string() + "'; echo '{\"metadataLocation\":\"s3://b/k\"}'");
    // `run_writer` takes the job as bytes and does not parse it, so a run of 'j' is enough to
    // reach the limit. The file size shows that all 16,777,216 bytes arrived; one more byte is
    // refused.
    std::string job(most_job_bytes, 'j');
    EXPECT_EQ(outcome([&] { run_writer({python, scripts.work}, "program", job); }), "passed");
    EXPECT_EQ(std::filesystem::file_size(seen), most_job_bytes);
    job.push_back('j');
    EXPECT_EQ(outcome([&] {
                  run_writer({python, scripts.work}, "program", job);
              }),
              "NotImplemented 501 Projection input exceeds 16 MiB");
    EXPECT_TRUE(scripts.left().empty());
    // The command line carries the program alone.
    const auto arguments = scripts.directory.path() / "arguments";
    // `"$@"` leaves out the script's own name and printf repeats its format for each argument, so
    // "-c" and "PROGRAM" become "-c|PROGRAM|". A job passed as an argument would show up as a
    // third part.
    const auto echo = scripts.write("echo", "printf '%s|' \"$@\" > '" + arguments.string() +
                                                "'; echo '{\"metadataLocation\":\"s3://b/k\"}'");
    run_writer({echo, scripts.work}, "PROGRAM", R"({"secret":"s"})");
    std::ifstream in(arguments);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "-c|PROGRAM|");
}

TEST(IcebergWriter, MissingInterpreterAndWorkDirectoryAreNamed) {
    ScriptedInterpreter scripts;
    EXPECT_EQ(outcome([&] {
                  run_writer({scripts.directory.path() / "none", scripts.work}, "p", "{}");
              }),
              "InternalFailure 500 Cannot start Iceberg writer");
    EXPECT_TRUE(scripts.left().empty());
    // "{}" would be refused as "AccessDenied" if it were ever read, so the expected message shows
    // that the run stops earlier, at the result file.
    const auto python = scripts.write("ok", "echo '{}'");
    EXPECT_EQ(outcome([&] {
                  run_writer({python, scripts.directory.path() / "gone"}, "p", "{}");
              }),
              "InternalFailure 500 Cannot create projection output");
}

TEST(IcebergWriter, TheProbePassesOnlyAnInterpreterThatExitsZeroInTime) {
    ScriptedInterpreter scripts;
    EXPECT_TRUE(probe_dependencies(scripts.write("yes", "exit 0")));
    EXPECT_FALSE(probe_dependencies(scripts.write("no", "exit 1")));
    // Running out of time is an answer of false, like a nonzero exit. Only an interpreter that
    // cannot be started throws.
    EXPECT_FALSE(
        probe_dependencies(scripts.write("slow", "sleep 30"), std::chrono::milliseconds(300)));
    EXPECT_EQ(outcome([&] { probe_dependencies(scripts.directory.path() / "none"); }),
              "InvalidConfiguration 400 Cannot start trusted Iceberg provider");
}

// Text that does not parse, the empty one included, is an invalid result. JSON that parses but has
// no text location, such as an array or the number 7, is a denial.
TEST(IcebergWriter, ResultReaderTable) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {R"({"metadataLocation":"s3://b/k","unchanged":true})", "passed"},
        {"", "InternalFailure 500 Invalid projection result"},
        {"[1", "InternalFailure 500 Invalid projection result"},
        {"[]", "AccessDenied 403 Reporting worker capability denied"},
        {R"({"metadataLocation":7})", "AccessDenied 403 Reporting worker capability denied"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(outcome([&] { read_result(row.text); }), row.expected) << row.text;
    }
}

}  // namespace
}  // namespace quoravin::services::s3::production_reports
