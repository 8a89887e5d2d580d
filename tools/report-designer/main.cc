// oak-report-designer: lays out the printed report of one sheet.
//   oak-report-designer SHEET [DIRECTORY]
//       opens DIRECTORY's (default: the current directory's) layout file of
//       SHEET, "layout/layout-SHEET.xml", or a new layout with the sheet's
//       fields, and runs until the window is closed
//   oak-report-designer --screenshot FILE SHEET [DIRECTORY]
//       saves a picture of the window (with its preview) as FILE and ends
//   oak-report-designer --help
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/NSAutoreleasePool.h"
#include "tools/report-designer/DesignerWindow.h"
#include "workspace/OxLocalization.h"

namespace {

const char* kUsage = "usage: oak-report-designer [--screenshot FILE] SHEET [DIRECTORY]\n"
                     "\n"
                     "Lays out the printed report of the sheet SHEET of the working directory\n"
                     "DIRECTORY (default: the current directory): opens layout/layout-SHEET.xml,\n"
                     "or a new layout with one label and one value box per field of the sheet\n"
                     "(read from conf/). Saving writes the layout the sheet's \"Open as PDF\"\n"
                     "action prints. SHEET is the sheet's name (\"contact\") or its title as its\n"
                     "tab shows it (\"Contacts\"); an unknown one is answered with the sheets the\n"
                     "configuration declares.\n"
                     "\n"
                     "  --screenshot FILE  save a picture of the window as FILE (PNG) and end\n"
                     "  --help             show this text\n";

}  // namespace

int main(int argc, char** argv) {
  std::string screenshot;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--screenshot") == 0) {
      if (i + 1 >= argc) {
        std::fputs(kUsage, stderr);
        return 2;
      }
      screenshot = argv[++i];
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      std::fprintf(stderr, "oak-report-designer: unknown option %s\n\n%s", argv[i], kUsage);
      return 2;
    } else {
      words.push_back(argv[i]);
    }
  }
  if (words.empty() || words.size() > 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("oak-report-designer");
  const QString directory = words.size() > 1 ? QString::fromLocal8Bit(words[1].c_str()) : QString(".");
  if (!QDir::setCurrent(directory)) {
    std::fprintf(stderr, "oak-report-designer: cannot enter the working directory %s\n", words[1].c_str());
    return 1;
  }
  oak::AutoreleasePool pool;
  // The texts in the language the application would show.
  oak::OxActivateLanguage();
  oak::designer::DesignerWindow window(QString::fromUtf8(words[0].c_str()));
  window.openSheetLayout();
  window.show();
  if (screenshot.empty()) return app.exec();

  QApplication::processEvents();
  window.showPageTop();
  window.refreshPreview();
  QApplication::processEvents();
  const bool saved = window.grab().save(QString::fromLocal8Bit(screenshot.c_str()), "PNG");
  if (!saved) std::fprintf(stderr, "oak-report-designer: cannot save %s\n", screenshot.c_str());
  return saved ? 0 : 1;
}
