// The program in one language: every window and dialog is opened with the
// German, the Czech and the English table in effect, every text it shows
// (titles, labels, buttons, menus, table headers and cells, tool tips, the
// status line) is collected, and each must be a text of the chosen table
// (a format's placeholders filled with anything), or data: the
// configuration's own words, record values, people's names, dates and
// numbers. The change lists are also read cell by cell: sheets by label,
// records by their display fields, fields by label, people by name, times
// in the locale's date form and reasons as the table's sentences.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <filesystem>
#include <fstream>
#include <memory>
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NSDate.h"
#include "oak/build_settings.h"
#include "report/OxLayout.h"
#include "sheets/OxActionCSVExport.h"
#include "sheets/OxActionRegistry.h"
#include "sheets/OxActionUserKeyGenerator.h"
#include "sheets/OxChangeListWindow.h"
#include "sheets/OxHistoryWindow.h"
#include "sheets/OxImportDialog.h"
#include "sync/LXDelta.h"
#include "sync/LXTransceiver.h"
#include "sync/LXUser.h"
#include "toolkit/NSButton.h"
#include "toolkit/NSMenu.h"
#include "toolkit/NSStatusBar.h"
#include "toolkit/NSTableView.h"
#include "toolkit/NSTextField.h"
#include "toolkit/text.h"
#include "tools/report-designer/DesignerWindow.h"
#include "tools/report-designer/ElementItem.h"
#include "workspace/OxChangeLists.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxMatrix.h"
#include "workspace/app_fixture.h"

namespace oak::testing {
namespace {

const char* kContacts =
    " ((name contact labelled (Contacts)) (field (lastName labelled Last name) as string)\n"
    "  (field (firstName labelled First name) as string)\n"
    "  (field (kind labelled Kind) as enum (customer supplier)) (field (met labelled Met) as datepicker)\n"
    "  (tooltip lastName Family name) (action (Export) OxActionCSVExport perform::)\n"
    "  (restrict update (Editors)))\n"
    " ((name order labelled (Orders)) (field (item labelled Item) as string)\n"
    "  (field (buyer labelled Buyer) as reference contact (lastName firstName)))\n";

std::string utf8(NSObject* o) { return o ? std::string(o->description()->view()) : std::string(); }
NSString* str(const char* s) { return NSString::stringWithUTF8String(s); }

// A format: its literal pieces around the placeholders.
using Format = std::vector<std::string>;

// Whether `text` is the format with each placeholder filled with some text
// (the first place each later piece occurs); the fillers go to `fillers`.
bool matches(const std::string& text, const Format& pieces, std::vector<std::string>* fillers) {
  fillers->clear();
  if (text.compare(0, pieces.front().size(), pieces.front()) != 0) return false;
  size_t at = pieces.front().size();
  for (size_t i = 1; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    size_t found = std::string::npos;
    if (!last) {
      found = text.find(pieces[i], at + 1);
    } else if (text.size() >= at + 1 + pieces[i].size()) {
      found = text.size() - pieces[i].size();
      if (text.compare(found, pieces[i].size(), pieces[i]) != 0) found = std::string::npos;
    }
    if (found == std::string::npos || found <= at) return false;
    fillers->push_back(text.substr(at, found - at));
    at = found + pieces[i].size();
  }
  return at == text.size();
}

// The texts of one table, and its formats.
struct Table {
  std::set<std::string> texts;
  std::vector<Format> formats;
};

Table tableOf(NSDictionary* strings) {
  Table t;
  strings->forEach([&](NSObject*, NSObject* value) {
    const std::string text = utf8(value);
    t.texts.insert(text);
    // A command's words without its access key, as a tool button's tip
    // shows them.
    if (text.find('&') != std::string::npos) {
      std::string plain = text;
      std::erase(plain, '&');
      t.texts.insert(plain);
    }
    Format pieces(1);
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 1 < text.size() && std::string("sud").find(text[i + 1]) != std::string::npos) {
        pieces.emplace_back();
        ++i;
      } else {
        pieces.back() += text[i];
      }
    }
    if (pieces.size() > 1) t.formats.push_back(pieces);
  });
  return t;
}

// "Ann Lee/Ops/Acme" or "Ann Lee/Ops/Acme-42": a person's identity text.
bool isIdentity(const std::string& t) {
  return std::count(t.begin(), t.end(), '/') == 2 && t.front() != '/' && t.find("//") == std::string::npos;
}

class LanguageTest : public AppTest {
 protected:
  void TearDown() override {
    for (NSObject* o : *OxChangeListWindows()) cast<OxChangeListWindow>(o)->window()->close();
    OxSetActiveStringTable(OxLocalization::localization()->germanStrings());
    AppTest::TearDown();
  }

  // The configuration's words, the records' values and the people: data
  // shown as it was written.
  std::set<std::string> dataTexts() {
    std::set<std::string> data = extraData;
    for (NSObject* o : *workspace->listOfSheets()) {
      auto* s = cast<OxSheet>(o);
      data.insert(utf8(s->name()));
      data.insert(utf8(s->title()));
      for (const OxFieldDefinition& f : s->definition().fieldDefinitions) {
        data.insert(utf8(f.name));
        data.insert(utf8(f.label));
        // The designer's field menu names a field by label and name.
        if (f.label && f.name) data.insert(utf8(f.label) + " (" + utf8(f.name) + ")");
        data.insert(utf8(f.toolTip));
        if (f.choices)
          for (NSObject* c : *f.choices) data.insert(utf8(c));
      }
      for (const OxCustomActionDefinition& a : s->definition().actionDefinitions) data.insert(utf8(a.label));
      if (!s->matrix()) continue;
      for (NSObject* r : *s->matrix()->allObjectsSorted())
        cast<NSDictionary>(r)->forEach([&](NSObject*, NSObject* v) {
          data.insert(utf8(v));
          if (auto* d = cast<NSDate>(v)) data.insert(utf8(OxDateText(d)));
        });
    }
    // The report's font families by their names.
    for (const char* family : OxLayout::kFamilies) data.insert(family);
    data.insert(utf8(OxMainWindowTitle()));
    data.insert(utf8(OxApplicationTitle()));
    data.insert(OAK_PRODUCT_NAME);
    return data;
  }

  // Whether `text` belongs to the table of `language` or is data.
  bool inLanguage(const std::string& text, const Table& table, const std::set<std::string>& data) {
    std::function<bool(const std::string&)> ok = [&](const std::string& t) {
      if (t.find_first_not_of(" \t\r\n0123456789.,:;/()-+%*") == std::string::npos) return true;
      if (table.texts.count(t) || data.count(t)) return true;
      if (t.size() > 2 && t.front() == '(' && t.back() == ')') return ok(t.substr(1, t.size() - 2));
      // A format whose placeholders hold texts that pass themselves.
      std::vector<std::string> fillers;
      for (const Format& f : table.formats)
        if (matches(t, f, &fillers) && std::all_of(fillers.begin(), fillers.end(), ok)) return true;
      // Composites: lines, "; "-joined states, "Header: value" lines, data
      // joined by blanks (a record's display fields), and a person's
      // identity text ("Ann Lee/Ops/Acme-42").
      for (const char* separator : {"\n", "; ", ": ", ", ", " - ", " "}) {
        const size_t at = t.find(separator);
        if (at != std::string::npos) return ok(t.substr(0, at)) && ok(t.substr(at + std::string(separator).size()));
      }
      return isIdentity(t);
    };
    return ok(text);
  }

  // Every text the open windows show now.
  std::vector<std::pair<std::string, std::string>> visibleTexts() {
    std::vector<std::pair<std::string, std::string>> out;  // (where, text)
    auto add = [&](const char* where, NSObject* text) {
      if (text && text->description()->length() > 0) out.emplace_back(where, utf8(text));
    };
    app->windows()->forEach([&](NSObject*, NSObject* o) {
      auto* w = cast<NSWindow>(o);
      if (w && platform::isWindowVisible(w->hWnd())) add("window title", w->title());
    });
    auto eachView = [&](const std::function<void(NSObject*, NSObject*)>& f) {
      app->mapOfControls()->forEach(f);
      // Buttons and other controls that answer no native message are only
      // in the list of controls.
      for (NSObject* o : *app->controls()) f(nullptr, o);
      app->tableViews()->forEach(f);
    };
    eachView([&](NSObject*, NSObject* o) {
      auto* view = cast<NSView>(o);
      if (!view || !view->currentHWnd() || !platform::isWindowVisible(view->currentHWnd())) return;
      add("tool tip", view->toolTip());
      if (auto* popup = cast<NSPopUpButton>(view)) {
        for (NSObject* t : *popup->itemTitles()) add("choice", t);
      } else if (auto* button = cast<NSButton>(view)) {
        add("button", button->title());
      } else if (auto* table = cast<NSTableView>(view)) {
        const int columns = static_cast<int>(table->tableColumns()->count());
        for (int c = 0; c < columns; ++c)
          add("header", cast<NSTableColumn>(table->tableColumns()->objectAtIndex(c))->headerCell()->stringValue());
        for (int r = 0; r < table->numberOfRows() && r < 20; ++r)
          for (int c = 0; c < columns; ++c) add("cell", table->cellTextAtRow_column(r, c));
      } else if (auto* control = cast<NSControl>(view)) {
        add("text", control->stringValue());
      }
    });
    std::function<void(NSMenu*)> menu = [&](NSMenu* m) {
      if (!m) return;
      for (NSObject* o : *m->itemArray()) {
        auto* item = cast<NSMenuItem>(o);
        add("menu", item->title());
        menu(item->submenu());
      }
    };
    menu(OxMainMenu());
    return out;
  }

  // Every text a window of the report designer (or a dialog it has open)
  // shows: titles, menus and commands, the tool bar's labels and choices,
  // tool tips, labels (messages, the preview's note), the status line. The
  // standard buttons of its dialogs are the toolkit's own.
  static void addDesignerTexts(QWidget* top, std::vector<std::pair<std::string, std::string>>* out) {
    auto add = [&](const char* where, const QString& text) {
      if (!text.isEmpty()) out->emplace_back(where, text.toStdString());
    };
    add("designer title", top->windowTitle());
    for (QAction* a : top->findChildren<QAction*>()) add("designer command", a->text());
    for (QWidget* w : top->findChildren<QWidget*>()) {
      if (!w->isVisible()) continue;
      add("designer tool tip", w->toolTip());
      if (w->isWindow()) add("designer dialog title", w->windowTitle());
      if (auto* label = qobject_cast<QLabel*>(w)) add("designer label", label->text());
      if (auto* bar = qobject_cast<QToolBar*>(w)) add("designer tool bar", bar->windowTitle());
      if (auto* status = qobject_cast<QStatusBar*>(w)) add("designer status", status->currentMessage());
      if (auto* spin = qobject_cast<QSpinBox*>(w)) add("designer choice", spin->specialValueText());
      if (auto* combo = qobject_cast<QComboBox*>(w))
        for (int i = 0; i < combo->count(); ++i) add("designer choice", combo->itemText(i));
    }
    if (auto* window = qobject_cast<designer::DesignerWindow*>(top))
      for (int i = 0; window->item(i); ++i) add("designer element tool tip", window->item(i)->toolTip());
  }

  // Answers the next modal dialog of the designer after taking its texts:
  // a question with `button`, any other dialog by cancelling it.
  void answerDesignerDialog(QMessageBox::StandardButton button,
                            std::vector<std::pair<std::string, std::string>>* texts) {
    auto* timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, [timer, button, texts] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal) return;
      timer->stop();
      timer->deleteLater();
      addDesignerTexts(modal, texts);
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        box->button(button)->click();
      } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
      }
    });
    timer->start(10);
  }

  // Checks every text shown now; `step` names the windows for the failures.
  // `more`: texts collected elsewhere (the designer's, its dialogs').
  void expectAllIn(const std::string& language, const std::string& step,
                   std::vector<std::pair<std::string, std::string>> more = {}) {
    pump();
    const Table table = tableOf(OxLocalization::localization()->stringsForLanguage(str(language.c_str())));
    const std::set<std::string> data = dataTexts();
    int seen = 0;
    std::vector<std::pair<std::string, std::string>> texts = visibleTexts();
    texts.insert(texts.end(), more.begin(), more.end());
    for (const auto& [where, text] : texts) {
      ++seen;
      EXPECT_TRUE(inLanguage(text, table, data)) << language << ", " << step << ": " << where << " \"" << text << "\"";
    }
    EXPECT_GT(seen, 0) << step;
  }

  // A conflict on the first contact: Di's later change wins over Ann's.
  void makeConflict() {
    OxMatrix* contacts = sheet("contact")->matrix();
    auto fromDi = [&](int seconds, const char* lastName) {
      NSDate* when = NSDate::dateWithString("2026-03-01 10:00:00 +0100"_ns)->addTimeInterval(seconds);
      NSMutableDictionary* object =
          dict({{"__recordId", "k1"_ns}, {"lastName", str(lastName)}, {"firstName", "Eva"_ns}, {"__modified", when}});
      ASSERT_TRUE(workspace->processDelta(LXDelta::deltaWithPool_sender_contents(
          workspace->pool(), LXUser::userWithString("Di Fay/Ops/Acme-45"_ns),
          dict({{"action", "set"_ns},
                {"sheet", "contact"_ns},
                {"fields", NSArray::arrayWithObjects("lastName"_ns, "firstName"_ns, nullptr)},
                {"object", object}}))));
    };
    fromDi(0, "Novak");
    contacts->beginTransaction();
    contacts->setValue_inRow_column("Dvorak"_ns, 0, "lastName"_ns);
    contacts->commitTransaction();
    fromDi(10, "Novakova");  // older than Ann's change: it loses
  }

  // A refusal: Bo (a reader only) changes a contact's last name.
  void makeRefusal() {
    NSMutableDictionary* object = dict({{"__recordId", "k1"_ns}, {"lastName", "Kim's"_ns}, {"__modified", NSDate::date()}});
    workspace->processDelta(LXDelta::deltaWithPool_sender_contents(
        workspace->pool(), LXUser::userWithString("Bo Kim/Ops/Acme-43"_ns),
        dict({{"action", "set"_ns},
              {"sheet", "contact"_ns},
              {"fields", NSArray::arrayWithObjects("lastName"_ns, nullptr)},
              {"object", object}})));
  }

  // Two set-aside changes: one for an addressee without key, one whose
  // queued record could not be read.
  void makeSetAside() {
    LXSetAside* setAside = LXTransceiver::defaultTransceiver()->setAside();
    forgetSetAside();
    LXDelta* delta = LXDelta::deltaWithPool_sender_contents(
        workspace->pool(), LXUser::userWithString("Ann Lee/Ops/Acme-42"_ns),
        dict({{"action", "set"_ns},
              {"sheet", "contact"_ns},
              {"object", dict({{"__recordId", "k9"_ns}, {"lastName", "Meyer"_ns}, {"firstName", "Lena"_ns}})}}));
    delta->setAddressee(LXUser::userWithString("Ola Berg/Support/Acme"_ns));
    setAside->addDelta_reason_what(delta, "its addressee has no unique identifier"_ns, "x"_ns);
    setAside->addDelta_reason_what(nullptr, "its record cannot be read"_ns, "queued delta 7"_ns);
  }
  void forgetSetAside() {
    LXSetAside* setAside = LXTransceiver::defaultTransceiver()->setAside();
    for (NSObject* o : *setAside->entries())
      setAside->removeEntryWithId(cast<NSNumber>(cast<NSDictionary>(o)->objectForKey("identifier"_ns))->intValue());
  }

  std::set<std::string> extraData{"Di Fay",
                                  "Bo Kim",
                                  "Ann Lee",
                                  "Ola Berg",
                                  "Novakova",
                                  "Kim's",
                                  "Novak",
                                  "in.csv",
                                  "Meyer",
                                  "Lena",
                                  "nosuch",
                                  "layout-contact.xml",
                                  "layout-nosuch.xml",
                                  "layout-order.xml",
                                  "layout/layout-contact.xml",
                                  "layout/layout-group.xml",
                                  "lunch at noon?",
                                  std::string(OAK_PRODUCT_NAME) + " (Ann Lee)",
                                  "visits",
                                  "Customer visits",
                                  "Where"};
};

class EveryWindowTest : public LanguageTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EveryWindowTest, SpeaksTheChosenLanguage) {
  {
    const char* language = GetParam();
    OxSetActiveStringTable(OxLocalization::localization()->stringsForLanguage(str(language)));
    OxSetDateForm(std::string_view(language) == "en" ? "MM/dd/yyyy" : "dd.MM.yyyy");
    storeDi();
    open(configuration(std::string(kContacts) + kFormSheets));
    expectAllIn(language, "login");
    login("wrong");
    expectAllIn(language, "login, a wrong password");
    login();
    makeConflict();
    makeRefusal();
    makeSetAside();
    // The notification area: the icon's tip, and a new message's notice
    // there and on the status line.
    OxAnnounceNewMessage("lunch at noon?"_ns, "Bo Kim/Ops/Acme-43"_ns);
    runFor(0.1);
    {
      std::vector<std::pair<std::string, std::string>> tray;
      tray.emplace_back("tray tip", utf8(cast<NSStatusItem>(OxAppDelegate::statusItem())->title()));
      for (const platform::TrayMessageRecord& m : platform::trayMessageHistory()) {
        tray.emplace_back("notice title", utf8(toolkit::stringFromUTF16(m.title)));
        tray.emplace_back("notice", utf8(toolkit::stringFromUTF16(m.text)));
      }
      EXPECT_GE(tray.size(), 3u);
      expectAllIn(language, "notification area", tray);
    }
    NSTabView* tabs = OxTabView();
    for (int i = 0; i < tabs->numberOfTabViewItems(); ++i) {
      input::clickTab(tabs->currentHWnd(), i);
      pump();
      runFor(0.1);
      expectAllIn(language, "main window, tab " + std::to_string(i));
    }
    for (OxChangeListKind kind :
         {OxChangeListKind::Conflicts, OxChangeListKind::Refused, OxChangeListKind::SetAside, OxChangeListKind::Held}) {
      OxChangeListWindow* list = OxOpenChangeListWindow(workspace, kind);
      input::clickListRow(handle(list->table()), 0);
      expectAllIn(language, "change list " + std::to_string(static_cast<int>(kind)));
      list->window()->close();
    }
    Ref<OxHistoryWindow> history = adopt(OxHistoryWindow::alloc()->initWithSheet_record(sheet("contact"), "k1"_ns));
    history->window()->orderFront(nullptr);
    expectAllIn(language, "history");
    history->window()->close();
    Ref<OxHistoryWindow> since = adopt(OxHistoryWindow::alloc()->initWithSheet_since(sheet("contact")));
    since->window()->orderFront(nullptr);
    expectAllIn(language, "changes since");
    since->window()->close();

    Ref<OxActionCSVExport> exporter = adopt(static_cast<OxActionCSVExport*>(OxActionCSVExport::alloc()->init()));
    exporter->perform_(NSNumber::numberWithInt(0), sheet("contact")->matrix());
    expectAllIn(language, "export");
    exporter->exportData();  // no name typed: an alert asks for one
    exporter->close();

    Ref<OxActionUserKeyGenerator> keys =
        adopt(static_cast<OxActionUserKeyGenerator*>(OxActionUserKeyGenerator::alloc()->init()));
    keys->perform_(NSNumber::numberWithInt(1), sheet("user")->matrix());
    expectAllIn(language, "user key");
    keys->generate();  // no password typed: an alert says so
    keys->close();

    const std::string csv = dir + "/in.csv";
    { std::ofstream(csv) << "lastName,firstName\nHolub,Petr\n"; }
    OxImportDialog* import = OxImportDialog::openForSheet_path(sheet("contact"), csv);
    ASSERT_NE(import, nullptr);
    expectAllIn(language, "import");
    import->close(nullptr);

    // The report designer on the contacts' new layout: an element selected
    // (the status line names it), a step to take back, the text dialog, and
    // the question on closing; then a sheet it does not know, a layout
    // naming a field the sheet lacks, and a file that is no layout.
    {
      auto designer = std::make_unique<designer::DesignerWindow>(QString("contact"));
      designer->openSheetLayout();
      designer->show();
      std::vector<std::pair<std::string, std::string>> texts;
      addDesignerTexts(designer.get(), &texts);
      expectAllIn(language, "designer", texts);
      ASSERT_NE(designer->item(1), nullptr);
      designer->item(1)->setSelected(true);
      texts.clear();
      addDesignerTexts(designer.get(), &texts);
      expectAllIn(language, "designer, an element selected", texts);
      texts.clear();
      answerDesignerDialog(QMessageBox::Cancel, &texts);
      designer->action("editText")->trigger();
      designer->action("delete")->trigger();
      addDesignerTexts(designer.get(), &texts);
      answerDesignerDialog(QMessageBox::Discard, &texts);
      designer->close();
      expectAllIn(language, "designer, a step to take back, its dialogs", texts);
      EXPECT_FALSE(designer->isVisible()) << "the closing question was answered";
    }
    std::filesystem::create_directories("layout");
    {
      std::ofstream("layout/layout-order.xml")
          << "<tool name=\"order\">\n<field posx=\"1\" posy=\"2\">nosuch</field>\n</tool>\n";
    }
    { std::ofstream("layout/layout-group.xml") << "<other/>\n"; }
    for (const char* sheetName : {"nosuch", "order", "group"}) {
      auto designer = std::make_unique<designer::DesignerWindow>(QString(sheetName));
      designer->openSheetLayout();
      designer->show();
      std::vector<std::pair<std::string, std::string>> texts;
      addDesignerTexts(designer.get(), &texts);
      expectAllIn(language, std::string("designer on ") + sheetName, texts);
      EXPECT_NE(designer->findChild<QMessageBox*>("problem"), nullptr) << sheetName;
    }

    // A released form tried out: its window, with the two buttons every
    // released form ends with.
    addRecord(workspace, "form", {{"__recordId", "f1"}, {"name", "visits"}, {"label", "Customer visits"}});
    addRecord(workspace, "formfield",
              {{"form", "f1"}, {"name", "where"}, {"label", "Where"}, {"type", "string"}, {"order", "1"}});
    Ref<NSObject> tryForm = adopt(OxNewActionObject("OxActionTestForm"_ns));
    send(tryForm, "perform::", NSNumber::numberWithInt(0), sheet("form")->matrix());
    pump();
    ASSERT_NE(workspace->sheetNamed("visits"_ns), nullptr);
    OxSheetForm* tried = OxSheetForm::formOfSheet(cast<OxSheet>(workspace->sheetNamed("visits"_ns)));
    EXPECT_TRUE(platform::isWindowVisible(tried->window()->hWnd()));
    expectAllIn(language, "test form");
    tried->window()->close();

    // The PDF action without a layout, and with a file it cannot print.
    std::filesystem::remove("layout/layout-contact.xml");
    Ref<NSObject> pdf = adopt(OxNewActionObject("OxActionCreatePDF"_ns));
    send(pdf, "perform::", NSNumber::numberWithInt(0), sheet("contact")->matrix());
    { std::ofstream("layout/layout-contact.xml") << "<tool><field>a</tool>"; }
    send(pdf, "perform::", NSNumber::numberWithInt(0), sheet("contact")->matrix());

    // The alerts that were shown on the way.
    const Table table = tableOf(OxLocalization::localization()->stringsForLanguage(str(language)));
    const std::set<std::string> data = dataTexts();
    const std::vector<platform::MessageBoxRecord> alerts = platform::messageBoxHistory();
    EXPECT_GE(alerts.size(), 4u);
    for (const platform::MessageBoxRecord& alert : alerts)
      for (const std::u16string& text : {alert.caption, alert.text}) {
        const std::string shown = utf8(toolkit::stringFromUTF16(text));
        EXPECT_TRUE(inLanguage(shown, table, data)) << language << ", alert \"" << shown << "\"";
      }
    forgetSetAside();
  }
  OxSetDateForm(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Languages, EveryWindowTest, ::testing::Values("de", "cs", "en"));

// A date picker shows its date as the rest of the program writes dates:
// in the locale's form, or in the form of the language the settings choose.
TEST_F(LanguageTest, DatePickersWriteDatesInTheProgramsOneForm) {
  const char* before = std::getenv("LC_ALL");
  const std::string kept = before ? before : "";
  Ref<NSWindow> mainWindow =
      adopt(NSWindow::alloc()->initWithContentRect_styleMask_backing_defer(NSMakeRect(0, 0, 200, 100), 1, 2, true));
  NSApplication::setMainWindow(mainWindow);
  NSDate* met = NSDate::dateWithString("2026-03-07 12:00:00 +0000"_ns);
  storeRecords("data/contact", {dict({{"__recordId", "k1"_ns}, {"lastName", "Novak"_ns}, {"met", met}})});
  const struct {
    const char* locale;
    const char* settings;  // settings.txt, or null for none
    const char* shown;
  } cases[] = {
      {"de_DE.UTF-8", nullptr, "07.03.2026"},
      {"en_US.UTF-8", nullptr, "03/07/2026"},
      {"en_GB.UTF-8", nullptr, "07/03/2026"},
      {"C", "language English\n", "03/07/2026"},
      {"en_US.UTF-8", "language Čeština\n", "07.03.2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + (c.settings ? std::string(", ") + c.settings : std::string()));
    setenv("LC_ALL", c.locale, 1);
    std::filesystem::remove("settings.txt");
    if (c.settings) std::ofstream("settings.txt") << c.settings;
    OxSetDateForm(nullptr);
    makeWorkspace(configuration(kContacts));
    OxSheet* s = showSheetWindow("contact");
    input::clickListRow(handle(OxSheetForm::formOfSheet(s)->sheetTableView()), 0);
    pump();
    EXPECT_EQ(utf8(toolkit::stringFromUTF16(platform::windowText(handle(control(s, "met"))))), c.shown);
    EXPECT_EQ(utf8(OxDateText(met)).substr(0, 10), c.shown) << "the same form as every other date";
    OxSheetForm::formOfSheet(s)->window()->close();
    pump();
  }
  if (before) {
    setenv("LC_ALL", kept.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
  std::filesystem::remove("settings.txt");
}

// The lists in the user's words, cell by cell, in English.
TEST_F(LanguageTest, TheListsNameSheetsRecordsFieldsAndPeopleInTheUsersWords) {
  OxSetActiveStringTable(OxLocalization::localization()->englishStrings());
  OxSetDateForm("MM/dd/yyyy");
  storeDi();
  open(configuration(kContacts));
  login();
  makeConflict();
  makeRefusal();
  makeSetAside();
  struct Case {
    OxChangeListKind kind;
    int row;
    std::vector<std::pair<const char*, std::string>> cells;  // column identifier, text
  };
  const Case cases[] = {
      {OxChangeListKind::Conflicts,
       0,
       {{"sheet", "Contacts"},
        {"record", "Dvorak Eva"},
        {"field", "Last name"},
        {"keptValue", "Dvorak"},
        {"keptBy", "Ann Lee"},
        {"lostValue", "Novakova"},
        {"lostBy", "Di Fay"},
        {"lostTime", "03/01/2026 10:00:10"}}},
      {OxChangeListKind::Refused,
       0,
       {{"sheet", "Contacts"},
        {"record", "Dvorak Eva"},
        {"sender", "Bo Kim"},
        {"reason", "The sender may neither add nor change records of this sheet."}}},
      {OxChangeListKind::SetAside,
       0,
       {{"sheet", "Contacts"},
        {"record", "Meyer Lena"},
        {"addressee", "Ola Berg"},
        {"sender", "Ann Lee"},
        {"reason", "Its addressee has no key yet (no unique identifier)."}}},
      {OxChangeListKind::SetAside,
       1,
       {{"sheet", "(unknown)"},
        {"record", "(unknown)"},
        {"addressee", "(unknown)"},
        {"reason", "The change could not be read from the queue of changes to send."}}},
  };
  for (const Case& c : cases) {
    OxChangeListWindow* list = OxOpenChangeListWindow(workspace, c.kind);
    pump();
    SCOPED_TRACE(utf8(list->window()->title()));
    ASSERT_GT(platform::listItemCount(handle(list->table())), c.row);
    const NSArray* columns = list->table()->tableColumns();
    for (const auto& [column, expected] : c.cells) {
      int index = -1;
      for (uint32_t i = 0; i < columns->count(); ++i)
        if (utf8(cast<NSTableColumn>(columns->objectAtIndex(i))->identifier()) == column) index = static_cast<int>(i);
      ASSERT_GE(index, 0) << column;
      const std::u16string shown = platform::listItemText(handle(list->table()), c.row, index);
      EXPECT_EQ(std::string(shown.begin(), shown.end()), expected) << column;
    }
    // The whole entry, its reason unabridged, below the table; what to do
    // above it.
    input::clickListRow(handle(list->table()), c.row);
    pump();
    const std::string detail = utf8(list->detailText()->stringValue());
    for (const auto& [column, expected] : c.cells)
      EXPECT_NE(detail.find(expected), std::string::npos) << detail << "\n lacks " << expected;
    EXPECT_FALSE(list->helpText()->stringValue()->length() == 0);
    list->window()->close();
  }
  OxSetDateForm(nullptr);
}

}  // namespace
}  // namespace oak::testing
