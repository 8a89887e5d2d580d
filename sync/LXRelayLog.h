// The relay's operator log: one line per event on standard output, each with
// a UTC time stamp and a level:
//
//   2026-12-21T01:38:54.123Z info  delta enqueued for #3fa2c1d0, total users: 2
//
// At the default level (info) no line carries the scrambling key (the pool
// name) or a user's full unique identifier: users appear as a short digest
// ("#" and eight hexadecimal digits, LXRelayDigest), keyed with a secret
// drawn when the process starts, so the digest cannot be turned back into
// the identifier. The debug level adds the full texts.
//
// Threading: safe from any thread; each line is written whole. Set the level
// before threads start logging.
#pragma once

#include <string>
#include <string_view>

namespace oak {

enum class LXLogLevel { Error = 0, Warning = 1, Info = 2, Debug = 3 };

void LXRelaySetLogLevel(LXLogLevel level);
LXLogLevel LXRelayLogLevel();
inline bool LXRelayLogs(LXLogLevel level) { return level <= LXRelayLogLevel(); }
// "error", "warning", "info" or "debug"; false for anything else.
bool LXParseLogLevel(std::string_view text, LXLogLevel* level);

void LXRelayLog(LXLogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// "#" and eight hexadecimal digits standing for `text` in the log.
std::string LXRelayDigest(std::string_view text);

}  // namespace oak
