/*
 * Runs parseCommandLine over a table of argument lists and checks both what it returns and what it
 * prints. The parser answers with a variant: the options when a run is to follow, or an exit code
 * when the command line already settles the matter, as a version request or a refusal does. Each
 * case gets streams of its own, so the expected texts are compared whole.
 */
#include "app/CommandLine.h"

#include "app/Console.h"
#include "tests/support/ConsoleStreams.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace {

// What the command line prints goes to the console it is given: the version
// to its output, a refusal to its error stream. (What the texts say is
// checked through the built tool.)
TEST(CommandLineTest, PrintsOnTheConsoleItIsGiven)
{
    // Must be set before the first case, whose expected output ends in this version.
    QCoreApplication::setApplicationVersion("1.2.3");
    const struct
    {
        QStringList arguments;
        int exitCode; // -1: the options of a run
        std::string out;
        std::string err;
    } cases[] = {
        { { "--version" }, 0, "zorva-migrate 1.2.3\n", "" },
        { { "--dry" }, kUsageError, "", "zorva-migrate: Unknown option 'dry'; see 'zorva-migrate --help'\n" },
        { { "--user", " " }, kUsageError, "", "zorva-migrate: --user needs a name; see 'zorva-migrate --help'\n" },
        { { "--user", "bob", "--quiet" }, -1, "", "" },
        { { "--verify", "run.json", "--report", "v.json", "--quiet" }, -1, "", "" },
        { { "--verify", "" }, kUsageError, "",
          "zorva-migrate: --verify needs a report file; see 'zorva-migrate --help'\n" },
        { { "--verify", "run.json", "--from", "6_5_0_0" }, kUsageError, "",
          "zorva-migrate: --verify goes with --report and --quiet alone; see 'zorva-migrate --help'\n" },
        { { "--verify", "a.json", "--verify", "b.json" }, kUsageError, "",
          "zorva-migrate: --verify is given more than once, with different values: 'a.json', 'b.json'; see "
          "'zorva-migrate --help'\n" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        ConsoleStreams streams;
        Console console(streams.out(), streams.err(), streams.in());
        // The program's name goes first, as in the arguments of main.
        const std::variant<RunOptions, int> result =
            parseCommandLine(QStringList{ "zorva-migrate" } + c.arguments, console);
        // In the else branch, a result that holds options becomes -1, which differs from the codes
        // expected there, so the case fails instead of reading the wrong alternative.
        if (c.exitCode < 0)
            EXPECT_TRUE(std::holds_alternative<RunOptions>(result));
        else
            EXPECT_EQ(std::get_if<int>(&result) ? *std::get_if<int>(&result) : -1, c.exitCode);
        EXPECT_EQ(streams.outText(), c.out);
        EXPECT_EQ(streams.errText(), c.err);
    }
}

} // namespace
