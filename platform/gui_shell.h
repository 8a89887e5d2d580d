// The desktop shell: the notification-area icon, opening documents and
// starting programs the way the desktop does, and the system beep.
//
// Threading: any thread (see gui_types.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui_types.h"

namespace oak::platform {

constexpr uint32_t kTrayMessage = 1;  // report mouse events with callbackMessage
constexpr uint32_t kTrayIcon = 2;     // show `icon`
constexpr uint32_t kTrayTip = 4;      // show `tip`

struct TrayIconData {
  Handle owner = kNoHandle;  // receives the Tray messages
  uint32_t id = 0;
  uint32_t flags = 0;
  uint32_t callbackMessage = 0;  // the Tray message's id
  Handle icon = kNoHandle;
  std::u16string tip;
};

// Adds an icon to the system tray where the desktop has one; elsewhere the
// icon exists without being visible. False if (owner, id) is already there.
bool trayAdd(const TrayIconData& data);
bool trayDelete(Handle owner, uint32_t id);
bool trayExists(Handle owner, uint32_t id);
bool trayAvailable();
// A desktop notification from the tray icon (owner, id): shown as the
// icon's balloon message where the desktop has a tray, and recorded in
// every case (offscreen too). False when there is no such icon.
bool trayShowMessage(Handle owner, uint32_t id, std::u16string_view title, std::u16string_view text);
struct TrayMessageRecord {
  Handle owner = kNoHandle;
  uint32_t id = 0;
  std::u16string title;
  std::u16string text;
};
// Every notification shown so far, oldest first.
std::vector<TrayMessageRecord> trayMessageHistory();

// Opens `file` the way the desktop's "open" does: an executable program is
// started with `parameters` split at blanks into its arguments (no shell, no
// quoting) in `directory`; any other existing file is opened with the
// desktop's default application. Answers a number greater than 32 on
// success, kShellFileNotFound when there is no such file, kShellNoAssociation
// when nothing could open it.
constexpr int kShellFileNotFound = 2;
constexpr int kShellNoAssociation = 31;
int shellOpen(const std::string& file, const std::string& parameters, const std::string& directory);
// Test hook: documents are handed to `hook` instead of the desktop (null
// restores the desktop).
void setDocumentOpener(std::function<bool(const std::string& path)> hook);

// The simple system beep.
void beep();
int beepCount();

}  // namespace oak::platform
