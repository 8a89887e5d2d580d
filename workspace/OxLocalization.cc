/*
 * Turns text keys into English, German or Czech sentences, chooses the language and writes dates
 * in a form that suits it. The language comes from the settings first and the environment second;
 * activating it builds a dictionary from the static rows and installs it as the shared table that
 * lookups read under a mutex. Sentences with placeholders and stored reasons go through the same
 * lookup and so follow the active table. Dates do not: unless a form was set, theirs is worked out
 * from locale and settings at each call. Until a table is installed, a lookup answers the key in
 * brackets.
 */
#include "workspace/OxLocalization.h"

#include <cctype>
#include <cstdio>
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

// The quoted name is what the class registers for its method, apart from the C++ name beside it.
// Renaming the C++ method leaves the registered name as it was, so code that goes by the name
// keeps working only while this string stays the same.
OAK_DEFINE_CLASS(OxLocalization, NSObject,
                 .methods({oak::method("localizedStrings", &OxLocalization::localizedStrings)}));

namespace {

// The rows fill these fields by position, and all four are plain C strings, so swapping two fields
// here would swap languages without an error from the compiler. A row with fewer than four strings
// also compiles and leaves null pointers at its end. The three texts of a row need the same
// placeholders in the same order, because values are put in by position and not by name.
struct Entry {
  // Callers and the kReasons rows refer to a text by this literal. A key renamed here but not
  // there still compiles; the lookup then misses and the user sees the key itself in brackets.
  const char* key;
  // English is also what a reader of any unlisted language gets, since stringsForLanguage() falls
  // back to this column.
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
    {"sync_refused", "The relay refuses to hand out this user's changes",
     "Das Relay gibt die Änderungen dieses Benutzers nicht heraus", "Relay nevydává změny tohoto uživatele"},
    {"sync_setaside1", "1 change set aside", "1 Änderung zurückgestellt", "1 změna odložena"},
    {"sync_setaside", "%s changes set aside", "%s Änderungen zurückgestellt", "Odložené změny: %s"},
    {"sync_receiving", "Receiving changes: %s", "Änderungen treffen ein: %s", "Přijímají se změny: %s"},
    {"sync_received", "Received %s changes", "%s Änderungen empfangen", "Přijato změn: %s"},
    {"sync_notagain", "This change cannot be sent again: it could not be read or queued",
     "Diese Änderung kann nicht erneut gesendet werden: sie ließ sich nicht lesen oder einreihen",
     "Tuto změnu nelze odeslat znovu: nelze ji přečíst ani zařadit do fronty"},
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
    // The lists of conflicts, refused, set-aside and held changes.
    {"list_conflicts", "Conflicts", "Konflikte", "Konflikty"},
    {"list_refused", "Refused changes", "Abgelehnte Änderungen", "Odmítnuté změny"},
    {"list_setaside", "Set-aside changes", "Zurückgestellte Änderungen", "Odložené změny"},
    {"list_held", "Held changes", "Zurückgehaltene Änderungen", "Zadržené změny"},
    {"col_sheet", "Sheet", "Tabelle", "Tabulka"},
    {"col_record", "Record", "Datensatz", "Záznam"},
    {"col_field", "Field", "Feld", "Pole"},
    {"col_kept", "Value now", "Jetziger Wert", "Současná hodnota"},
    {"col_keptby", "Written by", "Geschrieben von", "Zapsal"},
    {"col_keptat", "Written at", "Geschrieben am", "Zapsáno"},
    {"col_lost", "Other value", "Anderer Wert", "Druhá hodnota"},
    {"col_lostby", "Other value by", "Anderer Wert von", "Druhou hodnotu zapsal"},
    {"col_lostat", "Other value at", "Anderer Wert am", "Druhá hodnota zapsána"},
    {"col_sender", "From", "Von", "Od"},
    {"col_addressee", "To", "An", "Komu"},
    {"col_reason", "Reason", "Grund", "Důvod"},
    {"col_at", "When", "Wann", "Kdy"},
    {"col_until", "Waits until", "Wartet bis", "Čeká do"},
    {"bt_keep", "Keep", "Behalten", "Ponechat"},
    {"bt_takeother", "Take the other", "Den anderen übernehmen", "Převzít druhou"},
    {"bt_tryagain", "Try again", "Erneut versuchen", "Zkusit znovu"},
    {"help_conflicts",
     "Two users changed the same field, and the later change was kept. Select a line: Keep leaves the value now in "
     "the record, Take the other writes the other value. Either way everyone gets the same value.",
     "Zwei Benutzer haben dasselbe Feld geändert; die spätere Änderung gilt. Wählen Sie eine Zeile: Behalten lässt den "
     "jetzigen Wert im Datensatz, Den anderen übernehmen schreibt den anderen Wert. So oder so erhalten alle "
     "denselben Wert.",
     "Dva uživatelé změnili totéž pole a platí pozdější změna. Vyberte řádek: Ponechat nechá v záznamu současnou "
     "hodnotu, Převzít druhou zapíše druhou hodnotu. Všichni pak dostanou stejnou hodnotu."},
    {"help_refused",
     "These changes of others were not applied here, for the reason given. Ask the sender to make the change again "
     "once the reason is mended, or ask an administrator for the missing right.",
     "Diese Änderungen anderer wurden hier aus dem genannten Grund nicht übernommen. Bitten Sie den Absender, die "
     "Änderung erneut vorzunehmen, wenn der Grund behoben ist, oder einen Administrator um das fehlende Recht.",
     "Tyto změny ostatních zde nebyly převzaty z uvedeného důvodu. Požádejte odesílatele, aby změnu provedl znovu, "
     "až bude důvod odstraněn, nebo správce o chybějící právo."},
    {"help_setaside",
     "These changes of yours were not sent, for the reason given. Once the reason is mended (for example the "
     "addressee has a key now), select one and press Try again. A change that could not be read cannot be sent: "
     "make it again in the form.",
     "Diese Ihrer Änderungen wurden aus dem genannten Grund nicht gesendet. Ist der Grund behoben (etwa hat der "
     "Empfänger jetzt einen Schlüssel), wählen Sie eine und drücken Sie Erneut versuchen. Eine Änderung, die sich "
     "nicht lesen ließ, kann nicht gesendet werden: nehmen Sie sie im Formular erneut vor.",
     "Tyto vaše změny nebyly odeslány z uvedeného důvodu. Až bude důvod odstraněn (například adresát už má klíč), "
     "vyberte jednu a stiskněte Zkusit znovu. Změnu, kterou nelze přečíst, nelze odeslat: proveďte ji ve formuláři "
     "znovu."},
    {"help_held",
     "These changes carry a time later than this computer's clock and wait until then. If they wait long, check the "
     "clock of this computer and ask the sender to check theirs.",
     "Diese Änderungen tragen eine spätere Zeit als die Uhr dieses Computers und warten bis dahin. Warten sie lange, "
     "prüfen Sie die Uhr dieses Computers und bitten Sie den Absender, seine zu prüfen.",
     "Tyto změny nesou pozdější čas, než ukazují hodiny tohoto počítače, a čekají do té doby. Čekají-li dlouho, "
     "zkontrolujte hodiny tohoto počítače a požádejte odesílatele, aby zkontroloval své."},
    {"list_unknown", "(unknown)", "(unbekannt)", "(neznámé)"},
    {"list_gone", "(not in this copy)", "(nicht in dieser Kopie)", "(není v této kopii)"},
    {"list_nobody", "(nobody)", "(niemand)", "(nikdo)"},
    {"list_empty", "(empty)", "(leer)", "(prázdné)"},
    // The reasons a change is refused, set aside or not applied.
    {"why_unreadable", "The change could not be read from the queue of changes to send.",
     "Die Änderung ließ sich nicht aus der Warteschlange der zu sendenden Änderungen lesen.",
     "Změnu nelze přečíst z fronty změn k odeslání."},
    {"why_noaddressee", "Its addressee has no key yet (no unique identifier).",
     "Ihr Empfänger hat noch keinen Schlüssel (keine eindeutige Kennung).",
     "Její adresát ještě nemá klíč (žádný jedinečný identifikátor)."},
    {"why_relayunreadable", "The relay cannot read it.", "Das Relay kann sie nicht lesen.", "Relay ji nedokáže přečíst."},
    {"why_relaynoaddressee", "The relay does not know its addressee.", "Das Relay kennt ihren Empfänger nicht.",
     "Relay nezná jejího adresáta."},
    {"why_relaysender", "The relay knows this computer as another user.",
     "Das Relay kennt diesen Computer als anderen Benutzer.", "Relay zná tento počítač jako jiného uživatele."},
    {"why_relayquota", "It would take its addressee over the relay's quota.",
     "Sie brächte ihren Empfänger über sein Kontingent auf dem Relay.",
     "Adresát by s ní překročil svou kvótu na relayi."},
    {"why_relayrefused", "The relay refused it.", "Das Relay hat sie abgelehnt.", "Relay ji odmítl."},
    {"why_norightother", "The sender may not change records of other users.",
     "Der Absender darf Datensätze anderer Benutzer nicht ändern.", "Odesílatel nesmí měnit záznamy jiných uživatelů."},
    {"why_noright", "The sender may not change records of this sheet.",
     "Der Absender darf Datensätze dieser Tabelle nicht ändern.", "Odesílatel nesmí měnit záznamy této tabulky."},
    {"why_noadd", "The sender may not add records to this sheet.",
     "Der Absender darf dieser Tabelle keine Datensätze hinzufügen.",
     "Odesílatel nesmí do této tabulky přidávat záznamy."},
    {"why_noremoveother", "The sender may not remove records of other users.",
     "Der Absender darf Datensätze anderer Benutzer nicht entfernen.",
     "Odesílatel nesmí odstraňovat záznamy jiných uživatelů."},
    {"why_noremove", "The sender may not remove records of this sheet.",
     "Der Absender darf Datensätze dieser Tabelle nicht entfernen.",
     "Odesílatel nesmí odstraňovat záznamy této tabulky."},
    {"why_restricted", "The sender may not change the field '%s'.", "Der Absender darf das Feld '%s' nicht ändern.",
     "Odesílatel nesmí měnit pole '%s'."},
    {"why_message", "Only its author changes a message; its addressee only marks it read.",
     "Nur ihr Verfasser ändert eine Nachricht; ihr Empfänger markiert sie nur als gelesen.",
     "Zprávu mění jen její autor; adresát ji jen označí jako přečtenou."},
    {"why_norecord", "The change names no record.", "Die Änderung nennt keinen Datensatz.",
     "Změna neuvádí žádný záznam."},
    {"why_nofield", "This sheet has no field '%s'.", "Diese Tabelle hat kein Feld '%s'.", "Tato tabulka nemá pole '%s'."},
    {"why_unknownsender", "The sender is not a user of this workspace.",
     "Der Absender ist kein Benutzer dieses Arbeitsbereichs.", "Odesílatel není uživatelem tohoto pracovního prostoru."},
    // The dialogs of the sheets' actions and the other windows.
    {"export_title", "Enter the file name", "Dateinamen eingeben", "Zadejte název souboru"},
    {"export_filename", "File name", "Dateiname", "Název souboru"},
    {"export_incomplete", "The file could not be written completely.",
     "Die Datei konnte nicht vollständig geschrieben werden.", "Soubor se nepodařilo zapsat celý."},
    {"invalidfilename", "Invalid file name.", "Ungültiger Dateiname.", "Neplatný název souboru."},
    {"bt_cancel", "Cancel", "Abbrechen", "Zrušit"},
    {"bt_ok", "OK", "OK", "OK"},
    {"key_title", "Password for user key", "Passwort für den Benutzerschlüssel", "Heslo k uživatelskému klíči"},
    {"key_password", "Password", "Passwort", "Heslo"},
    {"key_again", "Password (again)", "Passwort (wiederholen)", "Heslo (znovu)"},
    {"key_generate", "Generate", "Erzeugen", "Vytvořit"},
    {"key_mismatch", "The passwords must be non-empty and equal.",
     "Die Passwörter dürfen nicht leer sein und müssen gleich sein.", "Hesla nesmí být prázdná a musí se shodovat."},
    {"key_notstored", "The password could not be stored.", "Das Passwort konnte nicht gespeichert werden.",
     "Heslo se nepodařilo uložit."},
    {"key_nocertificate", "The user's certificate could not be issued.",
     "Das Zertifikat des Benutzers konnte nicht ausgestellt werden.", "Certifikát uživatele se nepodařilo vystavit."},
    {"join_save", "Save the join file", "Beitrittsdatei speichern", "Uložit soubor pro připojení"},
    {"join_filter", "Join files (*.oakjoin)", "Beitrittsdateien (*.oakjoin)", "Soubory pro připojení (*.oakjoin)"},
    {"key_elsewhere",
     "Keys for this workspace are issued on the administrator's machine, which holds the workspace's authority (the "
     "folder ca/ there): ask your administrator to issue the key.",
     "Schlüssel für diesen Arbeitsbereich werden auf dem Rechner des Administrators ausgestellt, der die Stelle des "
     "Arbeitsbereichs hält (dort den Ordner ca/): bitten Sie Ihren Administrator, den Schlüssel auszustellen.",
     "Klíče pro tento pracovní prostor se vydávají na počítači správce, který drží autoritu pracovního prostoru "
     "(složku ca/): požádejte svého správce, aby klíč vydal."},
    {"join_title", "Join a workspace...", "Arbeitsbereich beitreten...", "Připojit se k pracovnímu prostoru..."},
    {"join_paneltitle", "Join a workspace", "Arbeitsbereich beitreten", "Připojit se k pracovnímu prostoru"},
    {"bt_join", "Join", "Beitreten", "Připojit"},
    {"join_offer",
     "This directory holds no user key. Press OK to join a workspace with the join file (.oakjoin) your "
     "administrator gave you; Cancel ends the program.",
     "Dieser Ordner enthält keinen Benutzerschlüssel. Drücken Sie OK, um mit der Beitrittsdatei (.oakjoin) Ihres "
     "Administrators einem Arbeitsbereich beizutreten; Abbrechen beendet das Programm.",
     "Tato složka neobsahuje žádný uživatelský klíč. Stiskněte OK a připojte se k pracovnímu prostoru souborem "
     "(.oakjoin), který vám dal správce; Zrušit program ukončí."},
    {"join_cannot", "Cannot join: %s", "Beitritt nicht möglich: %s", "Připojení není možné: %s"},
    {"join_joined", "Joined", "Beigetreten", "Připojeno"},
    {"join_joinedtext", "Joined as %s. The workspace will use %s.", "Beigetreten als %s. Der Arbeitsbereich nutzt %s.",
     "Připojeno jako %s. Pracovní prostor použije %s."},
    {"join_notmade", "The join file could not be made: %s.", "Die Beitrittsdatei konnte nicht erstellt werden: %s.",
     "Soubor pro připojení se nepodařilo vytvořit: %s."},
    {"join_notsaved", "The join file could not be saved: %s.", "Die Beitrittsdatei konnte nicht gespeichert werden: %s.",
     "Soubor pro připojení se nepodařilo uložit: %s."},
    // The two "%s" after the paths are the titles of the box's OK and
    // Cancel buttons.
    {"join_savedtext",
     "The join file was saved as %s. Hand it to the new user on a safe way (it holds their key); they join with "
     "\"oak --join %s\" or with \"Join a workspace...\" when oak starts in an empty directory.\n\nSend the "
     "workspace's records to this user now? %s sends them through the relay; %s leaves it for another time "
     "(select the user's row on the user sheet and press its push action, \"Push records\" in the demo).",
     "Die Beitrittsdatei wurde als %s gespeichert. Geben Sie sie dem neuen Benutzer auf sicherem Weg (sie enthält "
     "seinen Schlüssel); er tritt mit \"oak --join %s\" bei oder mit \"Arbeitsbereich beitreten...\", wenn oak in einem "
     "leeren Ordner startet.\n\nDie Datensätze des Arbeitsbereichs jetzt an diesen Benutzer senden? %s "
     "sendet sie über das Relay; %s verschiebt es (die Zeile des Benutzers in der Benutzertabelle wählen und "
     "deren Übertragungsaktion drücken).",
     "Soubor pro připojení byl uložen jako %s. Předejte jej novému uživateli bezpečnou cestou (obsahuje jeho klíč); "
     "připojí se příkazem \"oak --join %s\" nebo volbou \"Připojit se k pracovnímu prostoru...\", když oak spustí v prázdné "
     "složce.\n\nPoslat tomuto uživateli záznamy pracovního prostoru hned? %s je pošle přes relay; %s to "
     "odloží (vyberte řádek uživatele v tabulce uživatelů a stiskněte jeho akci předání)."},
    {"push_notuser", "the sheet %s (%s is not a user here)", "die Tabelle %s (%s ist hier kein Benutzer)",
     "tabulka %s (%s zde není uživatelem)"},
    {"push_maynotsee", "the sheet %s (%s may not see it)", "die Tabelle %s (%s darf sie nicht sehen)",
     "tabulka %s (%s ji nesmí vidět)"},
    {"push_wouldrefuse", "the sheet %s (you may not change all its records, so %s would refuse them)",
     "die Tabelle %s (Sie dürfen nicht alle ihre Datensätze ändern, daher würde %s sie ablehnen)",
     "tabulka %s (nesmíte měnit všechny její záznamy, proto by je %s odmítl)"},
    {"push_othermessages", "%s instant message(s) between other users", "%s Sofortnachricht(en) zwischen anderen Benutzern",
     "rychlé zprávy mezi jinými uživateli: %s"},
    {"push_leftout", "Sent %s record(s) to %s. Left out: %s.", "%s Datensätze an %s gesendet. Ausgelassen: %s.",
     "Odesláno %s záznamů uživateli %s. Vynecháno: %s."},
    {"join_saved", "Join file saved", "Beitrittsdatei gespeichert", "Soubor pro připojení uložen"},
    {"bt_push", "Push", "Übertragen", "Předat"},
    {"bt_later", "Later", "Später", "Později"},
    {"push_title", "Push", "Übertragen", "Předat"},
    {"push_sending", "Sending %s what they may see", "%s erhält, was er sehen darf", "Odesílá se %s, co smí vidět"},
    {"history_title", "History of %s", "Verlauf von %s", "Historie: %s"},
    {"since_title", "Changes since... (%s)", "Änderungen seit... (%s)", "Změny od... (%s)"},
    {"history_since", "Changes of others since", "Änderungen anderer seit", "Změny ostatních od"},
    {"bt_show", "Show", "Anzeigen", "Zobrazit"},
    {"bt_restore", "Restore this value", "Diesen Wert wiederherstellen", "Obnovit tuto hodnotu"},
    {"history_gone", "This value cannot be restored: the record is gone",
     "Dieser Wert kann nicht wiederhergestellt werden: der Datensatz ist weg",
     "Tuto hodnotu nelze obnovit: záznam již neexistuje"},
    {"history_nofield", "You may not change this field", "Sie dürfen dieses Feld nicht ändern",
     "Toto pole nesmíte měnit"},
    {"col_old", "Old value", "Alter Wert", "Původní hodnota"},
    {"col_new", "New value", "Neuer Wert", "Nová hodnota"},
    {"col_who", "Who", "Wer", "Kdo"},
    {"col_outcome", "Outcome", "Ergebnis", "Výsledek"},
    {"out_applied", "applied", "übernommen", "převzato"},
    {"out_removed", "removed", "entfernt", "odstraněno"},
    {"out_lostlater", "lost to a later change", "einer späteren Änderung unterlegen", "přepsáno pozdější změnou"},
    {"out_lostremoval", "lost to a removal", "einer Entfernung unterlegen", "přepsáno odstraněním"},
    {"out_refused", "refused: %s", "abgelehnt: %s", "odmítnuto: %s"},
    {"bt_history", "History...", "Verlauf...", "Historie..."},
    {"bt_changessince", "Changes since...", "Änderungen seit...", "Změny od..."},
    {"history_choose", "Choose a record to see its history", "Wählen Sie einen Datensatz, um seinen Verlauf zu sehen",
     "Vyberte záznam, jehož historii chcete vidět"},
    {"version_line", "%s version %s", "%s Version %s", "%s verze %s"},
    {"build_line", "build %s", "Build %s", "sestavení %s"},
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
    // The report designer: its menus and commands (with their access keys),
    // the tool bar, the status line, the undo steps and its dialogs.
    {"dsg_open", "&Open…", "Ö&ffnen…", "&Otevřít…"},
    {"dsg_save", "&Save", "&Speichern", "&Uložit"},
    {"dsg_saveas", "Save &As…", "Speichern &unter…", "Uložit &jako…"},
    {"dsg_quit", "&Quit", "&Beenden", "&Konec"},
    {"dsg_undo", "&Undo", "&Rückgängig", "&Zpět"},
    {"dsg_redo", "&Redo", "&Wiederherstellen", "&Znovu"},
    {"dsg_delete", "&Delete", "&Löschen", "O&dstranit"},
    {"dsg_selectall", "Select &All", "&Alles auswählen", "Vybrat &vše"},
    {"dsg_edittext", "Edit &Text…", "&Text bearbeiten…", "Upravit &text…"},
    {"dsg_addlabel", "&Label", "&Beschriftung", "&Popisek"},
    {"dsg_alignleft", "Align &Left", "&Links ausrichten", "Zarovnat &vlevo"},
    {"dsg_alignright", "Align &Right", "&Rechts ausrichten", "Zarovnat v&pravo"},
    {"dsg_aligntop", "Align &Top", "&Oben ausrichten", "Zarovnat nahor&u"},
    {"dsg_alignbottom", "Align &Bottom", "&Unten ausrichten", "Zarovnat &dolů"},
    {"dsg_distributeh", "Distribute &Horizontally", "&Waagerecht verteilen", "Rozmístit &vodorovně"},
    {"dsg_distributev", "Distribute &Vertically", "&Senkrecht verteilen", "Rozmístit s&visle"},
    {"dsg_snap", "&Snap to Grid", "Am &Raster ausrichten", "Přichytit k &mřížce"},
    {"dsg_zoomin", "Zoom &In", "&Vergrößern", "Př&iblížit"},
    {"dsg_zoomout", "Zoom &Out", "Ver&kleinern", "&Oddálit"},
    {"dsg_zoomreset", "&Actual Size", "&Originalgröße", "&Skutečná velikost"},
    {"dsg_preview", "&Refresh Preview", "&Vorschau aktualisieren", "&Obnovit náhled"},
    {"dsg_m_file", "&File", "&Datei", "&Soubor"},
    {"dsg_m_edit", "&Edit", "&Bearbeiten", "Úpr&avy"},
    {"dsg_m_insert", "&Insert", "&Einfügen", "&Vložit"},
    {"dsg_m_field", "&Field", "&Feld", "&Pole"},
    {"dsg_m_arrange", "&Arrange", "&Anordnen", "Usp&ořádat"},
    {"dsg_m_view", "&View", "&Ansicht", "&Zobrazení"},
    {"dsg_toolbar", "Layout", "Layout", "Rozvržení"},
    {"dsg_font", "Font", "Schrift", "Písmo"},
    {"dsg_default", "(default)", "(Standard)", "(výchozí)"},
    {"dsg_fontsize", "Font size in points", "Schriftgröße in Punkt", "Velikost písma v bodech"},
    {"dsg_title", "%s[*] — %s — Report designer", "%s[*] — %s — Berichtsdesigner", "%s[*] — %s — Návrhář sestav"},
    {"dsg_untitled", "untitled", "unbenannt", "bez názvu"},
    {"dsg_sheetfields", "Sheet \"%s\": %s fields", "Tabelle „%s“: %s Felder", "Tabulka „%s“: počet polí %s"},
    {"dsg_elements", "%s elements", "%s Elemente", "Počet prvků: %s"},
    {"dsg_element1", "1 element", "1 Element", "1 prvek"},
    {"dsg_selfield", "Field \"%s\": x %s, y %s, width %s, height %s", "Feld „%s“: x %s, y %s, Breite %s, Höhe %s",
     "Pole „%s“: x %s, y %s, šířka %s, výška %s"},
    {"dsg_sellabel", "Label \"%s\": x %s, y %s, width %s, height %s",
     "Beschriftung „%s“: x %s, y %s, Breite %s, Höhe %s", "Popisek „%s“: x %s, y %s, šířka %s, výška %s"},
    {"dsg_saved", "Saved %s", "%s gespeichert", "Uloženo do %s"},
    {"dsg_newlabel", "Label", "Beschriftung", "Popisek"},
    {"dsg_nofield", "The sheet has no field \"%s\"", "Die Tabelle hat kein Feld „%s“", "Tabulka nemá pole „%s“"},
    {"dsg_quoted", "\"%s\"", "„%s“", "„%s“"},
    {"dsg_u_move", "Move", "Verschieben", "Přesunout"},
    {"dsg_u_resize", "Resize", "Größe ändern", "Změnit velikost"},
    {"dsg_u_align", "Align", "Ausrichten", "Zarovnat"},
    {"dsg_u_distribute", "Distribute", "Verteilen", "Rozmístit"},
    {"dsg_u_delete", "Delete", "Löschen", "Odstranit"},
    {"dsg_u_addlabel", "Add label", "Beschriftung einfügen", "Vložit popisek"},
    {"dsg_u_addfield", "Add field", "Feld einfügen", "Vložit pole"},
    {"dsg_u_edittext", "Edit text", "Text bearbeiten", "Upravit text"},
    {"dsg_u_fontfamily", "Font family", "Schriftart", "Rodina písma"},
    {"dsg_u_fontsize", "Font size", "Schriftgröße", "Velikost písma"},
    {"dsg_field_t", "Field", "Feld", "Pole"},
    {"dsg_fieldprompt", "Field of the sheet:", "Feld der Tabelle:", "Pole tabulky:"},
    {"dsg_label_t", "Label", "Beschriftung", "Popisek"},
    {"dsg_textprompt", "Text:", "Text:", "Text:"},
    {"dsg_unknownfields_t", "Unknown fields", "Unbekannte Felder", "Neznámá pole"},
    {"dsg_unknownfields",
     "The layout names fields that the sheet \"%s\" does not have: %s. They are kept as they are (shown in red) and "
     "print nothing.",
     "Das Layout nennt Felder, die die Tabelle „%s“ nicht hat: %s. Sie bleiben, wie sie sind (rot dargestellt), und "
     "drucken nichts.",
     "Rozvržení uvádí pole, která tabulka „%s“ nemá: %s. Zůstávají, jak jsou (zobrazena červeně), a nic netisknou."},
    {"dsg_nolayoutfile_t", "No layout file", "Keine Layout-Datei", "Žádný soubor rozvržení"},
    {"dsg_nolayoutfile", "The sheet name \"%s\" cannot name a layout file.",
     "Der Tabellenname „%s“ kann keine Layout-Datei benennen.", "Název tabulky „%s“ nemůže pojmenovat soubor rozvržení."},
    {"dsg_nosheet_t", "Sheet not found", "Tabelle nicht gefunden", "Tabulka nenalezena"},
    {"dsg_nofields", "%s The new layout has no fields.", "%s Das neue Layout hat keine Felder.",
     "%s Nové rozvržení nemá žádná pole."},
    {"dsg_noconf", "There is no configuration (conf/cro.oak) in this working directory.",
     "In diesem Arbeitsverzeichnis gibt es keine Konfiguration (conf/cro.oak).",
     "V tomto pracovním adresáři není žádná konfigurace (conf/cro.oak)."},
    {"dsg_nosuchsheet", "The configuration declares no sheet \"%s\". It declares: %s.",
     "Die Konfiguration deklariert keine Tabelle „%s“. Sie deklariert: %s.",
     "Konfigurace nedeklaruje tabulku „%s“. Deklaruje: %s."},
    {"dsg_cannotopen_t", "Cannot open the layout", "Das Layout kann nicht geöffnet werden", "Rozvržení nelze otevřít"},
    {"dsg_notlayout", "%s is not a layout file the report can print (%s). The file is left as it is.",
     "%s ist keine Layout-Datei, die der Bericht drucken kann (%s). Die Datei bleibt, wie sie ist.",
     "%s není soubor rozvržení, který sestava umí vytisknout (%s). Soubor zůstává, jak je."},
    {"dsg_why_unreadable", "it cannot be opened or read", "sie lässt sich nicht öffnen oder lesen",
     "nelze ho otevřít ani přečíst"},
    {"dsg_why_notlayout", "its outermost element is not <tool>", "ihr äußerstes Element ist nicht <tool>",
     "jeho vnější prvek není <tool>"},
    {"dsg_unsaved_t", "Unsaved changes", "Ungespeicherte Änderungen", "Neuložené změny"},
    {"dsg_discard", "Discard the changes to this layout and open another one?",
     "Die Änderungen an diesem Layout verwerfen und ein anderes öffnen?",
     "Zahodit změny tohoto rozvržení a otevřít jiné?"},
    {"dsg_saveclosing", "Save the changes to the layout of \"%s\" before closing?",
     "Die Änderungen am Layout von „%s“ vor dem Schließen speichern?",
     "Uložit před zavřením změny rozvržení tabulky „%s“?"},
    {"dsg_openlayout", "Open layout", "Layout öffnen", "Otevřít rozvržení"},
    {"dsg_savelayout", "Save layout", "Layout speichern", "Uložit rozvržení"},
    {"dsg_filter", "Layout files (*.xml)", "Layout-Dateien (*.xml)", "Soubory rozvržení (*.xml)"},
    {"dsg_cannotsave_t", "Cannot save", "Speichern nicht möglich", "Nelze uložit"},
    {"dsg_cannotsave", "The layout cannot be written to %s: %s", "Das Layout kann nicht nach %s geschrieben werden: %s",
     "Rozvržení nelze zapsat do %s: %s"},
    {"dsg_nofonts", "The preview cannot be rendered: the report fonts in fonts/ are missing or unreadable.",
     "Die Vorschau kann nicht erstellt werden: die Berichtsschriften in fonts/ fehlen oder sind nicht lesbar.",
     "Náhled nelze vykreslit: písma sestavy ve složce fonts/ chybí nebo jsou nečitelná."},
    {"dsg_norender", "The preview cannot be rendered.", "Die Vorschau kann nicht erstellt werden.",
     "Náhled nelze vykreslit."},
    // The PDF action's failures beyond a missing layout.
    {"pdf_badlayout", "The layout file %s is not one the report can print. Open it in the report designer to see why.",
     "Die Layout-Datei %s kann der Bericht nicht drucken. Öffnen Sie sie im Berichtsdesigner, um den Grund zu sehen.",
     "Soubor rozvržení %s sestava vytisknout neumí. Otevřete ho v návrháři sestav a uvidíte proč."},
    {"pdf_notwritten",
     "The report could not be written to %s. The report fonts in fonts/ and the folder tmp/ must be there and usable.",
     "Der Bericht konnte nicht nach %s geschrieben werden. Die Berichtsschriften in fonts/ und der Ordner tmp/ müssen "
     "vorhanden und nutzbar sein.",
     "Sestavu nelze zapsat do %s. Písma sestavy ve složce fonts/ a složka tmp/ musí existovat a být použitelné."},
    // The two buttons every released form ends with.
    {"form_designer", "Report designer", "Berichtsdesigner", "Návrhář sestav"},
    {"form_pdf", "Open as PDF", "Als PDF öffnen", "Otevřít jako PDF"},
    // The main window's notice of newly listed conflicts and refused
    // changes (a link to the list), and the notifications of new messages.
    {"notice_conflict", "A new conflict: show the list", "Ein neuer Konflikt: Liste anzeigen",
     "Nový konflikt: zobrazit seznam"},
    {"notice_conflicts", "%s new conflicts: show the list", "%s neue Konflikte: Liste anzeigen",
     "Nové konflikty (%s): zobrazit seznam"},
    {"notice_refused", "A change was refused: show the list", "Eine Änderung wurde abgelehnt: Liste anzeigen",
     "Změna byla odmítnuta: zobrazit seznam"},
    {"notice_refuseds", "%s changes were refused: show the list", "%s Änderungen wurden abgelehnt: Liste anzeigen",
     "Odmítnuté změny (%s): zobrazit seznam"},
    {"msg_new_title", "Instant message from %s for %s", "Sofortnachricht von %s für %s", "Rychlá zpráva od %s pro %s"},
    {"msg_new_line", "New instant message from %s: %s", "Neue Sofortnachricht von %s: %s",
     "Nová rychlá zpráva od %s: %s"},
    {"msg_new_tray", "new instant message", "neue Sofortnachricht", "nová rychlá zpráva"},
    {"msg_nosheet", "This workspace has no instant messages.", "Dieser Arbeitsbereich hat keine Sofortnachrichten.",
     "Tento pracovní prostor nemá rychlé zprávy."},
    // A change of the user's own that the judgement of the rights refused
    // once the rights change reached this copy: field label(s), record, why.
    {"refused_own", "your change of %s in %s was refused: %s", "Ihre Änderung von %s in %s wurde abgelehnt: %s",
     "vaše změna pole %s v záznamu %s byla odmítnuta: %s"},
    {"refused_own_removal", "your removal of %s was refused: %s", "Ihr Löschen von %s wurde abgelehnt: %s",
     "vaše odstranění záznamu %s bylo odmítnuto: %s"},
    {"why_noaddorchange", "The sender may neither add nor change records of this sheet.",
     "Der Absender darf dieser Tabelle weder Datensätze hinzufügen noch sie ändern.",
     "Odesílatel nesmí do této tabulky přidávat záznamy ani je měnit."},
};

// The reasons the program keeps (as the transceiver and the judgement of
// incoming changes write them) and the keys of the sentences they are shown
// as. A reason with "%s" names a field.
struct Reason {
  // Compared byte for byte with the reason as it was written, so this is a matching pattern and
  // not a text for display. If the writer's wording changes by a single character, the row no
  // longer matches and OxLocalizedReason() shows the stored English words instead of a
  // translation.
  const char* stored;
  // For a row whose pattern holds "%s", the sentence under this key needs one "%s" as well, as
  // "why_restricted" and "why_nofield" have; otherwise the field's name is found in the reason but
  // dropped from the sentence.
  const char* key;
};

// Reasons are kept in one fixed English wording and translated only when shown, so a reason stored
// under one language reads correctly after the user switches to another. Several stored reasons
// may share a sentence, as "no record identifier" and "no record" do. Their order does not matter
// for rows without "%s", since those must equal the whole reason.
constexpr Reason kReasons[] = {
    {"its record cannot be read", "why_unreadable"},
    {"its addressee has no unique identifier", "why_noaddressee"},
    {"the relay cannot read it", "why_relayunreadable"},
    {"the relay does not file it under its addressee", "why_relaynoaddressee"},
    {"its sender is not the user the relay knows this instance as", "why_relaysender"},
    {"it would take its addressee over the relay's quota", "why_relayquota"},
    {"the relay refused it", "why_relayrefused"},
    {"no right to change a record of another user", "why_norightother"},
    {"no right to change records", "why_noright"},
    {"no right to add records", "why_noadd"},
    {"no right to add or change records", "why_noaddorchange"},
    {"no right to remove a record of another user", "why_noremoveother"},
    {"no right to remove records", "why_noremove"},
    {"only its author changes a message; its addressee marks it read", "why_message"},
    {"no record identifier", "why_norecord"},
    {"no record", "why_norecord"},
    {"the sender is not a user of this workspace", "why_unknownsender"},
    {"the field '%s' is restricted", "why_restricted"},
    {"the sheet has no field '%s'", "why_nofield"},
};

// The pointer to member picks the column, so one loop serves all three languages: with
// &Entry::german the row of "bt_save" yields "Speichern", with &Entry::czech it yields "Uložit".
// Another language needs a field in Entry, a text in every row, and a place in Tables and in
// stringsForLanguage().
NSMutableDictionary* tableFor(const char* Entry::*column) {
  // A new dictionary is made on each call, so changes a caller makes to its table do not reach a
  // table handed out before or after.
  NSMutableDictionary* table = NSDictionary::dictionaryWithCapacity(64);
  // The rows hold C strings and the dictionary holds objects, so both key and text are wrapped.
  // Lookups must wrap their key in the same way, which is what the overload of OxLocalizedString()
  // for C strings does.
  for (const Entry& e : kEntries)
    table->setObject_forKey(NSString::stringWithUTF8String(e.*column), NSString::stringWithUTF8String(e.key));
  return table;
}

// The table in effect, with one reference, and the lock that guards it.
std::mutex activeTableMutex;
// Null until OxSetActiveStringTable() is first called, normally through OxActivateLanguage().
// Lookups before that do not fail: they answer the key in brackets, such as "[login]". The pointer
// is raw, so its one reference is counted by hand where the table is exchanged.
NSDictionary* activeStringTable = nullptr;

// Works byte by byte, which suits the ASCII names of locales and languages compared here. It does
// not fold letters of more than one byte, so a caller who expects such a letter at the start of a
// name has to list both its forms.
std::string lowercaseASCII(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because the bytes of UTF-8 letters are negative where char
  // is signed, and std::tolower has undefined behaviour for negative arguments other than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Carries the three tables from buildTables() to its callers. The fields are plain pointers and
// add no references, so the struct may be copied or dropped freely but does not keep a table
// alive.
struct OxLocalization::Tables {
  NSMutableDictionary* english;
  NSMutableDictionary* german;
  NSMutableDictionary* czech;
};

// Walks all rows three times on every call and keeps nothing for the next one. That is acceptable
// for a change of language, but code that needs single texts should go through the active table
// with OxLocalizedString() instead of building tables for each lookup.
OxLocalization::Tables OxLocalization::buildTables() {
  return Tables{tableFor(&Entry::english), tableFor(&Entry::german), tableFor(&Entry::czech)};
}

// Gives a new object each time and not a shared one. The functions used through it rely on no
// state of the object, so it does not matter which instance is asked.
OxLocalization* OxLocalization::localization() { return make<OxLocalization>(); }

// The language is determined at the moment of the call, from settings and environment. The answer
// may therefore differ from the active table when the setting has changed since
// OxActivateLanguage() ran, and calling this does not change what OxLocalizedString() answers.
NSMutableDictionary* OxLocalization::localizedStrings() { return stringsForLanguage(OxChosenLanguage()); }

// Expects one of the codes "de", "cs" or "en", compared exactly. Everything else gets the English
// table, null included, so the result does not depend on the caller checking first. A name as a
// user types it, such as "German", would also end in English here; it has to pass through
// OxLanguageOfSettingName() before.
NSMutableDictionary* OxLocalization::stringsForLanguage(NSString* language) {
  Tables tables = buildTables();
  if (language && language->view() == "de") return tables.german;
  if (language && language->view() == "cs") return tables.czech;
  return tables.english;
}

// This and the two functions below answer a fixed language whatever the user has chosen. Each call
// builds the tables of all three languages and hands out one.
NSMutableDictionary* OxLocalization::englishStrings() { return buildTables().english; }

NSMutableDictionary* OxLocalization::germanStrings() { return buildTables().german; }

NSMutableDictionary* OxLocalization::czechStrings() { return buildTables().czech; }

// Replaces the table for all threads at once. The exchange itself is only two pointer moves under
// the lock, so lookups on other threads wait briefly and see either the old table or the new one,
// never a mixture. A null table is stored like any other and turns lookups back to bracketed keys.
void OxSetActiveStringTable(NSDictionary* table) {
  // The new reference is taken before the old one is given up. If the caller passes the table that
  // is already active, its count goes up first and then down again, so it cannot reach zero in
  // between.
  Ref<NSDictionary> next = retainRef(table);
  // Declared outside the locked block so that its destructor runs after the mutex is free. Moved
  // inside, it would release a whole dictionary with all its strings while every lookup waits.
  Ref<NSDictionary> old;
  {
    std::lock_guard<std::mutex> lock(activeTableMutex);
    // adopt() takes over the reference the raw pointer stood for without adding one. Retaining
    // here instead would leave one count too many, and the replaced table would stay in memory for
    // good.
    old = adopt(activeStringTable);
    // leakRef() is the counterpart: it passes the reference held by next to the raw global, so the
    // end of this function does not release the table just installed.
    activeStringTable = next.leakRef();
  }
  // No lookup holds the old table any more: each one takes its own
  // reference to the text it answers while it holds the lock. It goes here,
  // outside the lock.
}

// The result is borrowed: no reference is added for the caller, and the lock covers only the
// reading of the pointer. It is null while no table has been installed. To read a single text,
// OxLocalizedString() is the better way, as it holds its own reference to what it answers.
NSDictionary* OxActiveStringTable() {
  std::lock_guard<std::mutex> lock(activeTableMutex);
  return activeStringTable;
}

// Does not return null for a missing text, so the result can go straight into a label or a format.
// A key without a row comes back in brackets, for example "[bt_foo]", which makes the gap visible
// on the screen without stopping the program. A null key gives "[(null)]".
NSString* OxLocalizedString(NSString* key) {
  if (!key) return NSString::stringWithFormat("[%s]", "(null)");
  // Lives outside the locked block so that the reference taken inside it is still held once the
  // lock is released.
  Ref<NSString> found;
  {
    std::lock_guard<std::mutex> lock(activeTableMutex);
    // The reference is taken while the lock is held. Between releasing the lock and taking it,
    // another thread could install a new table and so free the old one together with this text.
    if (activeStringTable) found = cast<NSString>(activeStringTable->objectForKey(key));
  }
  // Passes the reference on to the current pool, so callers need not release anything, and the
  // text stays valid for them even if the language is switched right afterwards.
  if (found) return autoreleased(std::move(found));
  return NSString::stringWithFormat("[%s]", key->UTF8String());
}

NSString* OxLocalizedString(const char* key) { return OxLocalizedString(NSString::stringWithUTF8String(key)); }

NSString* OxLocalizedStringWith(const char* key, std::initializer_list<std::string_view> values) {
  // Works on a copy, because the string found belongs to the active table and is shared by all who
  // look it up.
  std::string line(OxLocalizedString(key)->view());
  // Start of the part not yet searched. It only moves forward, so each value fills the next
  // placeholder after the one before it.
  size_t from = 0;
  for (std::string_view value : values) {
    size_t at = from;
    // Steps over a "%" that is not followed by s, u or d: in "100 % of %s" the first sign is
    // skipped and the second one is filled. The test for a following character comes before the
    // access to it, which also ends the search at a "%" that closes the line. Placeholders with a
    // width, such as "%02d", are not recognised.
    while ((at = line.find('%', at)) != std::string::npos && at + 1 < line.size() &&
           std::string_view("sud").find(line[at + 1]) == std::string_view::npos)
      ++at;
    // Covers both ways the search can end without a placeholder: no "%" left, or one as the very
    // last character. The remaining values would find nothing either, so the loop stops.
    if (at == std::string::npos || at + 1 >= line.size()) break;
    // A placeholder is two bytes long, the sign and its letter. The value may be longer, shorter
    // or empty, and the line grows or shrinks with it.
    line.replace(at, 2, value);
    // Continues behind the inserted text and not at its start. A value that itself contains "%s",
    // such as a file name typed by the user, is thus kept literally and does not swallow the next
    // value. With "Line %u has %u values" the first sign is at 5; after "12" is put in, the search
    // goes on at 7.
    from = at + value.size();
  }
  // The text is handed over as a C string, so it would end early at a NUL byte inside one of the
  // values.
  return NSString::stringWithUTF8String(line.c_str());
}

// ---- choosing the language ------------------------------------------------------

NSString* OxLanguageOfLocaleName(const char* locale) {
  // Null means that nothing was said about the language, which lets OxLanguageFromEnvironment() go
  // on to the next variable. It must stay distinct from "en", the answer for a locale that is set
  // but is neither German nor Czech.
  if (!locale || !*locale) return nullptr;
  std::string_view name = locale;
  // "de_DE.UTF-8@euro": the language is the part before the territory, the
  // code set and the modifier.
  const std::string language = lowercaseASCII(name.substr(0, name.find_first_of("_.@")));
  // Compares the whole language part and not only its beginning: "de_AT.UTF-8" has been cut to
  // "de" and matches, while a longer name that merely starts with these letters does not.
  if (language == "de") return "de"_ns;
  if (language == "cs") return "cs"_ns;
  // Every other locale ends here, "fr_FR.UTF-8" and "C" alike, because there are only three
  // columns of texts to choose from.
  return "en"_ns;
}

// Accepts what a person may write in the settings: a language's name in English or in itself, or a
// code with or without a territory, in any mixture of ASCII capitals. Unlike
// OxLanguageOfLocaleName() it answers null for a language it does not know, so that the caller can
// report the entry and fall back to the desktop's language instead of silently taking English.
NSString* OxLanguageOfSettingName(NSString* name) {
  if (!name || name->byteLength() == 0) return nullptr;
  const std::string lower = lowercaseASCII(name->view());
  // The names of the languages in English and in themselves ("Č" has no
  // ASCII lower case; both its forms are listed).
  if (lower == "german" || lower == "deutsch") return "de"_ns;
  // The literals are split after the second byte on purpose. A hexadecimal escape takes in all
  // hexadecimal digits that follow, and the next letter, "e", is one; written in one piece, it
  // would become part of the escape. The last form, "cestina", serves users who type without
  // diacritics.
  if (lower == "czech" ||
      lower == "\xC4\x8D"
               "e\xC5\xA1tina" ||
      lower == "\xC4\x8C"
               "e\xC5\xA1tina" ||
      lower == "cestina")
    return "cs"_ns;
  if (lower == "english") return "en"_ns;
  // Cuts a locale name down to its language, with the hyphen accepted as well: "de-AT", "de_AT"
  // and "de" all give "de". When no separator is found, substr() gets npos as its length and keeps
  // the whole word.
  const std::string code = lower.substr(0, lower.find_first_of("_.@-"));
  // The code is checked before it is passed on, because OxLanguageOfLocaleName() would answer "en"
  // for any other word and an unknown entry could no longer be told from a wish for English.
  if (code == "de" || code == "cs" || code == "en") return OxLanguageOfLocaleName(code.c_str());
  return nullptr;
}

// Does not return null: with none of the variables set, the answer is English. It is therefore the
// last step of the choice in OxChosenLanguage().
NSString* OxLanguageFromEnvironment() {
  // This is the precedence POSIX gives these variables for messages: LC_ALL overrides everything,
  // LC_MESSAGES the category, and LANG is the default. Changing the order would make the program
  // disagree with the other programs on the same desktop.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // A variable that is unset or empty yields null and is passed over. One that is set decides at
    // once, even if its language is not among the three: with LC_ALL=C and LANG=de_DE.UTF-8 the
    // result is English, and LANG is not looked at.
    if (NSString* language = OxLanguageOfLocaleName(std::getenv(variable))) return language;
  }
  return "en"_ns;
}

// Null stands for two cases that callers treat alike: no entry, and an entry that names no known
// language. Only the second one is logged, with the value as the user wrote it, so that a
// misspelling can be found. OxDateForm() asks here too, so the date form and the texts follow the
// same entry.
NSString* OxLanguageFromSettings() {
  NSString* value = OxSettingValue("language");
  if (!value) return nullptr;
  // The code is derived from the value on each call and not remembered here.
  NSString* language = OxLanguageOfSettingName(value);
  if (!language)
    NSLog("unknown language '%s' in %s; the desktop's language is used", value->UTF8String(), OxSettingsFileName);
  return language;
}

// The user's own entry outranks the desktop's locale. The result is one of "de", "cs" and "en" and
// is not null, which OxActivateLanguage() relies on when it passes it on unchecked.
NSString* OxChosenLanguage() {
  NSString* language = OxLanguageFromSettings();
  return language ? language : OxLanguageFromEnvironment();
}

// Translates a stored reason by looking for the row it was made from. "the field 'Price' is
// restricted" matches the pattern with "%s"; the part in the gap, "Price", is given to label for
// the name the user knows, and the sentence of "why_restricted" is filled with the answer. A
// reason without a matching row is returned unchanged, so it is still shown, though in the stored
// wording. Null stays null.
NSString* OxLocalizedReason(NSString* reason, const std::function<NSString*(NSString* field)>& label) {
  if (!reason) return nullptr;
  const std::string_view r = reason->view();
  for (const Reason& known : kReasons) {
    const std::string_view pattern = known.stored;
    // Tells the two kinds of rows apart. Only the first "%s" of a pattern counts as a gap; a
    // second one would be compared literally as part of the text after it.
    const size_t hole = pattern.find("%s");
    if (hole == std::string_view::npos) {
      // Requires equality and not a common beginning. Otherwise the reason "no record identifier"
      // could be taken for "no record", and the result would depend on the order of the rows.
      if (r == pattern) return OxLocalizedString(known.key);
      continue;
    }
    const std::string_view before = pattern.substr(0, hole), after = pattern.substr(hole + 2);
    // The length is tested first, for two reasons: it keeps the subtraction below from wrapping
    // around, and it stops the text before and after the gap from overlapping. For "the field
    // 'Price' is restricted" these parts are 11 and 15 bytes and the reason has 31, which leaves 5
    // for the name. The comparison is strict, so a reason with an empty field name does not match.
    if (r.size() > before.size() + after.size() && r.substr(0, before.size()) == before &&
        r.substr(r.size() - after.size()) == after) {
      // The name is copied into a std::string first because a string_view into the middle of the
      // reason has no NUL at its end, and the text that follows would be read along with it.
      NSString* field = NSString::stringWithUTF8String(
          std::string(r.substr(before.size(), r.size() - before.size() - after.size())).c_str());
      // label is optional, and it may answer null for a field it does not know. In both cases the
      // name from the reason is shown, so the sentence does not lose its subject.
      NSString* shown = label ? label(field) : nullptr;
      return OxLocalizedStringWith(known.key, {(shown ? shown : field)->view()});
    }
  }
  return reason;
}

// ---- dates ----------------------------------------------------------------------

namespace {

// Guards only the pointer below. It is separate from the lock of the string table, and no function
// here holds both at once.
std::mutex dateFormMutex;
const char* chosenDateForm = nullptr;  // null: from the environment and the settings

// Follows the same order as the choice of language but asks for LC_TIME in place of LC_MESSAGES,
// so a desktop with English texts and German dates is respected. Empty variables count as unset.
// The result points into the environment and is not copied, so it should be used right away and
// not kept.
const char* localeOfDates() {
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  return nullptr;
}

}  // namespace

// Maps a locale to one of four patterns, all string literals, so the result needs no release and
// stays valid. "de_DE.UTF-8" gives "dd.MM.yyyy", "en_US.UTF-8" gives "MM/dd/yyyy" and
// "en_GB.UTF-8" gives "dd/MM/yyyy". The unpadded "d.M.yyyy" is returned only when the locale says
// nothing about a country or language, and OxDateForm() recognises that case by this very text.
const char* OxDateFormOfLocaleName(const char* locale) {
  if (!locale || !*locale) return "d.M.yyyy";
  std::string_view name = locale;
  // The underscore is not among the separators here, as it is in OxLanguageOfLocaleName(), because
  // the territory behind it is still needed to tell American from other English dates. Code set
  // and modifier are cut off first, so that "en_US.UTF-8" leaves "en_us".
  const std::string lower = lowercaseASCII(name.substr(0, name.find_first_of(".@")));
  // Tested after the code set is removed, so "C.UTF-8" counts as the plain locale too.
  if (lower == "c" || lower == "posix") return "d.M.yyyy";
  const std::string language = lower.substr(0, lower.find('_'));
  if (language == "de" || language == "cs") return "dd.MM.yyyy";
  if (language == "en") {
    // A bare "en" without a territory is treated as American. With one, the part after the
    // underscore decides: "en_gb" gives "gb" and so the day comes first. The names were lowercased
    // above, hence the comparison with "us" in small letters.
    const std::string territory = lower.find('_') == std::string::npos ? "us" : lower.substr(lower.find('_') + 1);
    return territory == "us" ? "MM/dd/yyyy" : "dd/MM/yyyy";
  }
  // The form for the other languages, such as "fr_FR": the day first and two digits for day and
  // month.
  return "dd.MM.yyyy";
}

// Three sources, strongest first: a form set with OxSetDateForm(), then a language chosen in the
// settings where it differs from the locale, then the locale. The last two are worked out anew at
// each call, so nothing has to be refreshed when the settings change. The result is a literal or
// the pointer that was set, and the caller does not release it.
const char* OxDateForm() {
  {
    // The lock ends with this block, before the environment and the settings are read. Nothing
    // that calls out of this function or logs a line happens while the mutex is held.
    std::lock_guard<std::mutex> lock(dateFormMutex);
    if (chosenDateForm) return chosenDateForm;
  }
  const char* locale = localeOfDates();
  const char* form = OxDateFormOfLocaleName(locale);
  // A language chosen in the settings brings its own form unless the
  // locale is of that language.
  if (NSString* setting = OxLanguageFromSettings()) {
    // Null when no locale is set. The test for that stands before the use of view() in the
    // condition below and has to stay there.
    NSString* ofLocale = OxLanguageOfLocaleName(locale);
    // The plain locale needs its own test because OxLanguageOfLocaleName("C") answers "en". With
    // the setting "english" the two languages would then look equal, and the unpadded form would
    // remain although the user has named a language.
    const bool plain = std::string_view(form) == "d.M.yyyy";
    // With the locale en_GB.UTF-8, the setting "english" leaves "dd/MM/yyyy" in place, since the
    // locale is the more exact source for the same language. The setting "german" differs from it
    // and brings "dd.MM.yyyy". With de_DE.UTF-8 and "english" the form becomes "MM/dd/yyyy", as a
    // setting carries no territory.
    if (plain || !ofLocale || ofLocale->view() != setting->view())
      form = setting->view() == "en" ? "MM/dd/yyyy" : "dd.MM.yyyy";
  }
  return form;
}

// Stores the pointer and not a copy of the text, so the form has to outlive its use; a string
// literal does. Null goes back to the automatic choice. The form should be built from runs of d, M
// and y with separators between them, which is what OxDateText() reads.
void OxSetDateForm(const char* form) {
  std::lock_guard<std::mutex> lock(dateFormMutex);
  chosenDateForm = form;
}

// Reads the form run by run. For 5 March 2024, "dd.MM.yyyy" splits into "dd", ".", "MM", "." and
// "yyyy" and gives "05.03.2024"; "d.M.yyyy" gives "5.3.2024", and "MM/dd/yyyy" gives "03/05/2024".
// A null date gives null and not an empty text, so callers that build a line from the result have
// to check for it.
NSString* OxDateText(NSDate* date, bool withTime) {
  if (!date) return nullptr;
  const NSSystemTime t = date->systemTime();
  std::string out;
  // Fetched once before the loop, so a form set by another thread in the meantime cannot mix two
  // patterns in one date.
  const std::string_view form = OxDateForm();
  for (size_t i = 0; i < form.size();) {
    const char c = form[i];
    // Length of the run of equal characters that starts at i. It is at least 1, so the loop moves
    // on with every round.
    size_t run = 1;
    while (i + run < form.size() && form[i + run] == c) ++run;
    // Large enough for any int: a sign, ten digits and the closing NUL take 12 bytes.
    char part[24];
    if (c == 'd') {
      // Two or more letters ask for a leading zero, a single one does not. The number is not cut
      // to the width, so the 15th is "15" in both cases.
      std::snprintf(part, sizeof part, run >= 2 ? "%02d" : "%d", static_cast<int>(t.day));
      out += part;
    } else if (c == 'M') {
      std::snprintf(part, sizeof part, run >= 2 ? "%02d" : "%d", static_cast<int>(t.month));
      out += part;
    } else if (c == 'y') {
      // The year is written in full whatever the length of the run: "yy" would give 2024 just as
      // "yyyy" does.
      std::snprintf(part, sizeof part, "%d", static_cast<int>(t.year));
      out += part;
    } else {
      // Everything that is not d, M or y is copied as it stands, with its repetitions. Letters
      // count as separators here, so a form cannot ask for hours or minutes; the clock is added
      // below.
      out.append(run, c);
    }
    i += run;
  }
  // A date at exactly midnight is taken as a day without a time and shown without a clock, unless
  // the caller asks for one with withTime. Any other time is shown in any case: 14:05:09 adds "
  // 14:05:09". The parameter can thus force the clock but not suppress it.
  if (withTime || t.hour != 0 || t.minute != 0 || t.second != 0) {
    char clock[32];
    std::snprintf(clock, sizeof clock, " %02d:%02d:%02d", static_cast<int>(t.hour), static_cast<int>(t.minute),
                  static_cast<int>(t.second));
    // The clock text brings its own leading space, so nothing is left at the end of the line when
    // it is not added.
    out += clock;
  }
  return NSString::stringWithUTF8String(out.c_str());
}

// Puts the chosen language into effect and returns its code. It has to run before texts are shown,
// since until then lookups answer bracketed keys, and again after the setting changes. Only later
// lookups are affected: texts already handed out are strings of their own and keep their language,
// so windows built from them have to be filled again.
NSString* OxActivateLanguage() {
  // Determined once and used for both steps below, so that the program's texts and the interface
  // cannot end up in different languages if the setting changes in between.
  NSString* language = OxChosenLanguage();
  // The table is installed before the interface is told, so a text looked up from there already
  // comes in the new language. The active table keeps its own reference and does not depend on the
  // one held by the caller's pool.
  OxSetActiveStringTable(OxLocalization::localization()->stringsForLanguage(language));
  OxSetInterfaceLanguage(language);
  return language;
}

}  // namespace oak
