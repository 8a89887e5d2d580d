#include "workspace/OxLocalization.h"

#include <atomic>

#include "foundation/NSAutoreleasePool.h"
#include "oak/build_settings.h"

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
    {"login", "Login", "Anmelden", "Login"},
    {"alreadyrunning", "An instance of this application is already running in the same working directory.",
     "Eine Instanz der Anwendung läuft noch.", "Instance této aplikace již běží."},
    {"noouk", "no user unique ID", "Kein Benützerschlüssel gefunden", "Nenalezen uživatelský klíč"},
    {"nooukfound", "No user key has been found.", "Kein Benützerschlüssel gefunden.", "Nenalezen uživatelský klíč."},
    {"pleasereport", "Please report all problems to " OAK_SUPPORT_ADDRESS ".", "Bitte alle Bugs an " OAK_SUPPORT_ADDRESS " melden.",
     "Problémy hlaste na " OAK_SUPPORT_ADDRESS "."},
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
    {"cannotfindlayoutpdf", "No layout scheme found for this form. Please use the report designer to create one.",
     "Kein Layout-Schema gefunden. Erstellen Sie bitte eins mit dem Report-Designer.", "Nenalezeno schéma pro layout."},
    {"unknownsheet", "Unknown sheet. Ignore delta?", "Unbekannte Tabelle. Delta ignorieren?",
     "Neznámá tabulka. Ignorovat deltu?"},
    {"nouserrow_error", "No match between user key and database.", "Falscher Benützerschlüssel.",
     "Nesprávný uživatelský klíč."},
    {"removing", "Removing", "Entfernen", "Ostranit"},
    {"areyousure", "Are you sure?", "Wirklich durchführen?", "Opravdu provést?"},
    {"m_File", "File", "Datei", "Soubor"},
    {"m_Quit", "Quit", "Beenden", "Konec"},
    // The form and the login window.
    {"password", "Password:", "Passwort:", "Heslo:"},
    {"wrongpassword", "Wrong password. Please try again.", "Falsches Passwort. Bitte noch einmal versuchen.",
     "Nesprávné heslo. Zkuste to znovu."},
    {"notallowed", "You may not change this record.", "Sie dürfen diesen Datensatz nicht ändern.",
     "Tento záznam nesmíte měnit."},
    {"recordgone", "The record in the form no longer exists; nothing was saved.",
     "Der Datensatz im Formular existiert nicht mehr; nichts wurde gespeichert.",
     "Záznam ve formuláři již neexistuje; nic nebylo uloženo."},
    {"removedby", "%s removed the record in the form.", "%s hat den Datensatz im Formular entfernt.",
     "%s odstranil záznam ve formuláři."},
    {"changedby", "%s changed the record in the form.", "%s hat den Datensatz im Formular geändert.",
     "%s změnil záznam ve formuláři."},
    {"conflict", "Changed meanwhile", "Inzwischen geändert", "Mezitím změněno"},
    {"conflict_question",
     "'%s' was changed by %s at %s to \"%s\". OK keeps your value, Cancel takes the other one.",
     "'%s' wurde von %s am %s in \"%s\" geändert. OK behält Ihren Wert, Abbrechen übernimmt den anderen.",
     "'%s' změnil %s dne %s na \"%s\". OK ponechá vaši hodnotu, Zrušit převezme druhou."},
};

NSMutableDictionary* tableFor(const char* Entry::*column) {
  NSMutableDictionary* table = NSDictionary::dictionaryWithCapacity(64);
  for (const Entry& e : kEntries)
    table->setObject_forKey(NSString::stringWithUTF8String(e.*column), NSString::stringWithUTF8String(e.key));
  return table;
}

std::atomic<NSDictionary*> activeStringTable{nullptr};

}  // namespace

struct OxLocalization::Tables {
  NSMutableDictionary* english;
  NSMutableDictionary* german;
  NSMutableDictionary* czech;
};

OxLocalization::Tables OxLocalization::buildTables() {
  return Tables{tableFor(&Entry::english), tableFor(&Entry::german), tableFor(&Entry::czech)};
}

OxLocalization* OxLocalization::localization() {
  return static_cast<OxLocalization*>(OxLocalization::alloc()->init()->autorelease());
}

NSMutableDictionary* OxLocalization::localizedStrings() { return buildTables().german; }

NSMutableDictionary* OxLocalization::englishStrings() { return buildTables().english; }

NSMutableDictionary* OxLocalization::germanStrings() { return buildTables().german; }

NSMutableDictionary* OxLocalization::czechStrings() { return buildTables().czech; }

void OxSetActiveStringTable(NSDictionary* table) {
  if (table) table->retain();
  NSDictionary* old = activeStringTable.exchange(table, std::memory_order_acq_rel);
  // The previous table may still be read by a lookup on another thread in
  // tests that swap tables; it is kept rather than released.
  (void)old;
}

NSDictionary* OxActiveStringTable() { return activeStringTable.load(std::memory_order_acquire); }

NSString* OxLocalizedString(NSString* key) {
  if (!key) return NSString::stringWithFormat("[%s]", "(null)");
  NSDictionary* table = OxActiveStringTable();
  if (table) {
    if (auto* text = cast<NSString>(table->objectForKey(key))) return text;
  }
  return NSString::stringWithFormat("[%s]", key->UTF8String());
}

NSString* OxLocalizedString(const char* key) { return OxLocalizedString(NSString::stringWithUTF8String(key)); }

}  // namespace oak
