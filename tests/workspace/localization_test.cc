// The string tables, the lookup with its "[key]" fallback, the version
// classes and the password verifiers.
#include <gtest/gtest.h>

#include <string>

#include "foundation/NSAutoreleasePool.h"
#include "oak/build_settings.h"
#include "workspace/OxLocalization.h"
#include "workspace/OxPassword.h"
#include "workspace/OxVersion.h"

namespace oak {
namespace {

std::string text(NSObject* o) { return o ? std::string(o->description()->view()) : std::string("<null>"); }

class LocalizationTest : public ::testing::Test {
 protected:
  void SetUp() override { OxSetActiveStringTable(OxLocalization::localization()->localizedStrings()); }
  AutoreleasePool pool;
};

TEST_F(LocalizationTest, GermanTableIsInEffectWithEveryKey) {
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
      {"cannotfindlayoutpdf", "Kein Layout-Schema gefunden. Erstellen Sie bitte eins mit dem Report-Designer."},
      {"unknownsheet", "Unbekannte Tabelle. Delta ignorieren?"},
      {"nouserrow_error", "Falscher Benützerschlüssel."},
      {"removing", "Entfernen"},
      {"areyousure", "Wirklich durchführen?"},
      {"m_File", "Datei"},
      {"m_Quit", "Beenden"},
      {"password", "Passwort:"},
      {"wrongpassword", "Falsches Passwort. Bitte noch einmal versuchen."},
      {"notallowed", "Sie dürfen diesen Datensatz nicht ändern."},
      {"recordgone", "Der Datensatz im Formular existiert nicht mehr; nichts wurde gespeichert."},
      {"removedby", "%s hat den Datensatz im Formular entfernt."},
      {"changedby", "%s hat den Datensatz im Formular geändert."},
      {"conflict", "Inzwischen geändert"},
      {"conflict_question",
       "'%s' wurde von %s am %s in \"%s\" geändert. OK behält Ihren Wert, Abbrechen übernimmt den anderen."},
  };
  for (const auto& c : cases) EXPECT_EQ(text(OxLocalizedString(c.key)), c.german) << c.key;
  EXPECT_EQ(OxActiveStringTable()->count(), sizeof cases / sizeof cases[0]);
}

TEST_F(LocalizationTest, OtherTablesHaveTheSameKeys) {
  OxLocalization* l = OxLocalization::localization();
  NSDictionary* german = l->germanStrings();
  for (NSDictionary* other : {static_cast<NSDictionary*>(l->englishStrings()), static_cast<NSDictionary*>(l->czechStrings())}) {
    EXPECT_EQ(other->count(), german->count());
    german->forEach([&](NSObject* key, NSObject*) { EXPECT_NE(other->objectForKey(key), nullptr) << text(key); });
  }
  EXPECT_EQ(text(l->englishStrings()->objectForKey("unknownsheet"_ns)), "Unknown sheet. Ignore delta?");
  EXPECT_EQ(text(l->czechStrings()->objectForKey("removing"_ns)), "Ostranit");
  EXPECT_EQ(text(l->czechStrings()->objectForKey("alreadyrunning"_ns)), "Instance této aplikace již běží.");
  EXPECT_EQ(text(l->englishStrings()->objectForKey("pleasereport"_ns)),
            std::string("Please report all problems to ") + OAK_SUPPORT_ADDRESS + ".");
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
