/*
 * Writes the relay's log lines and makes the digests that stand for identifiers in them. A message
 * is first checked against one process-wide level, then formatted, stamped with UTC time and
 * handed to NSLog in a single call. The digests are keyed with bytes set up on the first call and
 * kept until the process ends.
 */
#include "sync/LXRelayLog.h"

#include <sodium.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/time.h>

#include "foundation/NSLog.h"

namespace oak {

namespace {

std::atomic<int> logLevel{static_cast<int>(LXLogLevel::Info)};

// Names are padded to five characters so that the messages line up; the return after the switch
// serves a value outside the enumeration.
const char* levelName(LXLogLevel level) {
  switch (level) {
    case LXLogLevel::Error: return "error";
    case LXLogLevel::Warning: return "warn ";
    case LXLogLevel::Info: return "info ";
    case LXLogLevel::Debug: return "debug";
  }
  return "?    ";
}

// The key of the log digests, drawn once per process.
const unsigned char* digestKey() {
  static unsigned char key[crypto_generichash_KEYBYTES];
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) return;  // the key stays zero: digests still hide nothing less than a hash
    randombytes_buf(key, sizeof key);
  });
  return key;
}

}  // namespace

void LXRelaySetLogLevel(LXLogLevel level) { logLevel.store(static_cast<int>(level)); }

LXLogLevel LXRelayLogLevel() { return static_cast<LXLogLevel>(logLevel.load()); }

// Matches the whole text, case included: "warn" is refused though "warning" is accepted. On false,
// *level keeps its old value.
bool LXParseLogLevel(std::string_view text, LXLogLevel* level) {
  static constexpr std::pair<std::string_view, LXLogLevel> names[] = {{"error", LXLogLevel::Error},
                                                                      {"warning", LXLogLevel::Warning},
                                                                      {"info", LXLogLevel::Info},
                                                                      {"debug", LXLogLevel::Debug}};
  for (auto [name, value] : names) {
    if (text == name) {
      *level = value;
      return true;
    }
  }
  return false;
}

void LXRelayLog(LXLogLevel level, const char* format, ...) {
  if (!LXRelayLogs(level)) return;
  va_list args;
  va_start(args, format);
  // Measuring uses up an argument list, so the first vsnprintf gets a copy and args stays intact
  // for the second.
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<size_t>(n));
    // The size passed must count the closing zero byte, or the last character would be cut off.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
  }
  va_end(args);
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::tm utc{};
  const time_t seconds = tv.tv_sec;
  ::gmtime_r(&seconds, &utc);
  // Room for any values the fields could hold, so that no build warns of
  // truncation; a real time stamp takes 24 characters.
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(tv.tv_usec / 1000));
  NSLog("%s %s %s", stamp, levelName(level), text.c_str());
}

// Only the first four hash bytes are shown, high half first: 0x3f gives "3", then "f". Equal texts
// give equal digests within one process.
std::string LXRelayDigest(std::string_view text) {
  unsigned char out[crypto_generichash_BYTES_MIN];
  const unsigned char* key = digestKey();
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(text.data()), text.size(), key,
                     crypto_generichash_KEYBYTES);
  static const char hex[] = "0123456789abcdef";
  std::string d = "#";
  for (int i = 0; i < 4; ++i) {
    d.push_back(hex[out[i] >> 4]);
    d.push_back(hex[out[i] & 15]);
  }
  return d;
}

}  // namespace oak
