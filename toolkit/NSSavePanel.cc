/*
 * Runs the platform's file dialog for both panel classes: one shared method asks the virtual
 * opens() which kind to show and keeps the chosen path in filename_ until the next run.
 */
#include "toolkit/NSSavePanel.h"

#include <string>

#include "platform/gui_dialogs.h"
#include "toolkit/NSApplication.h"
#include "toolkit/text.h"

namespace oak {

OAK_DEFINE_CLASS(NSSavePanel, NSObject);
OAK_DEFINE_CLASS(NSOpenPanel, NSSavePanel);

NSSavePanel* NSSavePanel::savePanel() { return autoreleased(NSSavePanel::alloc()); }

NSOpenPanel* NSOpenPanel::openPanel() { return autoreleased(NSOpenPanel::alloc()); }

int NSSavePanel::runModalForDirectory_file(NSString* directory, NSString* file) {
  std::string start = directory ? std::string(directory->view()) : std::string();
  // "/data" with "a.txt" starts at "/data/a.txt"; without a directory the file name stands alone.
  if (file && file->byteLength() > 0)
    start = start.empty() ? std::string(file->view()) : start + "/" + std::string(file->view());
  const std::string chosen =
      platform::fileDialog(opens() ? platform::FileDialogKind::Open : platform::FileDialogKind::Save,
                           toolkit::utf16(title_), start, toolkit::utf16(filter_), NSApplication::dialogOwner());
  // An empty path means no choice; clearing filename_ keeps an earlier run's path from being taken
  // for this one's.
  if (chosen.empty()) {
    filename_ = nullptr;
    return 0;
  }
  filename_ = NSString::stringWithUTF8String(chosen.c_str());
  return 1;
}

}  // namespace oak
