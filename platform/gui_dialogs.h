// Dialogs: modal message boxes and file dialogs, their test hooks, and the
// titles the native toolkit gives the standard buttons.
//
// Threading: any thread (see gui_types.h); standardButtonTitle on the main
// thread after initializeGui.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui_types.h"

namespace oak::platform {

// SaveDiscardCancel: the question about unsaved changes; Save answers
// kAnswerOk, Discard kAnswerDiscard, Cancel kAnswerCancel.
enum class MessageBoxButtons : uint8_t { Ok, OkCancel, SaveDiscardCancel };
constexpr int kAnswerNone = 0;
constexpr int kAnswerOk = 1;
constexpr int kAnswerCancel = 2;
constexpr int kAnswerDiscard = 3;

// A modal message box over `owner` (a top-level window, which it is centred
// on and stays above; kNoHandle for none); the answer is kAnswerOk,
// kAnswerCancel, kAnswerDiscard or kAnswerNone.
// When an answer was queued with answerNextMessageBox, the box is not shown
// and that answer is given. When the windowing platform cannot show a
// dialog to anyone (offscreen), the box answers as if closed with Escape:
// kAnswerOk for a single OK button, kAnswerCancel otherwise.
int messageBox(Handle owner, std::u16string_view text, std::u16string_view caption, MessageBoxButtons buttons);

struct MessageBoxRecord {
  std::u16string text;
  std::u16string caption;
  MessageBoxButtons buttons = MessageBoxButtons::Ok;
  int answer = kAnswerNone;
  Handle owner = kNoHandle;
};
// Test hook: the next message box answers `answer` without being shown.
// Answers queue up in order.
void answerNextMessageBox(int answer);
// Test hook: `call` runs on the main thread while the next message box is
// open (before its answer is given), as events the user's loop takes
// meanwhile would. Calls queue up in order, one per box.
void whileNextMessageBoxIsOpen(std::function<void()> call);
// Every message box asked for so far, oldest first.
std::vector<MessageBoxRecord> messageBoxHistory();
void clearMessageBoxHistory();

// ---- file dialogs ---------------------------------------------------------

enum class FileDialogKind : uint8_t { Save, Open };

struct FileDialogRecord {
  FileDialogKind kind = FileDialogKind::Save;
  std::u16string title;
  std::string suggested;  // the path the dialog started at
  std::string answer;     // empty when cancelled
  Handle owner = kNoHandle;
};

// A modal dialog that asks for a file to save to or to open, starting at
// `suggested` (a directory, or a path with a file name); the chosen path,
// or empty when cancelled. `filter` is a name filter such as
// "Join files (*.oakjoin)", or empty; over `owner` as a message box is.
// When an answer was queued with answerNextFileDialog the dialog is not
// shown and that answer is given; when no one can see a dialog (offscreen)
// it answers as cancelled.
std::string fileDialog(FileDialogKind kind, std::u16string_view title, const std::string& suggested,
                       std::u16string_view filter, Handle owner = kNoHandle);
// Test hook: the next file dialog answers `path` (empty: cancelled).
void answerNextFileDialog(const std::string& path);
// Every file dialog asked for so far, oldest first.
std::vector<FileDialogRecord> fileDialogHistory();

// ---- progress windows -----------------------------------------------------

// A window that shows how far work done on the main thread has come: a
// text, a bar from 0 to `total` and, when `cancellable`, a Cancel button. It
// stays hidden until the work has run `showAfterMs` milliseconds, so that
// short work shows nothing; over `owner` (centred on it) when one is given.
// Main thread only.
Handle createProgressWindow(std::u16string_view title, std::u16string_view text, uint64_t total, bool cancellable,
                            int showAfterMs, Handle owner = kNoHandle);
// Moves the bar to `done` and lets the window answer the user: input is
// processed, while calls that other threads hand to the main thread wait
// until the window is gone (the work does not see its data change under
// it). False once Cancel was pressed.
bool setProgress(Handle progress, uint64_t done);
void setProgressText(Handle progress, std::u16string_view text);
// The text the window shows now (empty for no progress window).
std::u16string progressText(Handle progress);
// Whether Cancel was pressed.
bool isProgressCancelled(Handle progress);
// The Cancel button (for tests that press it), or kNoHandle.
Handle progressCancelButton(Handle progress);
void destroyProgressWindow(Handle progress);

// The titles the native toolkit gives the OK and Cancel buttons of a message
// box in the language in effect (main thread after initializeGui).
std::u16string standardButtonTitle(int answer);

}  // namespace oak::platform
