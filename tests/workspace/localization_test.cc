// The string tables, the lookup with its "[key]" fallback, the choice of
// the language from the environment and the settings file, the version
// classes and the password verifiers. (That Qt's own texts follow the
// choice is shown by the start-up tests, which have a user interface.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSDate.h"
#include "foundation/NSThread.h"
#include "tests/foundation/capture.h"
#include "tests/support/temp_dir.h"
#include "oak/build_settings.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxPassword.h"
#include "workspace/OxSettings.h"
#include "workspace/OxVersion.h"

namespace oak {
namespace {

std::string text(NSObject* o) { return o ? std::string(o->description()->view()) : std::string("<null>"); }

class LocalizationTest : public ::testing::Test {
 protected:
  void SetUp() override { OxSetActiveStringTable(OxLocalization::localization()->germanStrings()); }
  AutoreleasePool pool;
};

TEST_F(LocalizationTest, GermanTableHasEveryKey) {
  const std::string support = OAK_SUPPORT_ADDRESS;
  const struct {
    const char* key;
    std::string german;
  } cases[] = {
      {"error", "Fehler"},
      {"login", "Anmelden"},
      {"alreadyrunning", "Eine Instanz der Anwendung läuft noch."},
      {"noouk", "Kein Benützerschlüssel gefunden"},
      {"nooukfound", "Kein Benützerschlüssel gefunden."},
      {"pleasereport", "Bitte alle Bugs an " + support + " melden."},
      {"bt_new", "Neu"},
      {"bt_save", "Speichern"},
      {"bt_remove", "Entfernen"},
      {"validation_notempty", "Das Eingabefeld '%s' darf nicht leer sein."},
      {"validation_error", "Validierungsfehler"},
      {"creator", "Erstellt von"},
      {"created", "Erstellt am"},
      {"modifier", "Geändert von"},
      {"modified", "Geändert am"},
      {"cannotlaunchpdf", "Kein PDF-Viewer gefunden."},
      {"report_progress", "Bericht"},
      {"loadingsheet", "%s wird geladen…"},
      {"reportsavedas", "Der Bericht wurde als %s gespeichert."},
      {"cannotfindlayoutpdf", "Kein Layout-Schema gefunden. Erstellen Sie bitte eins mit dem Report-Designer."},
      {"unknownsheet", "Unbekannte Tabelle. Delta ignorieren?"},
      {"nouserrow_error", "Falscher Benützerschlüssel."},
      {"removing", "Entfernen"},
      {"areyousure", "Wirklich durchführen?"},
      {"m_File", "Datei"},
      {"m_Quit", "Beenden"},
      {"m_Messages", "Sofortnachrichten"},
      {"m_Compose", "Verfassen..."},
      {"m_Changes", "Änderungen"},
      {"m_Conflicts", "Konflikte..."},
      {"m_SetAside", "Zurückgestellte Änderungen..."},
      {"m_Refused", "Abgelehnte Änderungen..."},
      {"m_Held", "Zurückgehaltene Änderungen..."},
      {"csv_export", "Export"},
      {"csv_exported", "%u Datensätze nach %s exportiert."},
      {"selectrecord", "Bitte wählen Sie zuerst einen Datensatz in der Tabelle aus."},
      {"password", "Passwort:"},
      {"wrongpassword", "Falsches Passwort. Bitte noch einmal versuchen."},
      {"notallowed", "Sie dürfen diesen Datensatz nicht ändern."},
      {"recordgone", "Der Datensatz im Formular existiert nicht mehr; nichts wurde gespeichert."},
      {"notsaved",
       "Der Datensatz wurde nicht gespeichert: Der Datenträger mit %s ist voll oder nicht beschreibbar. Bitte dort "
       "Platz schaffen und noch einmal Speichern drücken."},
      {"removedby", "%s hat den Datensatz im Formular entfernt."},
      {"changedby", "%s hat den Datensatz im Formular geändert."},
      {"msg_state", "Status"},
      {"msg_waiting", "Wartet auf Versand"},
      {"msg_sent", "Gesendet"},
      {"msg_delivered", "Zugestellt"},
      {"msg_read", "Gelesen"},
      {"export_noname", "Bitte geben Sie einen Dateinamen ein."},
      {"bt_close", "Schließen"},
      {"search", "Suchen"},
      {"import_menu", "Importieren..."},
      {"import_title", "Import"},
      {"import_file", "Datei"},
      {"import_choose", "Auswählen..."},
      {"import_column", "Spalte"},
      {"import_field", "Feld"},
      {"import_key", "Abgleich über"},
      {"import_nokey", "(jede Zeile hinzufügen)"},
      {"import_skip", "(nicht importiert)"},
      {"import_dryrun", "Probelauf"},
      {"import_run", "Importieren"},
      {"import_line", "Zeile"},
      {"import_what", "Was"},
      {"import_reason", "Grund"},
      {"import_add", "hinzufügen"},
      {"import_change", "ändern"},
      {"import_same", "unverändert"},
      {"import_refuse", "abgelehnt"},
      {"import_nosheet", "Bitte öffnen Sie zuerst die Tabelle, in die importiert werden soll."},
      {"import_plan", "%u hinzuzufügen, %u zu ändern, %u unverändert, %u abgelehnt."},
      {"import_done", "%u hinzugefügt, %u geändert, %u unverändert, %u abgelehnt."},
      {"import_cancelled", "Abgebrochen: %u hinzugefügt und %u geändert; die übrigen Zeilen wurden nicht importiert."},
      {"import_notstored", "Nicht alle Datensätze konnten gespeichert werden."},
      {"import_cannotread", "Die Datei %s kann nicht gelesen werden."},
      {"import_toobig", "Die Datei ist größer als %u MB."},
      {"import_empty", "Die Datei enthält keine Zeilen."},
      {"import_openquote", "Der Wert in Anführungszeichen ab Zeile %u endet nicht."},
      {"import_afterquote", "Zeile %u hat Text nach einem schließenden Anführungszeichen."},
      {"import_toomany", "Zeile %u hat %u Werte, die Kopfzeile %u."},
      {"import_nothing", "Von dieser Zeile wird nichts importiert."},
      {"import_nodeposit", "Sie dürfen dieser Tabelle keine Datensätze hinzufügen."},
      {"import_noupdate", "Sie dürfen diesen Datensatz nicht ändern."},
      {"import_nofield", "Sie dürfen '%s' nicht ändern."},
      {"import_notdate", "'%s' ist kein Datum ('%s')."},
      {"import_notchoice", "'%s' ist keine Auswahl von '%s' (%s)."},
      {"import_noref", "'%s': kein Datensatz wird als '%s' angezeigt."},
      {"import_ambiguousref", "'%s': mehrere Datensätze werden als '%s' angezeigt."},
      {"import_keytwice", "Der Schlüssel '%s' stand schon in Zeile %u."},
      {"import_keyambiguous", "Mehrere Datensätze haben den Schlüssel '%s'."},
      {"import_notutf8", "Zeile %u ist kein UTF-8-Text."},
      {"sync_instep", "Abgeglichen"},
      {"sync_tosend", "%s zu senden"},
      {"sync_arriving", "%s treffen ein"},
      {"sync_unreachable", "Relay seit %s nicht erreichbar"},
      {"sync_unencrypted", "Unverschlüsseltes Relay"},
      {"readonly_record", "Sie dürfen diesen Datensatz nicht ändern: er wird nur angezeigt."},
      {"unsaved_title", "Ungespeicherte Änderungen"},
      {"unsaved_question", "Die Änderungen an diesem Datensatz speichern, bevor Sie ihn verlassen?"},
      {"conflict", "Inzwischen geändert"},
      {"conflict_question",
       "'%s' wurde von %s am %s in \"%s\" geändert. OK behält Ihren Wert, Abbrechen übernimmt den anderen."},
      {"sync_refused", "Das Relay gibt die Änderungen dieses Benutzers nicht heraus"},
      {"sync_setaside1", "1 Änderung zurückgestellt"},
      {"sync_setaside", "%s Änderungen zurückgestellt"},
      {"sync_receiving", "Änderungen treffen ein: %s"},
      {"sync_received", "%s Änderungen empfangen"},
      {"sync_notagain", "Diese Änderung kann nicht erneut gesendet werden: sie ließ sich nicht lesen oder einreihen"},
      {"list_conflicts", "Konflikte"},
      {"list_refused", "Abgelehnte Änderungen"},
      {"list_setaside", "Zurückgestellte Änderungen"},
      {"list_held", "Zurückgehaltene Änderungen"},
      {"col_sheet", "Tabelle"},
      {"col_record", "Datensatz"},
      {"col_field", "Feld"},
      {"col_kept", "Jetziger Wert"},
      {"col_keptby", "Geschrieben von"},
      {"col_keptat", "Geschrieben am"},
      {"col_lost", "Anderer Wert"},
      {"col_lostby", "Anderer Wert von"},
      {"col_lostat", "Anderer Wert am"},
      {"col_sender", "Von"},
      {"col_addressee", "An"},
      {"col_reason", "Grund"},
      {"col_at", "Wann"},
      {"col_until", "Wartet bis"},
      {"bt_keep", "Behalten"},
      {"bt_takeother", "Den anderen übernehmen"},
      {"bt_tryagain", "Erneut versuchen"},
      {"help_conflicts", "Zwei Benutzer haben dasselbe Feld geändert; die spätere Änderung gilt. Wählen Sie eine Zeile: Behalten lässt den " "jetzigen Wert im Datensatz, Den anderen übernehmen schreibt den anderen Wert. So oder so erhalten alle " "denselben Wert."},
      {"help_refused", "Diese Änderungen anderer wurden hier aus dem genannten Grund nicht übernommen. Bitten Sie den Absender, die " "Änderung erneut vorzunehmen, wenn der Grund behoben ist, oder einen Administrator um das fehlende Recht."},
      {"help_setaside", "Diese Ihrer Änderungen wurden aus dem genannten Grund nicht gesendet. Ist der Grund behoben (etwa hat der " "Empfänger jetzt einen Schlüssel), wählen Sie eine und drücken Sie Erneut versuchen. Eine Änderung, die sich " "nicht lesen ließ, kann nicht gesendet werden: nehmen Sie sie im Formular erneut vor."},
      {"help_held", "Diese Änderungen tragen eine spätere Zeit als die Uhr dieses Computers und warten bis dahin. Warten sie lange, " "prüfen Sie die Uhr dieses Computers und bitten Sie den Absender, seine zu prüfen."},
      {"list_unknown", "(unbekannt)"},
      {"list_gone", "(nicht in dieser Kopie)"},
      {"list_nobody", "(niemand)"},
      {"list_empty", "(leer)"},
      {"why_unreadable", "Die Änderung ließ sich nicht aus der Warteschlange der zu sendenden Änderungen lesen."},
      {"why_noaddressee", "Ihr Empfänger hat noch keinen Schlüssel (keine eindeutige Kennung)."},
      {"why_relayunreadable", "Das Relay kann sie nicht lesen."},
      {"why_relaynoaddressee", "Das Relay kennt ihren Empfänger nicht."},
      {"why_relaysender", "Das Relay kennt diesen Computer als anderen Benutzer."},
      {"why_relayquota", "Sie brächte ihren Empfänger über sein Kontingent auf dem Relay."},
      {"why_relayrefused", "Das Relay hat sie abgelehnt."},
      {"why_norightother", "Der Absender darf Datensätze anderer Benutzer nicht ändern."},
      {"why_noright", "Der Absender darf Datensätze dieser Tabelle nicht ändern."},
      {"why_noadd", "Der Absender darf dieser Tabelle keine Datensätze hinzufügen."},
      {"why_noremoveother", "Der Absender darf Datensätze anderer Benutzer nicht entfernen."},
      {"why_noremove", "Der Absender darf Datensätze dieser Tabelle nicht entfernen."},
      {"why_restricted", "Der Absender darf das Feld '%s' nicht ändern."},
      {"why_message", "Nur ihr Verfasser ändert eine Nachricht; ihr Empfänger markiert sie nur als gelesen."},
      {"why_norecord", "Die Änderung nennt keinen Datensatz."},
      {"why_nofield", "Diese Tabelle hat kein Feld '%s'."},
      {"why_unknownsender", "Der Absender ist kein Benutzer dieses Arbeitsbereichs."},
      {"export_title", "Dateinamen eingeben"},
      {"export_filename", "Dateiname"},
      {"export_incomplete", "Die Datei konnte nicht vollständig geschrieben werden."},
      {"invalidfilename", "Ungültiger Dateiname."},
      {"bt_cancel", "Abbrechen"},
      {"bt_ok", "OK"},
      {"key_title", "Passwort für den Benutzerschlüssel"},
      {"key_password", "Passwort"},
      {"key_again", "Passwort (wiederholen)"},
      {"key_generate", "Erzeugen"},
      {"key_mismatch", "Die Passwörter dürfen nicht leer sein und müssen gleich sein."},
      {"key_notstored", "Das Passwort konnte nicht gespeichert werden."},
      {"key_nocertificate", "Das Zertifikat des Benutzers konnte nicht ausgestellt werden."},
      {"join_save", "Beitrittsdatei speichern"},
      {"join_filter", "Beitrittsdateien (*.oakjoin)"},
      {"key_elsewhere", "Schlüssel für diesen Arbeitsbereich werden auf dem Rechner des Administrators ausgestellt, der die Stelle des " "Arbeitsbereichs hält (dort den Ordner ca/): bitten Sie Ihren Administrator, den Schlüssel auszustellen."},
      {"join_notmade", "Die Beitrittsdatei konnte nicht erstellt werden: %s."},
      {"join_notsaved", "Die Beitrittsdatei konnte nicht gespeichert werden: %s."},
      {"push_notuser", "die Tabelle %s (%s ist hier kein Benutzer)"},
      {"push_maynotsee", "die Tabelle %s (%s darf sie nicht sehen)"},
      {"push_wouldrefuse", "die Tabelle %s (Sie dürfen nicht alle ihre Datensätze ändern, daher würde %s sie ablehnen)"},
      {"push_othermessages", "%s Sofortnachricht(en) zwischen anderen Benutzern"},
      {"join_title", "Arbeitsbereich beitreten..."},
      {"join_paneltitle", "Arbeitsbereich beitreten"},
      {"bt_join", "Beitreten"},
      {"join_offer", "Dieser Ordner enthält keinen Benutzerschlüssel. Drücken Sie OK, um mit der Beitrittsdatei (.oakjoin) Ihres "
       "Administrators einem Arbeitsbereich beizutreten; Abbrechen beendet das Programm."},
      {"join_cannot", "Beitritt nicht möglich: %s"},
      {"join_joined", "Beigetreten"},
      {"join_joinedtext", "Beigetreten als %s. Der Arbeitsbereich nutzt %s."},
      {"join_savedtext", "Die Beitrittsdatei wurde als %s gespeichert. Geben Sie sie dem neuen Benutzer auf sicherem Weg (sie enthält " "seinen Schlüssel); er tritt mit \"oak --join %s\" bei oder mit \"Arbeitsbereich beitreten...\", wenn oak in einem " "leeren Ordner startet.\n\nDie Datensätze des Arbeitsbereichs jetzt an diesen Benutzer senden? %s " "sendet sie über das Relay; %s verschiebt es (die Zeile des Benutzers in der Benutzertabelle wählen und " "deren Übertragungsaktion drücken)."},
      {"push_leftout", "%s Datensätze an %s gesendet. Ausgelassen: %s."},
      {"join_saved", "Beitrittsdatei gespeichert"},
      {"bt_push", "Übertragen"},
      {"bt_later", "Später"},
      {"push_title", "Übertragen"},
      {"push_sending", "%s erhält, was er sehen darf"},
      {"history_title", "Verlauf von %s"},
      {"since_title", "Änderungen seit... (%s)"},
      {"history_since", "Änderungen anderer seit"},
      {"bt_show", "Anzeigen"},
      {"bt_restore", "Diesen Wert wiederherstellen"},
      {"history_gone", "Dieser Wert kann nicht wiederhergestellt werden: der Datensatz ist weg"},
      {"history_nofield", "Sie dürfen dieses Feld nicht ändern"},
      {"col_old", "Alter Wert"},
      {"col_new", "Neuer Wert"},
      {"col_who", "Wer"},
      {"col_outcome", "Ergebnis"},
      {"out_applied", "übernommen"},
      {"out_removed", "entfernt"},
      {"out_lostlater", "einer späteren Änderung unterlegen"},
      {"out_lostremoval", "einer Entfernung unterlegen"},
      {"out_refused", "abgelehnt: %s"},
      {"bt_history", "Verlauf..."},
      {"bt_changessince", "Änderungen seit..."},
      {"history_choose", "Wählen Sie einen Datensatz, um seinen Verlauf zu sehen"},
      {"version_line", "%s Version %s"},
      {"build_line", "Build %s"},
      {"layout_toolarge",
       "Die Layout-Datei %s ist größer als %s MB, mehr darf ein Layout nicht haben; sie wurde nicht gelesen."},
      {"layout_toomany",
       "Die Layout-Datei %s hat mehr als %s Elemente, mehr darf ein Layout nicht haben; sie wurde nicht gelesen."},
      {"designer_previewpages", "Die Vorschau zeigt die ersten %s der %s Seiten des Berichts."},
      {"dsg_open", "Ö&ffnen…"},
      {"dsg_save", "&Speichern"},
      {"dsg_saveas", "Speichern &unter…"},
      {"dsg_quit", "&Beenden"},
      {"dsg_undo", "&Rückgängig"},
      {"dsg_redo", "&Wiederherstellen"},
      {"dsg_delete", "&Löschen"},
      {"dsg_selectall", "&Alles auswählen"},
      {"dsg_edittext", "&Text bearbeiten…"},
      {"dsg_addlabel", "&Beschriftung"},
      {"dsg_alignleft", "&Links ausrichten"},
      {"dsg_alignright", "&Rechts ausrichten"},
      {"dsg_aligntop", "&Oben ausrichten"},
      {"dsg_alignbottom", "&Unten ausrichten"},
      {"dsg_distributeh", "&Waagerecht verteilen"},
      {"dsg_distributev", "&Senkrecht verteilen"},
      {"dsg_snap", "Am &Raster ausrichten"},
      {"dsg_zoomin", "&Vergrößern"},
      {"dsg_zoomout", "Ver&kleinern"},
      {"dsg_zoomreset", "&Originalgröße"},
      {"dsg_preview", "&Vorschau aktualisieren"},
      {"dsg_m_file", "&Datei"},
      {"dsg_m_edit", "&Bearbeiten"},
      {"dsg_m_insert", "&Einfügen"},
      {"dsg_m_field", "&Feld"},
      {"dsg_m_arrange", "&Anordnen"},
      {"dsg_m_view", "&Ansicht"},
      {"dsg_toolbar", "Layout"},
      {"dsg_font", "Schrift"},
      {"dsg_default", "(Standard)"},
      {"dsg_fontsize", "Schriftgröße in Punkt"},
      {"dsg_title", "%s[*] — %s — Berichtsdesigner"},
      {"dsg_untitled", "unbenannt"},
      {"dsg_sheetfields", "Tabelle „%s“: %s Felder"},
      {"dsg_elements", "%s Elemente"},
      {"dsg_element1", "1 Element"},
      {"dsg_selfield", "Feld „%s“: x %s, y %s, Breite %s, Höhe %s"},
      {"dsg_sellabel", "Beschriftung „%s“: x %s, y %s, Breite %s, Höhe %s"},
      {"dsg_saved", "%s gespeichert"},
      {"dsg_newlabel", "Beschriftung"},
      {"dsg_nofield", "Die Tabelle hat kein Feld „%s“"},
      {"dsg_quoted", "„%s“"},
      {"dsg_u_move", "Verschieben"},
      {"dsg_u_resize", "Größe ändern"},
      {"dsg_u_align", "Ausrichten"},
      {"dsg_u_distribute", "Verteilen"},
      {"dsg_u_delete", "Löschen"},
      {"dsg_u_addlabel", "Beschriftung einfügen"},
      {"dsg_u_addfield", "Feld einfügen"},
      {"dsg_u_edittext", "Text bearbeiten"},
      {"dsg_u_fontfamily", "Schriftart"},
      {"dsg_u_fontsize", "Schriftgröße"},
      {"dsg_field_t", "Feld"},
      {"dsg_fieldprompt", "Feld der Tabelle:"},
      {"dsg_label_t", "Beschriftung"},
      {"dsg_textprompt", "Text:"},
      {"dsg_unknownfields_t", "Unbekannte Felder"},
      {"dsg_unknownfields",
       "Das Layout nennt Felder, die die Tabelle „%s“ nicht hat: %s. Sie bleiben, wie sie sind (rot dargestellt), und "
       "drucken nichts."},
      {"dsg_nolayoutfile_t", "Keine Layout-Datei"},
      {"dsg_nolayoutfile", "Der Tabellenname „%s“ kann keine Layout-Datei benennen."},
      {"dsg_nosheet_t", "Tabelle nicht gefunden"},
      {"dsg_nofields", "%s Das neue Layout hat keine Felder."},
      {"dsg_noconf", "In diesem Arbeitsverzeichnis gibt es keine Konfiguration (conf/cro.oak)."},
      {"dsg_nosuchsheet", "Die Konfiguration deklariert keine Tabelle „%s“. Sie deklariert: %s."},
      {"dsg_cannotopen_t", "Das Layout kann nicht geöffnet werden"},
      {"dsg_notlayout", "%s ist keine Layout-Datei, die der Bericht drucken kann (%s). Die Datei bleibt, wie sie ist."},
      {"dsg_why_unreadable", "sie lässt sich nicht öffnen oder lesen"},
      {"dsg_why_notlayout", "ihr äußerstes Element ist nicht <tool>"},
      {"dsg_unsaved_t", "Ungespeicherte Änderungen"},
      {"dsg_discard", "Die Änderungen an diesem Layout verwerfen und ein anderes öffnen?"},
      {"dsg_saveclosing", "Die Änderungen am Layout von „%s“ vor dem Schließen speichern?"},
      {"dsg_openlayout", "Layout öffnen"},
      {"dsg_savelayout", "Layout speichern"},
      {"dsg_filter", "Layout-Dateien (*.xml)"},
      {"dsg_cannotsave_t", "Speichern nicht möglich"},
      {"dsg_cannotsave", "Das Layout kann nicht nach %s geschrieben werden: %s"},
      {"dsg_nofonts", "Die Vorschau kann nicht erstellt werden: die Berichtsschriften in fonts/ fehlen oder sind nicht lesbar."},
      {"dsg_norender", "Die Vorschau kann nicht erstellt werden."},
      {"pdf_badlayout",
       "Die Layout-Datei %s kann der Bericht nicht drucken. Öffnen Sie sie im Berichtsdesigner, um den Grund zu sehen."},
      {"pdf_notwritten",
       "Der Bericht konnte nicht nach %s geschrieben werden. Die Berichtsschriften in fonts/ und der Ordner tmp/ müssen "
       "vorhanden und nutzbar sein."},
      {"form_designer", "Berichtsdesigner"},
      {"form_pdf", "Als PDF öffnen"},
      {"notice_conflict", "Ein neuer Konflikt: Liste anzeigen"},
      {"notice_conflicts", "%s neue Konflikte: Liste anzeigen"},
      {"notice_refused", "Eine Änderung wurde abgelehnt: Liste anzeigen"},
      {"notice_refuseds", "%s Änderungen wurden abgelehnt: Liste anzeigen"},
      {"msg_new_title", "Sofortnachricht von %s für %s"},
      {"msg_new_line", "Neue Sofortnachricht von %s: %s"},
      {"msg_new_tray", "neue Sofortnachricht"},
      {"msg_nosheet", "Dieser Arbeitsbereich hat keine Sofortnachrichten."},
      {"refused_own", "Ihre Änderung von %s in %s wurde abgelehnt: %s"},
      {"refused_own_removal", "Ihr Löschen von %s wurde abgelehnt: %s"},
      {"why_noaddorchange", "Der Absender darf dieser Tabelle weder Datensätze hinzufügen noch sie ändern."},
  };
  for (const auto& c : cases) EXPECT_EQ(text(OxLocalizedString(c.key)), c.german) << c.key;
  EXPECT_EQ(OxActiveStringTable()->count(), sizeof cases / sizeof cases[0]);
}

TEST_F(LocalizationTest, OtherTablesHaveTheSameKeys) {
  OxLocalization* l = OxLocalization::localization();
  NSDictionary* german = l->germanStrings();
  for (NSDictionary* other :
       {static_cast<NSDictionary*>(l->englishStrings()), static_cast<NSDictionary*>(l->czechStrings())}) {
    EXPECT_EQ(other->count(), german->count());
    german->forEach([&](NSObject* key, NSObject*) { EXPECT_NE(other->objectForKey(key), nullptr) << text(key); });
  }
  EXPECT_EQ(text(l->englishStrings()->objectForKey("unknownsheet"_ns)), "Unknown sheet. Ignore delta?");
  EXPECT_EQ(text(l->czechStrings()->objectForKey("removing"_ns)), "Ostranit");
  EXPECT_EQ(text(l->czechStrings()->objectForKey("alreadyrunning"_ns)), "Instance této aplikace již běží.");
  EXPECT_EQ(text(l->englishStrings()->objectForKey("pleasereport"_ns)),
            std::string("Please report all problems to ") + OAK_SUPPORT_ADDRESS + ".");
}

// One date form per locale, and the dates written in it (with the time of
// day when there is one).
TEST(DateFormTest, EachLocaleHasOneFormAndDatesAreWrittenInIt) {
  AutoreleasePool pool;
  const struct {
    const char* locale;
    const char* form;
    const char* date;  // 2026-12-31
    const char* late;  // 2026-03-05 14:03:09
  } cases[] = {
      {"de_DE.UTF-8", "dd.MM.yyyy", "31.12.2026", "05.03.2026 14:03:09"},
      {"cs_CZ.UTF-8", "dd.MM.yyyy", "31.12.2026", "05.03.2026 14:03:09"},
      {"en_US.UTF-8", "MM/dd/yyyy", "12/31/2026", "03/05/2026 14:03:09"},
      {"en", "MM/dd/yyyy", "12/31/2026", "03/05/2026 14:03:09"},
      {"en_GB.UTF-8", "dd/MM/yyyy", "31/12/2026", "05/03/2026 14:03:09"},
      {"C.UTF-8", "d.M.yyyy", "31.12.2026", "5.3.2026 14:03:09"},
      {nullptr, "d.M.yyyy", "31.12.2026", "5.3.2026 14:03:09"},
  };
  NSDate* newYearsEve = NSDate::dateWithString("2026-12-31 00:00:00 +0000"_ns);
  NSDate* afternoon = NSDate::dateWithString("2026-03-05 14:03:09 +0000"_ns);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale ? c.locale : "(none)");
    EXPECT_STREQ(OxDateFormOfLocaleName(c.locale), c.form);
    OxSetDateForm(OxDateFormOfLocaleName(c.locale));
    EXPECT_EQ(text(OxDateText(newYearsEve)), c.date);
    EXPECT_EQ(text(OxDateText(afternoon)), c.late);
  }
  OxSetDateForm("dd.MM.yyyy");
  EXPECT_EQ(text(OxDateText(newYearsEve, true)), "31.12.2026 00:00:00");
  EXPECT_EQ(OxDateText(nullptr), nullptr);
  OxSetDateForm(nullptr);
}

TEST_F(LocalizationTest, PlaceholdersAreFilledInOrder) {
  EXPECT_EQ(text(OxLocalizedStringWith("import_toomany", {"4", "5", "3"})), "Zeile 4 hat 5 Werte, die Kopfzeile 3.");
  EXPECT_EQ(text(OxLocalizedStringWith("sync_setaside", {"100%s"})), "100%s Änderungen zurückgestellt");
  EXPECT_EQ(text(OxLocalizedStringWith("import_toomany", {"4"})), "Zeile 4 hat %u Werte, die Kopfzeile %u.");
}

TEST_F(LocalizationTest, MissingKeyAnswersTheKeyInBrackets) {
  EXPECT_EQ(text(OxLocalizedString("no_such_key")), "[no_such_key]");
  OxSetActiveStringTable(nullptr);
  EXPECT_EQ(text(OxLocalizedString("bt_save")), "[bt_save]");
}

TEST_F(LocalizationTest, ValidationTextIsAFormatForTheLabel) {
  NSString* format = OxLocalizedString("validation_notempty");
  NSString* message = NSString::stringWithFormat(format->UTF8String(), "Name");
  EXPECT_EQ(text(message), "Das Eingabefeld 'Name' darf nicht leer sein.");
}

TEST_F(LocalizationTest, ReplacingTheTableReleasesTheOldOneAndKeepsAnsweredTexts) {
  Ref<NSMutableDictionary> first = adopt(NSMutableDictionary::alloc()->init());
  first->setObject_forKey(NSString::stringWithUTF8String("Erster"), "k"_ns);
  OxSetActiveStringTable(first);
  EXPECT_EQ(first->retainCount(), 2);
  NSString* answered = OxLocalizedString("k");
  OxSetActiveStringTable(OxLocalization::localization()->englishStrings());
  EXPECT_EQ(first->retainCount(), 1) << "the replaced table is released";
  first = nullptr;
  EXPECT_EQ(text(answered), "Erster") << "an answered text outlives its table";
  EXPECT_EQ(text(OxLocalizedString("bt_save")), "Save");
}

// Looks texts up on a thread of its own until told to stop.
class LookupWorker : public NSObject {
  OAK_CLASS(LookupWorker, NSObject)
 public:
  void run(NSObject*) {
    while (!stop.load()) {
      AutoreleasePool inner;
      const std::string save = text(OxLocalizedString("bt_save"));
      if (save != "Save" && save != "Speichern" && save != "Ulo\xC5\xBEit") ++wrong;
      ++lookups;
    }
    finished = true;
  }
  std::atomic<bool> stop{false}, finished{false};
  std::atomic<int> wrong{0}, lookups{0};
};
OAK_DEFINE_CLASS(LookupWorker, NSObject, .methods({oak::method("run:", &LookupWorker::run)}));

TEST_F(LocalizationTest, LookupsOnAnotherThreadWhileTheTableIsReplaced) {
  Ref<LookupWorker> worker = adopt(LookupWorker::alloc());
  NSThread::detachNewThreadSelector_toTarget_withObject("run:", worker, nullptr);
  OxLocalization* l = OxLocalization::localization();
  for (int i = 0; i < 200 || worker->lookups.load() < 100; ++i) {
    AutoreleasePool inner;
    OxSetActiveStringTable(i % 3 == 0 ? l->englishStrings() : i % 3 == 1 ? l->germanStrings() : l->czechStrings());
  }
  worker->stop = true;
  while (!worker->finished.load()) std::this_thread::yield();
  EXPECT_EQ(worker->wrong.load(), 0);
}

// ---- choosing the language ----------------------------------------------------

// Sets or clears an environment variable for one scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LanguageTest, LocaleNamesAndSettingNames) {
  AutoreleasePool pool;
  const struct {
    const char* name;
    const char* locale;   // OxLanguageOfLocaleName, null: none
    const char* setting;  // OxLanguageOfSettingName, null: none
  } cases[] = {
      {"de_DE.UTF-8", "de", "de"},
      {"de", "de", "de"},
      {"de_AT@euro", "de", "de"},
      {"DE_de", "de", "de"},
      {"cs_CZ.UTF-8", "cs", "cs"},
      {"en_GB.UTF-8", "en", "en"},
      {"C", "en", nullptr},
      {"C.UTF-8", "en", nullptr},
      {"POSIX", "en", nullptr},
      {"fr_FR.UTF-8", "en", nullptr},  // the desktop's other languages get English
      {"German", "en", "de"},
      {"deutsch", "en", "de"},
      {"Czech", "en", "cs"},
      {"\xC4\x8C"
       "e\xC5\xA1tina",
       "en", "cs"},
      {"English", "en", "en"},
      {"klingon", "en", nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NSString* locale = OxLanguageOfLocaleName(c.name);
    EXPECT_EQ(locale ? text(locale) : "<null>", c.locale ? c.locale : "<null>");
    NSString* setting = OxLanguageOfSettingName(NSString::stringWithUTF8String(c.name));
    EXPECT_EQ(setting ? text(setting) : "<null>", c.setting ? c.setting : "<null>");
  }
  EXPECT_EQ(OxLanguageOfLocaleName(nullptr), nullptr);
}

TEST(LanguageTest, TheEnvironmentNamesTheLanguageInItsOrder) {
  AutoreleasePool pool;
  const struct {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* language;
  } cases[] = {
      {nullptr, nullptr, nullptr, "en"},
      {nullptr, nullptr, "de_DE.UTF-8", "de"},
      {nullptr, "cs_CZ.UTF-8", "de_DE.UTF-8", "cs"},
      {"C", "cs_CZ.UTF-8", "de_DE.UTF-8", "en"},
      {"de_DE.UTF-8", "cs_CZ.UTF-8", nullptr, "de"},
      {"", "", "cs_CZ.UTF-8", "cs"},  // set but empty counts as not set
  };
  for (const auto& c : cases) {
    ScopedVariable all("LC_ALL", c.lcAll), messages("LC_MESSAGES", c.lcMessages), lang("LANG", c.lang);
    EXPECT_EQ(text(OxLanguageFromEnvironment()), c.language)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " " << (c.lang ? c.lang : "-");
  }
}

// A fresh working directory for each test, left again at its end.
class LanguageChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch.emplace("oak-language-test");
    ASSERT_FALSE(scratch->path().empty());
  }
  void TearDown() override {
    OxSetActiveStringTable(OxLocalization::localization()->germanStrings());
    scratch.reset();
  }
  static void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
  }
  AutoreleasePool pool;
  std::optional<testing::ScratchDir> scratch;
};

TEST_F(LanguageChoiceTest, SettingsLines) {
  const struct {
    const char* contents;
    const char* value;  // null: no setting
  } cases[] = {
      {"language de\n", "de"},
      {"language=cs", "cs"},
      {"  language   =  Deutsch  \r\n", "Deutsch"},
      {"# language de\n", nullptr},
      {"languages de\n", nullptr},
      {"relay example.org\nlanguage de\n\nlanguage cs\n", "cs"},  // the later line wins
      {"language\n", ""},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contents);
    writeFile("settings.txt", c.contents);
    NSString* value = OxSettingValue("language");
    EXPECT_EQ(value ? text(value) : "<null>", c.value ? c.value : "<null>");
  }
  EXPECT_EQ(OxSettingValue("language", "no-such-file.txt"), nullptr);
  writeFile("settings.txt", std::string(70 * 1024, '#'));
  testing::CapturedOutput out;
  EXPECT_EQ(OxSettingValue("language"), nullptr);
  EXPECT_EQ(out.text(), "'settings.txt' is larger than 65536 bytes and is ignored\n");
}

TEST_F(LanguageChoiceTest, TheSettingOverridesTheEnvironment) {
  ScopedVariable all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr), lang("LANG", "de_DE.UTF-8");
  const struct {
    const char* settings;  // null: no settings file
    const char* language;
    const char* save;
    const char* log;
  } cases[] = {
      {nullptr, "de", "Speichern", ""},
      {"language cs\n", "cs", "Ulo\xC5\xBEit", ""},
      {"language English\n", "en", "Save", ""},
      {"language klingon\n", "de", "Speichern",
       "unknown language 'klingon' in settings.txt; the desktop's language is used\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings ? c.settings : "no settings");
    std::remove("settings.txt");
    if (c.settings) writeFile("settings.txt", c.settings);
    testing::CapturedOutput out;
    EXPECT_EQ(text(OxChosenLanguage()), c.language);
    EXPECT_EQ(text(OxActivateLanguage()), c.language);
    EXPECT_EQ(text(OxLocalizedString("bt_save")), c.save);
    EXPECT_EQ(out.text(), std::string(c.log) + c.log) << "once per choice";
  }
}

TEST(VersionTest, AnswersTheFixedVersionTexts) {
  AutoreleasePool pool;
  Ref<OxVersionExt> v = adopt(static_cast<OxVersionExt*>(OxVersionExt::alloc()->init()));
  EXPECT_EQ(text(v->version()), "3.0");
  EXPECT_EQ(text(v->APIVersion()), "1.0");
  EXPECT_TRUE(v->isAlpha());
  EXPECT_FALSE(v->isBeta());
  EXPECT_FALSE(v->isReleaseCandidate());
  EXPECT_EQ(v->ext(), v.get());
  EXPECT_EQ(text(send(v.get(), "version").object), "3.0");
}

TEST(PasswordTest, VerifierChecksTheTypedPassword) {
  AutoreleasePool pool;
  NSString* verifier = OxMakePasswordVerifier("s3cret äö"_ns);
  ASSERT_NE(verifier, nullptr);
  EXPECT_EQ(verifier->view().substr(0, 10), "$argon2id$");
  EXPECT_TRUE(OxIsPasswordVerifier(verifier));
  EXPECT_TRUE(OxPasswordMatches(verifier, "s3cret äö"_ns));
  EXPECT_FALSE(OxPasswordMatches(verifier, "s3cret"_ns));
  EXPECT_FALSE(OxPasswordMatches(verifier, nullptr));
  // Salted: two verifiers of one password differ.
  EXPECT_NE(text(OxMakePasswordVerifier("s3cret äö"_ns)), text(verifier));
}

TEST(PasswordTest, PlainEntryIsComparedDirectly) {
  AutoreleasePool pool;
  EXPECT_FALSE(OxIsPasswordVerifier("geheim"_ns));
  EXPECT_TRUE(OxPasswordMatches("geheim"_ns, "geheim"_ns));
  EXPECT_FALSE(OxPasswordMatches("geheim"_ns, "Geheim"_ns));
  EXPECT_TRUE(OxPasswordMatches(""_ns, nullptr));
  EXPECT_FALSE(OxPasswordMatches(nullptr, ""_ns));
  // A damaged verifier matches nothing, not even its own text.
  EXPECT_FALSE(OxPasswordMatches("$argon2id$v=19$broken"_ns, "$argon2id$v=19$broken"_ns));
}

}  // namespace
}  // namespace oak
