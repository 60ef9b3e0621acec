// Files a page can point the component at, called as a page calls it
// (through the method dispatcher): a key location naming a huge sparse
// file, a FIFO or a directory; a FIFO or a dangling symbolic link in place
// of the settings file. Each call returns its code without waiting on the
// file and without reading a huge one into memory, and nothing is created
// through a dangling link. A key file reached through a symbolic link
// still signs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/result_codes.h"
#include "base/texts.h"
#include "dialogs/password_dlg.h"
#include "engine/keys_storage.h"
#include "operations/engine_defaults.h"
#include "operations/keys_storage_comp.h"
#include "plugin/method_dispatcher.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/test_support.h"
#include "tests/unit/sign_test_support.h"
#include "text_ids.h"

namespace {

using namespace quenta;
using quenta_test::kSignKeyPassword;
using quenta_test::ScopedEnv;
using quenta_test::ScriptedDialog;
using quenta_test::TempDir;
using quenta_test::ToHex;
using V = ScriptValue;

constexpr char kOrder[] = "1:Kwota:100,00|2:Waluta:PLN|";

long PeakRssKb() {
  struct rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

bool IsFifo(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}
bool IsLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

class HostileFiles : public ::testing::Test {
 protected:
  HostileFiles() : config_("XDG_CONFIG_HOME", dir_.File("config")) {
    SelectLanguage(0);
    components_.Set(true, false);
  }
  void SetUp() override { ASSERT_TRUE(keys().ok) << "test keys could not be made"; }

  static const quenta_test::SignKeyPair& keys() { return quenta_test::SignKeyPair::Get(); }
  std::string SettingsFile() const { return dir_.File("config") + "/norvale/quenta/keys.conf"; }
  void MakeSettingsDir() const {
    quenta_test::RunCommand("mkdir -p '" + dir_.File("config") + "/norvale/quenta'");
  }

  std::string Call(const char* method, const std::vector<ScriptValue>& args) {
    MethodId id;
    EXPECT_TRUE(FindMethodByName(method, &id)) << method;
    ScriptResult r = d_.Call(id, args);
    EXPECT_EQ(r.kind, ScriptResult::kText) << method;
    return r.text;
  }
  // The file key "F" (key a's own format), remembered at `path`.
  std::string AddFileKey(const std::string& path) {
    EXPECT_EQ(Call("SetKey", {V::String("F"), V::String(ToHex("Plik")),
                              V::String(keys().a.ownDigest), V::Int(1)}),
              "0");
    return Call("SetKeyLocation", {V::String("F"), V::String(ToHex(path))});
  }
  std::string Sign2() {
    return Call("Sign2", {V::String(ToHex(kOrder)), V::String("F")});
  }
  void AnswerPassword() {
    ui_.scripts.push_back([](ScriptedDialog& d) {
      EXPECT_EQ(d.ResourceId(), CPasswordDialog::kResourceId);
      d.Type(CPasswordDialog::kEditId, kSignKeyPassword);
      d.Click(kIdcOk);
    });
  }
  // A Sign2 result "0|<signature hex>" that verifies with key a.
  bool SignedByKeyA(const std::string& result) {
    if (result.rfind("0|", 0) != 0) return false;
    return quenta_test::VerifiesWith(keys().a.pub, "sha1", kOrder,
                                     quenta_test::Unhex(result.substr(2)), work_.path());
  }

  TempDir dir_, work_;
  ScopedEnv config_;
  quenta_test::MachineComponents components_;
  quenta_test::ScriptedUi ui_;
  CKeysStorageComp engine_{DefaultEngineServices(ui_)};
  CMethodDispatcher d_{engine_};
};

TEST_F(HostileFiles, KeyFilesThatCannotBeKeysAreRefusedUnread) {
  const std::string huge = dir_.File("huge.prv");
  const std::string justOver = dir_.File("over.prv");
  const std::string fifo = dir_.File("fifo.prv");
  ASSERT_EQ(::truncate((quenta_test::WriteFile(huge, ""), huge).c_str(), 1LL << 30), 0);
  ASSERT_EQ(::truncate((quenta_test::WriteFile(justOver, ""), justOver).c_str(),
                       static_cast<off_t>(CKeysStorage::kMaxKeyFileSize + 1)),
            0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string path;
    const char* code;
  } const cases[] = {
      {"a sparse file of 1 GiB", huge, "19"},
      {"one byte over the limit", justOver, "19"},
      {"a FIFO no one writes to", fifo, "18"},
      {"a directory", dir_.path(), "18"},
  };
  const long peakBefore = PeakRssKb();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui_.messages.clear();
    ui_.fileRequests.clear();
    ui_.dialogs.clear();
    ASSERT_EQ(AddFileKey(c.path), "0");
    // The remembered file is unusable: the user is told and asked for the
    // key file, and picks the same one again.
    ui_.files.push_back(c.path);
    EXPECT_EQ(Sign2(), c.code);
    EXPECT_EQ(ui_.MessageIds(), std::vector<int>{kTextKeyFileNotFound});
    EXPECT_EQ(ui_.fileRequests.size(), 1u);
    EXPECT_TRUE(ui_.dialogs.empty()) << "no password is asked for a file that is not read";
  }
  EXPECT_TRUE(IsFifo(fifo));
  // Nothing near the size of the huge file was ever held (its hex form
  // would be twice that).
  EXPECT_LT(PeakRssKb() - peakBefore, 64L * 1024) << "kB more at the peak";
}

TEST_F(HostileFiles, ASymlinkedKeyFileStillSigns) {
  const std::string link = dir_.File("link.prv");
  ASSERT_EQ(::symlink(keys().a.prvFile.c_str(), link.c_str()), 0);
  ASSERT_EQ(AddFileKey(link), "0");
  AnswerPassword();
  EXPECT_TRUE(SignedByKeyA(Sign2()));
  EXPECT_TRUE(ui_.fileRequests.empty());
  EXPECT_TRUE(ui_.messages.empty());
}

// Opening a FIFO acts: a writer waiting for a reader goes on. A key file
// that is no regular file is looked at, never opened.
TEST_F(HostileFiles, AFifoNamedAsTheKeyFileIsNeverOpened) {
  const std::string fifo = dir_.File("waiting.prv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> writerWentOn{false};
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
    writerWentOn = true;
    if (fd >= 0) ::close(fd);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(AddFileKey(fifo), "0");
  ui_.files.push_back(fifo);
  EXPECT_EQ(Sign2(), "18");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(writerWentOn) << "the FIFO was opened";
  // The test's own reader lets the writer go.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (reader >= 0) ::close(reader);
}

TEST_F(HostileFiles, AFifoInPlaceOfTheSettingsFileIsNeverWaitedOn) {
  MakeSettingsDir();
  ASSERT_EQ(::mkfifo(SettingsFile().c_str(), 0600), 0);
  // The location cannot be stored or read ...
  EXPECT_EQ(AddFileKey(keys().a.prvFile), "1");
  EXPECT_EQ(Call("GetKeyLocation", {V::String("F")}), "509");
  // ... and signing goes on with the file the user picks.
  ui_.files.push_back(keys().a.prvFile);
  AnswerPassword();
  EXPECT_TRUE(SignedByKeyA(Sign2()));
  EXPECT_EQ(ui_.fileRequests.size(), 1u);
  EXPECT_TRUE(IsFifo(SettingsFile()));
}

TEST_F(HostileFiles, NothingIsCreatedThroughADanglingSettingsLink) {
  MakeSettingsDir();
  const std::string target = dir_.File("elsewhere.conf");
  ASSERT_EQ(::symlink(target.c_str(), SettingsFile().c_str()), 0);

  EXPECT_EQ(AddFileKey(keys().a.prvFile), "1");
  EXPECT_EQ(Call("GetKeyLocation", {V::String("F")}), "509");
  // Signing with a chosen file, which the release would remember.
  ui_.files.push_back(keys().a.prvFile);
  AnswerPassword();
  EXPECT_TRUE(SignedByKeyA(Sign2()));

  EXPECT_FALSE(Exists(target)) << "a file was created through the link";
  EXPECT_TRUE(IsLink(SettingsFile())) << "the link was replaced";
  EXPECT_FALSE(Exists(SettingsFile() + ".tmp"));

  // Once the link points at a real file, the settings are written through
  // it and it stays a link.
  quenta_test::WriteFile(target, "");
  EXPECT_EQ(Call("SetKeyLocation", {V::String("F"), V::String(ToHex(keys().a.prvFile))}), "0");
  EXPECT_EQ(Call("GetKeyLocation", {V::String("F")}), "0|" + ToHex(keys().a.prvFile) + "00");
  EXPECT_TRUE(IsLink(SettingsFile()));
  EXPECT_NE(quenta_test::ReadFile(target).find("F="), std::string::npos);
}

}  // namespace
