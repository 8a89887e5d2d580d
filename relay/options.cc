/*
 * Turns the program's arguments into a CommandLine by looking up flags in a table. An entry pairs
 * a flag with a small setter, and most setters hand the text to the parsers above the table, which
 * write their target only on success. A setter that returns false becomes the complaint built from
 * the entry's text, so a new flag with a value needs just one more entry. A flag given twice keeps
 * its last value, and after an error the result may still hold the settings read before it.
 */
#include "relay/options.h"

#include <cstdint>
#include <cstdlib>

namespace oak::relay {
namespace {

bool parseNumber(const std::string& text, double min, double max, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The number must reach the end of the text: 80x stops at the x and is refused. The range test
  // is a negation because strtod also reads "nan", which fails both comparisons and is thereby
  // refused.
  if (*end != 0 || !(v >= min && v <= max)) return false;
  *out = v;
  return true;
}

// The upper bound also keeps the cast defined, since a double beyond the range of size_t has no
// defined conversion; the table passes at most 1e7.
bool parseCount(const std::string& text, double min, double max, size_t* out) {
  double v = 0;
  if (!parseNumber(text, min, max, &v)) return false;
  *out = static_cast<size_t>(v);
  return true;
}

// A size in bytes, with an optional suffix K, M or G (powers of 1024).
bool parseBytes(const std::string& text, uint64_t* out) {
  // strtoull accepts a minus sign and wraps the value, so -1 would turn into the largest number.
  if (text.empty() || text[0] == '-') return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  const unsigned long long v = std::strtoull(begin, &end, 10);
  if (end == begin) return false;
  uint64_t scale = 1;
  if (*end == 'K' || *end == 'k')
    scale = 1ull << 10, ++end;
  else if (*end == 'M' || *end == 'm')
    scale = 1ull << 20, ++end;
  else if (*end == 'G' || *end == 'g')
    scale = 1ull << 30, ++end;
  // Anything after the suffix is refused. 64K gives 64 * 1024 = 65536, while 64KB stops at the B.
  if (*end != 0) return false;
  *out = v * scale;
  return true;
}

bool nonEmpty(const std::string& text, std::string* out) {
  if (text.empty()) return false;
  *out = text;
  return true;
}

// One flag: its name, what its value must be (the complaint reads "<name>
// needs <needs>"), and how the value is read into the command line (false:
// it cannot be used).
struct Flag {
  const char* name;
  const char* needs;
  bool (*set)(const std::string& value, CommandLine* out);
};

const Flag kFlags[] = {
    {"--port", "a port number (0-65535)",
     [](const std::string& v, CommandLine* c) { return parseNumber(v, 0, 65535, &c->port); }},
    {"--listen", "an IPv4 address",
     [](const std::string& v, CommandLine* c) {
       c->options.listenAddress = v;
       return true;
     }},
    {"--store", "a directory or a postgresql:// address",
     [](const std::string& v, CommandLine* c) { return nonEmpty(v, &c->store); }},
    {"--max-connections", "a number",
     [](const std::string& v, CommandLine* c) { return parseCount(v, 1, 1e7, &c->options.maxConnections); }},
    {"--max-per-address", "a number",
     [](const std::string& v, CommandLine* c) { return parseCount(v, 0, 1e7, &c->options.maxConnectionsPerAddress); }},
    {"--fetch-window", "a number",
     [](const std::string& v, CommandLine* c) { return parseCount(v, 1, 1e6, &c->options.fetchWindow); }},
    {"--quota-user", "a number of bytes",
     [](const std::string& v, CommandLine* c) { return parseBytes(v, &c->options.quotas.quotaUserBytes); }},
    {"--quota-total", "a number of bytes",
     [](const std::string& v, CommandLine* c) { return parseBytes(v, &c->options.quotas.quotaTotalBytes); }},
    {"--timeout", "a number of seconds",
     [](const std::string& v, CommandLine* c) { return parseNumber(v, 0.01, 86400, &c->options.conversationSeconds); }},
    {"--idle-timeout", "a number of seconds",
     [](const std::string& v, CommandLine* c) { return parseNumber(v, 0.01, 86400, &c->options.idleSeconds); }},
    {"--log-level", "error, warning, info or debug",
     [](const std::string& v, CommandLine* c) { return c->logLevelGiven = LXParseLogLevel(v, &c->logLevel); }},
    {"--tls-cert", "a file", [](const std::string& v, CommandLine* c) { return nonEmpty(v, &c->tlsCert); }},
    {"--tls-key", "a file", [](const std::string& v, CommandLine* c) { return nonEmpty(v, &c->tlsKey); }},
    {"--client-ca", "a file", [](const std::string& v, CommandLine* c) { return nonEmpty(v, &c->clientCa); }},
    {"--revoked", "a file", [](const std::string& v, CommandLine* c) { return nonEmpty(v, &c->revoked); }},
};

}  // namespace

CommandLineOutcome parseCommandLine(const std::vector<std::string>& arguments, CommandLine* out, std::string* message) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (arg == "--help" || arg == "-h") return CommandLineOutcome::kHelp;
    if (arg == "--version") return CommandLineOutcome::kVersion;
    const Flag* flag = nullptr;
    for (const Flag& f : kFlags)
      if (arg == f.name) flag = &f;
    if (!flag) {
      *message = "unknown option " + arg;
      return CommandLineOutcome::kError;
    }
    // The bounds test comes first, so ++i never steps past the end. The next argument is the value
    // whatever it looks like: --store --help names a directory called --help. arg still refers to
    // the flag after the increment, and the complaint relies on that.
    if (i + 1 >= arguments.size() || !flag->set(arguments[++i], out)) {
      *message = arg + " needs " + flag->needs;
      return CommandLineOutcome::kError;
    }
  }
  return CommandLineOutcome::kServe;
}

}  // namespace oak::relay
