/*
 * Looks up one setting by reading the whole file into memory and scanning it line by line. The
 * scan works on views into that text and copies only the final value into a string, so the text
 * must outlive the loop.
 */
#include "workspace/OxSettings.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "foundation/NSLog.h"

namespace oak {

namespace {

constexpr long kMaxSettingsBytes = 64 * 1024;

// Counting '\r' as blank lets trimming remove the end of a CRLF line.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The whole file, or false when it is missing or too large to be one.
bool readSettingsFile(const char* path, std::string* out) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    out->append(buffer, n);
    // Checked after each block, so an oversized file stops the reading early; exactly 65536 bytes
    // still pass.
    if (out->size() > static_cast<size_t>(kMaxSettingsBytes)) {
      std::fclose(f);
      NSLog("'%s' is larger than %ld bytes and is ignored", path, kMaxSettingsBytes);
      return false;
    }
  }
  std::fclose(f);
  return true;
}

}  // namespace

NSString* OxSettingValue(const char* name, const char* path) {
  if (!name || !path) return nullptr;
  std::string text;
  if (!readSettingsFile(path, &text)) return nullptr;
  const std::string_view wanted = name;
  std::string_view found;
  bool any = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = trimmed(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    // For "language = de" the name ends at 8, the rest trims to "= de", and dropping the "="
    // leaves "de". A name without a value gives an empty string, not null.
    size_t split = 0;
    while (split < line.size() && !isBlank(line[split]) && line[split] != '=') ++split;
    if (line.substr(0, split) != wanted) continue;
    std::string_view value = trimmed(line.substr(split));
    if (!value.empty() && value.front() == '=') value = trimmed(value.substr(1));
    found = value;
    any = true;
  }
  if (!any) return nullptr;
  return autoreleased(NSString::alloc()->initWithBytes_length(found.data(), found.size()));
}

}  // namespace oak
