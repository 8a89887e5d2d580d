// NSSavePanel and NSOpenPanel: the modal dialogs that ask the user for a
// file to write or to read, over the platform layer's file dialog.
// runModalForDirectory_file shows the dialog starting in `directory` with
// `file` suggested, over the application's main window, and answers 1 when
// a file was chosen (then `filename` holds its path) or 0 when the dialog
// was cancelled.
//
// Ownership: the class operations answer panels registered in the current
// pool; `filename` is borrowed. Threading: main thread (the dialog runs on
// it; other threads wait for the answer).
#pragma once

#include "foundation/NSString.h"

namespace oak {

class NSSavePanel : public NSObject {
  OAK_CLASS(NSSavePanel, NSObject)
 public:
  static NSSavePanel* savePanel();
  void setTitle(NSString* title) { title_ = title; }
  NSString* title() const { return title_; }
  // A name filter such as "Join files (*.oakjoin)".
  void setFilter(NSString* filter) { filter_ = filter; }
  int runModalForDirectory_file(NSString* directory, NSString* file);
  NSString* filename() const { return filename_; }

 protected:
  virtual bool opens() const { return false; }

 private:
  Ref<NSString> title_;
  Ref<NSString> filter_;
  Ref<NSString> filename_;
};

class NSOpenPanel : public NSSavePanel {
  OAK_CLASS(NSOpenPanel, NSSavePanel)
 public:
  static NSOpenPanel* openPanel();

 protected:
  bool opens() const override { return true; }
};

}  // namespace oak
