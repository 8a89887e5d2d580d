// The relay's command line: each flag sets its own setting, values out of
// range or of the wrong form are refused with the flag's complaint, and
// --help and --version stop the reading.
#include "relay/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace oak::relay {
namespace {

// Runs parseCommandLine on tables of argument lists and checks its returned outcome, the
// CommandLine it fills and its complaint. The rows here must end in kServe with a predicate
// holding on the parsed line; the next test wants kError with an exact message, and the last
// compares the outcome alone. Every row starts from a fresh CommandLine, so what a predicate sees
// comes from the defaults and that row's arguments.
TEST(RelayCommandLineTest, EachFlagSetsItsSetting) {
  struct Case {
    // The words after the program's name, which is not part of the list: the first row is empty
    // and still yields the defaults.
    std::vector<std::string> arguments;
    // A predicate instead of an expected value, since the settings differ in type: a port number,
    // text, seconds as a double, a log level. Sizes are checked in bytes: 2k must give 2 * 1024 =
    // 2048, and 3M gives 3 << 20 = 3145728.
    std::function<bool(const CommandLine&)> holds;
  } cases[] = {
      {{},
       [](const CommandLine& c) { return c.port == LXRelay::defaultPort() && c.store.empty() && !c.logLevelGiven; }},
      {{"--port", "0"}, [](const CommandLine& c) { return c.port == 0; }},
      {{"--port", "65535"}, [](const CommandLine& c) { return c.port == 65535; }},
      {{"--listen", "127.0.0.1"}, [](const CommandLine& c) { return c.options.listenAddress == "127.0.0.1"; }},
      {{"--store", "/srv/relay"}, [](const CommandLine& c) { return c.store == "/srv/relay"; }},
      {{"--store", "postgresql://oak@db:5432/oak"},
       [](const CommandLine& c) { return c.store == "postgresql://oak@db:5432/oak"; }},
      {{"--max-connections", "5"}, [](const CommandLine& c) { return c.options.maxConnections == 5; }},
      {{"--max-per-address", "0"}, [](const CommandLine& c) { return c.options.maxConnectionsPerAddress == 0; }},
      {{"--fetch-window", "1"}, [](const CommandLine& c) { return c.options.fetchWindow == 1; }},
      {{"--quota-user", "100"}, [](const CommandLine& c) { return c.options.quotas.quotaUserBytes == 100; }},
      {{"--quota-user", "2k"}, [](const CommandLine& c) { return c.options.quotas.quotaUserBytes == 2048; }},
      {{"--quota-total", "3M"}, [](const CommandLine& c) { return c.options.quotas.quotaTotalBytes == 3u << 20; }},
      {{"--quota-total", "1G"}, [](const CommandLine& c) { return c.options.quotas.quotaTotalBytes == 1u << 30; }},
      {{"--timeout", "2.5"}, [](const CommandLine& c) { return c.options.conversationSeconds == 2.5; }},
      {{"--idle-timeout", "0.01"}, [](const CommandLine& c) { return c.options.idleSeconds == 0.01; }},
      {{"--log-level", "debug"},
       [](const CommandLine& c) { return c.logLevelGiven && c.logLevel == LXLogLevel::Debug; }},
      {{"--tls-cert", "r.pem", "--tls-key", "r.key", "--client-ca", "ca.pem", "--revoked", "crl.pem"},
       [](const CommandLine& c) {
         return c.tlsCert == "r.pem" && c.tlsKey == "r.key" && c.clientCa == "ca.pem" && c.revoked == "crl.pem";
       }},
      // A flag given twice: the last one counts.
      {{"--port", "1", "--port", "2"}, [](const CommandLine& c) { return c.port == 2; }},
  };
  for (const Case& c : cases) {
    std::string all;
    for (const std::string& a : c.arguments) all += a + " ";
    // A failed predicate prints only that c.holds(line) was false; the trace adds the arguments
    // that led there.
    SCOPED_TRACE(all);
    CommandLine line;
    std::string message;
    EXPECT_EQ(parseCommandLine(c.arguments, &line, &message), CommandLineOutcome::kServe) << message;
    EXPECT_TRUE(c.holds(line));
  }
}

// The rows probe the edges of what the first test accepts: port 65535 passes and 65536 does not,
// and 0 is fine for --max-per-address but refused for --max-connections and --fetch-window. A
// missing value and an empty one draw the same complaint, as the --port rows show, and a size
// needs digits before its letter, so K alone is refused.
TEST(RelayCommandLineTest, RefusesWhatItCannotUseWithTheFlagsComplaint) {
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{"--port"}, "--port needs a port number (0-65535)"},
      {{"--port", "65536"}, "--port needs a port number (0-65535)"},
      {{"--port", "-1"}, "--port needs a port number (0-65535)"},
      {{"--port", "80x"}, "--port needs a port number (0-65535)"},
      {{"--port", ""}, "--port needs a port number (0-65535)"},
      {{"--listen"}, "--listen needs an IPv4 address"},
      {{"--store", ""}, "--store needs a directory or a postgresql:// address"},
      {{"--max-connections", "0"}, "--max-connections needs a number"},
      {{"--max-per-address", "many"}, "--max-per-address needs a number"},
      {{"--fetch-window", "0"}, "--fetch-window needs a number"},
      {{"--quota-user", "-5"}, "--quota-user needs a number of bytes"},
      {{"--quota-user", "5T"}, "--quota-user needs a number of bytes"},
      {{"--quota-total", "K"}, "--quota-total needs a number of bytes"},
      {{"--timeout", "0"}, "--timeout needs a number of seconds"},
      {{"--idle-timeout", "86401"}, "--idle-timeout needs a number of seconds"},
      {{"--log-level", "loud"}, "--log-level needs error, warning, info or debug"},
      {{"--tls-key", ""}, "--tls-key needs a file"},
      {{"--revoked"}, "--revoked needs a file"},
      {{"--verbose"}, "unknown option --verbose"},
      {{"8888"}, "unknown option 8888"},
      // Reading stops at the first fault.
      {{"--port", "x", "--bogus"}, "--port needs a port number (0-65535)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    CommandLine line;
    std::string message;
    EXPECT_EQ(parseCommandLine(c.arguments, &line, &message), CommandLineOutcome::kError);
    EXPECT_EQ(message, c.message);
  }
}

// Words after the deciding flag are not looked at: --bogus after -h does no harm, and the last
// --port in the third row lacks its number without being refused. In the fourth row --bogus comes
// first, so the error wins over --help.
TEST(RelayCommandLineTest, HelpAndVersionStopTheReading) {
  struct Case {
    std::vector<std::string> arguments;
    CommandLineOutcome outcome;
  } cases[] = {
      {{"--help"}, CommandLineOutcome::kHelp},
      {{"-h", "--bogus"}, CommandLineOutcome::kHelp},
      {{"--port", "1", "--version", "--port"}, CommandLineOutcome::kVersion},
      {{"--bogus", "--help"}, CommandLineOutcome::kError},
  };
  for (const Case& c : cases) {
    CommandLine line;
    std::string message;
    EXPECT_EQ(parseCommandLine(c.arguments, &line, &message), c.outcome) << c.arguments[0];
  }
}

}  // namespace
}  // namespace oak::relay
