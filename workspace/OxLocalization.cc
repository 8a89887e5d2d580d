#include "workspace/OxLocalization.h"

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSLog.h"
#include "oak/build_settings.h"
#include "workspace/OxSettings.h"
#include "workspace/OxUserInterface.h"

namespace oak {

OAK_DEFINE_CLASS(OxLocalization, NSObject,
                 .methods({oak::method("localizedStrings", &OxLocalization::localizedStrings)}));

namespace {

struct Entry {
  const char* key;
  const char* english;
  const char* german;
  const char* czech;
};

// One row per key, the three languages side by side.
const Entry kEntries[] = {
    {"error", "Error", "Fehler", "Chyba"},
    {"login", "Login", "Anmelden", "Přihlásit"},
    {"alreadyrunning", "An instance of this application is already running in the same working directory.",
     "Eine Instanz der Anwendung läuft noch.", "Instance této aplikace již běží."},
    {"noouk", "no user unique ID", "Kein Benützerschlüssel gefunden", "Nenalezen uživatelský klíč"},
    {"nooukfound", "No user key has been found.", "Kein Benützerschlüssel gefunden.", "Nenalezen uživatelský klíč."},
    {"pleasereport", "Please report all problems to " OAK_SUPPORT_ADDRESS ".",
     "Bitte alle Bugs an " OAK_SUPPORT_ADDRESS " melden.", "Problémy hlaste na " OAK_SUPPORT_ADDRESS "."},
    {"bt_new", "New", "Neu", "Nový"},
    {"bt_save", "Save", "Speichern", "Uložit"},
    {"bt_remove", "Remove", "Entfernen", "Odstranit"},
    {"validation_notempty", "Field '%s' must not be empty.", "Das Eingabefeld '%s' darf nicht leer sein.",
     "Pole '%s' nesmí být prázdné."},
    {"validation_error", "Validation error", "Validierungsfehler", "Chyba při validaci"},
    {"creator", "Creator", "Erstellt von", "Vytvořil"},
    {"created", "Created", "Erstellt am", "Vytvořeno"},
    {"modifier", "Modifier", "Geändert von", "Změnil"},
    {"modified", "Modified", "Geändert am", "Změneno"},
    {"cannotlaunchpdf", "No PDF viewer found.", "Kein PDF-Viewer gefunden.", "Nenalezen prohlížeč PDF."},
    {"report_progress", "Report", "Bericht", "Sestava"},
    {"loadingsheet", "Loading %s…", "%s wird geladen…", "Načítá se %s…"},
    {"reportsavedas", "The report was saved as %s.", "Der Bericht wurde als %s gespeichert.",
     "Sestava byla uložena jako %s."},
    {"cannotfindlayoutpdf", "No layout scheme found for this form. Please use the report designer to create one.",
     "Kein Layout-Schema gefunden. Erstellen Sie bitte eins mit dem Report-Designer.", "Nenalezeno schéma pro layout."},
    {"unknownsheet", "Unknown sheet. Ignore delta?", "Unbekannte Tabelle. Delta ignorieren?",
     "Neznámá tabulka. Ignorovat deltu?"},
    {"nouserrow_error", "No match between user key and database.", "Falscher Benützerschlüssel.",
     "Nesprávný uživatelský klíč."},
    {"removing", "Removing", "Entfernen", "Ostranit"},
    {"areyousure", "Are you sure?", "Wirklich durchführen?", "Opravdu provést?"},
    // The state of synchronisation on the main window's sync item.
    {"sync_instep", "In step", "Abgeglichen", "Synchronizováno"},
    {"sync_tosend", "%s to send", "%s zu senden", "%s k odeslání"},
    {"sync_arriving", "%s arriving", "%s treffen ein", "%s přichází"},
    {"sync_unreachable", "Relay unreachable since %s", "Relay seit %s nicht erreichbar", "Relay nedostupný od %s"},
    {"sync_unencrypted", "Unencrypted relay", "Unverschlüsseltes Relay", "Nešifrovaný relay"},
    {"m_File", "File", "Datei", "Soubor"},
    {"m_Quit", "Quit", "Beenden", "Konec"},
    {"m_Messages", "Instant messages", "Sofortnachrichten", "Rychlé zprávy"},
    {"m_Compose", "Compose...", "Verfassen...", "Napsat..."},
    {"m_Changes", "Changes", "Änderungen", "Změny"},
    {"m_Conflicts", "Conflicts...", "Konflikte...", "Konflikty..."},
    {"m_SetAside", "Set-aside changes...", "Zurückgestellte Änderungen...", "Odložené změny..."},
    {"m_Refused", "Refused changes...", "Abgelehnte Änderungen...", "Odmítnuté změny..."},
    {"m_Held", "Held changes...", "Zurückgehaltene Änderungen...", "Zadržené změny..."},
    {"csv_export", "Export", "Export", "Export"},
    {"csv_exported", "Exported %u records to %s.", "%u Datensätze nach %s exportiert.",
     "Exportováno %u záznamů do %s."},
    {"export_noname", "Please type a file name.", "Bitte geben Sie einen Dateinamen ein.",
     "Zadejte prosím název souboru."},
    {"selectrecord", "Please select a record in the table first.",
     "Bitte wählen Sie zuerst einen Datensatz in der Tabelle aus.", "Nejprve prosím vyberte záznam v tabulce."},
    // Importing records from a CSV file.
    {"bt_close", "Close", "Schließen", "Zavřít"},
    {"search", "Search", "Suchen", "Hledat"},
    {"import_menu", "Import...", "Importieren...", "Importovat..."},
    {"import_title", "Import", "Import", "Import"},
    {"import_file", "File", "Datei", "Soubor"},
    {"import_choose", "Choose...", "Auswählen...", "Vybrat..."},
    {"import_column", "Column", "Spalte", "Sloupec"},
    {"import_field", "Field", "Feld", "Pole"},
    {"import_key", "Match on", "Abgleich über", "Párovat podle"},
    {"import_nokey", "(add every row)", "(jede Zeile hinzufügen)", "(přidat každý řádek)"},
    {"import_skip", "(not imported)", "(nicht importiert)", "(neimportovat)"},
    {"import_dryrun", "Dry run", "Probelauf", "Zkušební běh"},
    {"import_run", "Import", "Importieren", "Importovat"},
    {"import_line", "Line", "Zeile", "Řádek"},
    {"import_what", "What", "Was", "Co"},
    {"import_reason", "Reason", "Grund", "Důvod"},
    {"import_add", "add", "hinzufügen", "přidat"},
    {"import_change", "change", "ändern", "změnit"},
    {"import_same", "unchanged", "unverändert", "beze změny"},
    {"import_refuse", "refused", "abgelehnt", "odmítnuto"},
    {"import_nosheet", "Please open the sheet to import into first.",
     "Bitte öffnen Sie zuerst die Tabelle, in die importiert werden soll.",
     "Nejprve prosím otevřete tabulku, do které se má importovat."},
    {"import_plan", "%u to add, %u to change, %u unchanged, %u refused.",
     "%u hinzuzufügen, %u zu ändern, %u unverändert, %u abgelehnt.",
     "%u přidat, %u změnit, %u beze změny, %u odmítnuto."},
    {"import_done", "Added %u, changed %u, left %u unchanged, refused %u.",
     "%u hinzugefügt, %u geändert, %u unverändert, %u abgelehnt.",
     "Přidáno %u, změněno %u, beze změny %u, odmítnuto %u."},
    {"import_cancelled", "Cancelled: added %u and changed %u before; the other rows were not imported.",
     "Abgebrochen: %u hinzugefügt und %u geändert; die übrigen Zeilen wurden nicht importiert.",
     "Zrušeno: přidáno %u a změněno %u; ostatní řádky nebyly importovány."},
    {"import_notstored", "Not every record could be written to the disk.",
     "Nicht alle Datensätze konnten gespeichert werden.", "Ne všechny záznamy se podařilo uložit na disk."},
    {"import_cannotread", "The file %s cannot be read.", "Die Datei %s kann nicht gelesen werden.",
     "Soubor %s nelze přečíst."},
    {"import_toobig", "The file is larger than %u MB.", "Die Datei ist größer als %u MB.",
     "Soubor je větší než %u MB."},
    {"import_empty", "The file holds no rows.", "Die Datei enthält keine Zeilen.", "Soubor neobsahuje žádné řádky."},
    {"import_notutf8", "Line %u is not UTF-8 text.", "Zeile %u ist kein UTF-8-Text.", "Řádek %u není text v UTF-8."},
    {"import_openquote", "The quoted value that starts on line %u does not end.",
     "Der Wert in Anführungszeichen ab Zeile %u endet nicht.", "Hodnota v uvozovkách od řádku %u nekončí."},
    {"import_afterquote", "Line %u has text after a closing quote.",
     "Zeile %u hat Text nach einem schließenden Anführungszeichen.", "Řádek %u má text za uzavírací uvozovkou."},
    {"import_toomany", "Line %u has %u values; the header has %u.", "Zeile %u hat %u Werte, die Kopfzeile %u.",
     "Řádek %u má %u hodnot, záhlaví %u."},
    {"import_nothing", "Nothing of this row is imported.", "Von dieser Zeile wird nichts importiert.",
     "Z tohoto řádku se nic neimportuje."},
    {"import_nodeposit", "You may not add records to this sheet.",
     "Sie dürfen dieser Tabelle keine Datensätze hinzufügen.", "Do této tabulky nesmíte přidávat záznamy."},
    {"import_noupdate", "You may not change this record.", "Sie dürfen diesen Datensatz nicht ändern.",
     "Tento záznam nesmíte měnit."},
    {"import_nofield", "You may not change '%s'.", "Sie dürfen '%s' nicht ändern.", "Pole '%s' nesmíte měnit."},
    {"import_notdate", "'%s' is not a date ('%s').", "'%s' ist kein Datum ('%s').", "'%s' není datum ('%s')."},
    {"import_notchoice", "'%s' is not a choice of '%s' (%s).", "'%s' ist keine Auswahl von '%s' (%s).",
     "'%s' není volba pole '%s' (%s)."},
    {"import_noref", "'%s': no record is shown as '%s'.", "'%s': kein Datensatz wird als '%s' angezeigt.",
     "'%s': žádný záznam se nezobrazuje jako '%s'."},
    {"import_ambiguousref", "'%s': several records are shown as '%s'.",
     "'%s': mehrere Datensätze werden als '%s' angezeigt.", "'%s': více záznamů se zobrazuje jako '%s'."},
    {"import_keytwice", "The key '%s' was on line %u already.", "Der Schlüssel '%s' stand schon in Zeile %u.",
     "Klíč '%s' už byl na řádku %u."},
    {"import_keyambiguous", "Several records have the key '%s'.", "Mehrere Datensätze haben den Schlüssel '%s'.",
     "Klíč '%s' má více záznamů."},
    // The form and the login window.
    {"password", "Password:", "Passwort:", "Heslo:"},
    {"wrongpassword", "Wrong password. Please try again.", "Falsches Passwort. Bitte noch einmal versuchen.",
     "Nesprávné heslo. Zkuste to znovu."},
    {"notallowed", "You may not change this record.", "Sie dürfen diesen Datensatz nicht ändern.",
     "Tento záznam nesmíte měnit."},
    {"readonly_record", "You may not change this record: it is shown read-only.",
     "Sie dürfen diesen Datensatz nicht ändern: er wird nur angezeigt.",
     "Tento záznam nesmíte měnit: je zobrazen jen ke čtení."},
    {"unsaved_title", "Unsaved changes", "Ungespeicherte Änderungen", "Neuložené změny"},
    {"unsaved_question", "Save the changes to this record before leaving it?",
     "Die Änderungen an diesem Datensatz speichern, bevor Sie ihn verlassen?",
     "Uložit změny tohoto záznamu, než ho opustíte?"},
    {"notsaved",
     "The record was not saved: the disk holding %s is full or cannot be written. Free some space there "
     "and press Save again.",
     "Der Datensatz wurde nicht gespeichert: Der Datenträger mit %s ist voll oder nicht beschreibbar. Bitte dort Platz "
     "schaffen und noch einmal Speichern drücken.",
     "Záznam nebyl uložen: disk se složkou %s je plný nebo na něj nelze zapisovat. Uvolněte na něm místo a stiskněte "
     "znovu Uložit."},
    {"recordgone", "The record in the form no longer exists; nothing was saved.",
     "Der Datensatz im Formular existiert nicht mehr; nichts wurde gespeichert.",
     "Záznam ve formuláři již neexistuje; nic nebylo uloženo."},
    {"removedby", "%s removed the record in the form.", "%s hat den Datensatz im Formular entfernt.",
     "%s odstranil záznam ve formuláři."},
    {"changedby", "%s changed the record in the form.", "%s hat den Datensatz im Formular geändert.",
     "%s změnil záznam ve formuláři."},
    // The states of instant messages in the message table.
    {"msg_state", "State", "Status", "Stav"},
    {"msg_waiting", "Waiting to send", "Wartet auf Versand", "Čeká na odeslání"},
    {"msg_sent", "Sent", "Gesendet", "Odesláno"},
    {"msg_delivered", "Delivered", "Zugestellt", "Doručeno"},
    {"msg_read", "Read", "Gelesen", "Přečteno"},
    {"conflict", "Changed meanwhile", "Inzwischen geändert", "Mezitím změněno"},
    {"conflict_question", "'%s' was changed by %s at %s to \"%s\". OK keeps your value, Cancel takes the other one.",
     "'%s' wurde von %s am %s in \"%s\" geändert. OK behält Ihren Wert, Abbrechen übernimmt den anderen.",
     "'%s' změnil %s dne %s na \"%s\". OK ponechá vaši hodnotu, Zrušit převezme druhou."},
    // Layout files beyond their limits, the designer's preview, the date
    // pickers.
    {"layout_toolarge", "The layout file %s is larger than %s MB, the most a layout may have; it was not read.",
     "Die Layout-Datei %s ist größer als %s MB, mehr darf ein Layout nicht haben; sie wurde nicht gelesen.",
     "Soubor rozvržení %s je větší než %s MB, což je nejvíc, kolik rozvržení smí mít; nebyl načten."},
    {"layout_toomany", "The layout file %s has more than %s elements, the most a layout may have; it was not read.",
     "Die Layout-Datei %s hat mehr als %s Elemente, mehr darf ein Layout nicht haben; sie wurde nicht gelesen.",
     "Soubor rozvržení %s má více než %s prvků, což je nejvíc, kolik rozvržení smí mít; nebyl načten."},
    {"designer_previewpages", "The preview shows the first %s of the report's %s pages.",
     "Die Vorschau zeigt die ersten %s der %s Seiten des Berichts.", "Náhled ukazuje prvních %s z %s stran sestavy."},
    // The question after a join file was saved; the two "%s" after the
    // paths are the titles of its OK and Cancel buttons.
    {"joinfile_push",
     "The join file was saved as %s. Hand it to the new user on a safe way (it holds their key); they join with "
     "\"oak --join %s\" or with \"Join a workspace...\" when oak starts in an empty directory.\n\nSend the "
     "workspace's records to this user now? %s sends them through the relay; %s leaves it for another time (select "
     "the user's row on the user sheet and press its push action, \"Push records\" in the demo).",
     "Die Beitrittsdatei wurde als %s gespeichert. Geben Sie sie dem neuen Benutzer auf sicherem Weg (sie enthält "
     "seinen Schlüssel); er tritt mit \"oak --join %s\" bei oder mit \"Join a workspace...\", wenn oak in einem "
     "leeren Verzeichnis startet.\n\nDie Datensätze des Arbeitsbereichs jetzt an diesen Benutzer senden? %s sendet "
     "sie über das Relay; %s verschiebt es auf später (die Zeile des Benutzers in der Benutzertabelle wählen und "
     "seine Push-Aktion drücken, \"Push records\" in der Demo).",
     "Soubor pro připojení byl uložen jako %s. Předejte ho novému uživateli bezpečnou cestou (obsahuje jeho klíč); "
     "připojí se příkazem \"oak --join %s\" nebo tlačítkem \"Join a workspace...\", když se oak spustí v prázdném "
     "adresáři.\n\nOdeslat záznamy pracovního prostoru tomuto uživateli hned? %s je odešle přes relay; %s to "
     "odloží na jindy (vyberte řádek uživatele v tabulce uživatelů a stiskněte jeho akci odeslání, \"Push records\" "
     "v ukázce)."},
};

NSMutableDictionary* tableFor(const char* Entry::*column) {
  NSMutableDictionary* table = NSDictionary::dictionaryWithCapacity(64);
  for (const Entry& e : kEntries)
    table->setObject_forKey(NSString::stringWithUTF8String(e.*column), NSString::stringWithUTF8String(e.key));
  return table;
}

// The table in effect, with one reference, and the lock that guards it.
std::mutex activeTableMutex;
NSDictionary* activeStringTable = nullptr;

std::string lowercaseASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

struct OxLocalization::Tables {
  NSMutableDictionary* english;
  NSMutableDictionary* german;
  NSMutableDictionary* czech;
};

OxLocalization::Tables OxLocalization::buildTables() {
  return Tables{tableFor(&Entry::english), tableFor(&Entry::german), tableFor(&Entry::czech)};
}

OxLocalization* OxLocalization::localization() { return make<OxLocalization>(); }

NSMutableDictionary* OxLocalization::localizedStrings() { return stringsForLanguage(OxChosenLanguage()); }

NSMutableDictionary* OxLocalization::stringsForLanguage(NSString* language) {
  Tables tables = buildTables();
  if (language && language->view() == "de") return tables.german;
  if (language && language->view() == "cs") return tables.czech;
  return tables.english;
}

NSMutableDictionary* OxLocalization::englishStrings() { return buildTables().english; }

NSMutableDictionary* OxLocalization::germanStrings() { return buildTables().german; }

NSMutableDictionary* OxLocalization::czechStrings() { return buildTables().czech; }

void OxSetActiveStringTable(NSDictionary* table) {
  Ref<NSDictionary> next = retainRef(table);
  Ref<NSDictionary> old;
  {
    std::lock_guard<std::mutex> lock(activeTableMutex);
    old = adopt(activeStringTable);
    activeStringTable = next.leakRef();
  }
  // No lookup holds the old table any more: each one takes its own
  // reference to the text it answers while it holds the lock. It goes here,
  // outside the lock.
}

NSDictionary* OxActiveStringTable() {
  std::lock_guard<std::mutex> lock(activeTableMutex);
  return activeStringTable;
}

NSString* OxLocalizedString(NSString* key) {
  if (!key) return NSString::stringWithFormat("[%s]", "(null)");
  Ref<NSString> found;
  {
    std::lock_guard<std::mutex> lock(activeTableMutex);
    if (activeStringTable) found = cast<NSString>(activeStringTable->objectForKey(key));
  }
  if (found) return autoreleased(std::move(found));
  return NSString::stringWithFormat("[%s]", key->UTF8String());
}

NSString* OxLocalizedString(const char* key) { return OxLocalizedString(NSString::stringWithUTF8String(key)); }

// ---- choosing the language ------------------------------------------------------

NSString* OxLanguageOfLocaleName(const char* locale) {
  if (!locale || !*locale) return nullptr;
  std::string_view name = locale;
  // "de_DE.UTF-8@euro": the language is the part before the territory, the
  // code set and the modifier.
  const std::string language = lowercaseASCII(name.substr(0, name.find_first_of("_.@")));
  if (language == "de") return "de"_ns;
  if (language == "cs") return "cs"_ns;
  return "en"_ns;
}

NSString* OxLanguageOfSettingName(NSString* name) {
  if (!name || name->byteLength() == 0) return nullptr;
  const std::string lower = lowercaseASCII(name->view());
  // The names of the languages in English and in themselves ("Č" has no
  // ASCII lower case; both its forms are listed).
  if (lower == "german" || lower == "deutsch") return "de"_ns;
  if (lower == "czech" ||
      lower == "\xC4\x8D"
               "e\xC5\xA1tina" ||
      lower == "\xC4\x8C"
               "e\xC5\xA1tina" ||
      lower == "cestina")
    return "cs"_ns;
  if (lower == "english") return "en"_ns;
  const std::string code = lower.substr(0, lower.find_first_of("_.@-"));
  if (code == "de" || code == "cs" || code == "en") return OxLanguageOfLocaleName(code.c_str());
  return nullptr;
}

NSString* OxLanguageFromEnvironment() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (NSString* language = OxLanguageOfLocaleName(std::getenv(variable))) return language;
  }
  return "en"_ns;
}

NSString* OxLanguageFromSettings() {
  NSString* value = OxSettingValue("language");
  if (!value) return nullptr;
  NSString* language = OxLanguageOfSettingName(value);
  if (!language)
    NSLog("unknown language '%s' in %s; the desktop's language is used", value->UTF8String(), OxSettingsFileName);
  return language;
}

NSString* OxChosenLanguage() {
  NSString* language = OxLanguageFromSettings();
  return language ? language : OxLanguageFromEnvironment();
}

NSString* OxActivateLanguage() {
  NSString* language = OxChosenLanguage();
  OxSetActiveStringTable(OxLocalization::localization()->stringsForLanguage(language));
  OxSetInterfaceLanguage(language);
  return language;
}

std::string OxLocalizedText(const char* key, std::initializer_list<std::string_view> values) {
  AutoreleasePool pool;
  std::string text(OxLocalizedString(key)->view());
  size_t from = 0;
  for (std::string_view v : values) {
    const size_t at = text.find("%s", from);
    if (at == std::string::npos) break;
    text.replace(at, 2, v);
    from = at + v.size();
  }
  return text;
}

}  // namespace oak
