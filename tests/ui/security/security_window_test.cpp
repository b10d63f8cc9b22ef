// Log-in, roles and the audit trail in the real main window, offscreen, on real files, with the
// module simulator over loopback TCP where acquisition must run: a viewer is refused on every
// path, each role can do its actions and each action leaves its audit row with the keys before
// and after, acquisition goes on through log-outs, the first start asks for an admin, the log-in
// dialog locks a user out, and the users dialog and the audit window work on the same database.

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "alarms/alarm_journal_window.h"
#include "config/config_store.h"
#include "config/station_settings.h"
#include "history/history_reader.h"
#include "main/station_views.h"
#include "main/velmora_dlg.h"
#include "message_box_driver.h"
#include "platform/os_user.h"
#include "security/audit_window.h"
#include "security/login_dialog.h"
#include "security/security_store.h"
#include "security/station_access.h"
#include "security/users_dialog.h"
#include "support/child_process.h"
#include "support/simulator_process.h"
#include "support/temp_dir.h"
#include "window_probe.h"

using namespace velmora;
using velmora::test::MessageBoxDriver;
using velmora::test::SimulatorProcess;
using velmora::test::TempDir;

namespace {

// Timeout in milliseconds for every QTRY wait, signal wait and simulator-backed check in these
// tests.
constexpr int kWait = 15000;

// Looks a push button up by object name; callers dereference the result directly, so the names
// used below must match the window's object names.
QPushButton* Button(const CVelmoraDlg& window, const char* name) { return window.findChild<QPushButton*>(name); }

// The userLabel child shows either the logged-in user with its role or the not-logged-in viewer
// state.
QString UserLabel(const CVelmoraDlg& window) { return window.findChild<QLabel*>("userLabel")->text(); }

// Dialogs the window opens on its own are reached here as top-level widgets; when several of type
// T are visible, the order of topLevelWidgets decides which is returned.
template <typename T>
T* VisibleTopLevel() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* found = qobject_cast<T*>(w); found != nullptr && found->isVisible()) return found;
  }
  return nullptr;
}

// Counts DEV001's readings over all recorded time; returns 0 when the history cannot be opened, so
// a QTRY loop may poll before the database file exists.
std::size_t ReadingCount(const std::string& db) {
  history::HistoryReader reader;
  std::string message;
  std::vector<history::RecordedReading> readings;
  if (!reader.Open(db, message)) return 0;
  reader.ReadReadings("DEV001", history::kStartOfTime, history::kEndOfTime, readings, message);
  return readings.size();
}

}  // namespace

// init gives each test a fresh temporary directory, and each test writes its own configuration and
// users there, so no test sees another's files.
class SecurityWindowTest : public QObject {
  Q_OBJECT

 private:
  // Created in init and released in cleanup, which removes the directory and everything written
  // into it.
  std::unique_ptr<TempDir> dir;
  // The security database path is derived from this path, so the window and the helpers below open
  // the same database.
  std::string configPath;

  // Saves a single DEV001 device on the given loopback port with the log-in requirement and the
  // failed-attempt limit for lockout.
  void WriteConfig(bool requireLogin, int port, int lockoutAttempts = 5) {
    StationSettings settings;
    settings.security.requireLogin = requireLogin;
    settings.security.lockoutAttempts = lockoutAttempts;
    QVERIFY(SaveConfiguration(configPath, {test::TcpDevice("DEV001", port)}, settings));
  }

  // Writes users straight into the security database, each with the password name + "-password".
  // The acting user is "setup", whose audit rows Audit drops.
  void AddUsers(const std::vector<std::pair<std::string, security::Role>>& users) {
    security::SecurityStore store;
    std::string message;
    QVERIFY2(store.Open(security::SecurityDatabasePath(configPath), message), message.c_str());
    for (const auto& [name, role] : users) {
      QVERIFY2(store.AddUser(name, role, name + "-password", {"setup", ""}, message), message.c_str());
    }
  }

  // Opens the database read-only and returns the audit rows, optionally only those of one action,
  // without the "setup" rows. Counts therefore begin with what the window did. Returns an empty
  // list when the database cannot be opened.
  std::vector<security::AuditRecord> Audit(const std::string& action = "") {
    security::SecurityStore store;
    std::string message;
    if (!store.OpenReadOnly(security::SecurityDatabasePath(configPath), message)) return {};
    security::AuditFilter filter;
    filter.action = action;
    std::vector<security::AuditRecord> rows;
    for (security::AuditRecord& r : store.Query(filter)) {
      if (r.user != "setup") rows.push_back(std::move(r));
    }
    return rows;
  }

  // Logs in through the button and the dialog it opens; the dialog's refusal, or "" when accepted.
  QString LogIn(CVelmoraDlg& window, const QString& name, const QString& password) {
    // With nobody logged in, the button opens the log-in dialog; with a user logged in, the same
    // button logs out, as the role test uses it.
    Button(window, "loginButton")->click();
    LoginDialog* dialog = VisibleTopLevel<LoginDialog>();
    if (dialog == nullptr) return QStringLiteral("no dialog");
    dialog->NameEdit()->setText(name);
    dialog->PasswordEdit()->setText(password);
    // accept() checks the name and password; a refused dialog stays visible, so visibility alone
    // tells success from refusal.
    dialog->accept();
    if (!dialog->isVisible()) return {};
    const QString problem = dialog->Problem()->text();
    // Closing the refused dialog keeps the next LogIn from finding this stale one as the visible
    // dialog.
    dialog->reject();
    return problem;
  }

 private slots:
  void init() {
    dir = std::make_unique<TempDir>();
    configPath = dir->File("Velmora.ini");
  }

  // Destroying the TempDir removes the test's configuration, security database and history.
  void cleanup() { dir.reset(); }

  void ViewerIsRefusedOnEveryPath() {
    // No simulator listens on this port; the test only checks that nothing a viewer does gets
    // through.
    WriteConfig(true, test::FreeLoopbackPort());
    AddUsers({{"boss", security::Role::Admin}});
    CVelmoraDlg window(configPath);
    int editorRuns = 0;
    int settingsRuns = 0;
    // The editor and settings dialogs are replaced by counters, so a call that passed the role
    // check would show as a non-zero count instead of a modal dialog blocking the test.
    window.SetDeviceEditorRunner([&editorRuns](const DeviceConfig*) {
      ++editorRuns;
      return DeviceEditorResult{};
    });
    window.SetSettingsDialogRunner([&settingsRuns](const StationSettings&) {
      ++settingsRuns;
      return std::optional<StationSettings>();
    });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(UserLabel(window), QString("未登录（查看员）"));
    QCOMPARE(Button(window, "loginButton")->text(), QString("登录"));

    // Selecting the device lets its owner enable Edit and Delete; the gate keeps them disabled.
    window.findChild<QTableView*>("deviceList")->selectRow(1);
    // Each gated button paired with the tooltip the window must show for it; start and stop share
    // one tip, add, edit, delete and settings another, and the users button has its own.
    const struct {
      const char* button;
      const char* tip;
    } gated[] = {{"startButton", "需要「操作员」或更高角色"}, {"stopButton", "需要「操作员」或更高角色"},
                 {"addButton", "需要「工程师」或更高角色"},   {"editButton", "需要「工程师」或更高角色"},
                 {"deleteButton", "需要「工程师」或更高角色"}, {"settingsButton", "需要「工程师」或更高角色"},
                 {"usersButton", "需要「管理员」角色"}};
    for (const auto& g : gated) {
      QVERIFY2(!Button(window, g.button)->isEnabled(), g.button);
      QCOMPARE(Button(window, g.button)->toolTip(), QString(g.tip));
    }
    // The audit trail stays open to a viewer.
    QVERIFY(Button(window, "auditButton")->isEnabled());

    // The other paths: keys on the focused button, a double click on the device, the commands as
    // a menu or shortcut would run them.
    Button(window, "startButton")->setFocus();
    // Space on the focused start button and Return on the window are both checked against the
    // gate, not only the click.
    QTest::keyClick(Button(window, "startButton"), Qt::Key_Space);
    QTest::keyClick(&window, Qt::Key_Return);
    auto* list = window.findChild<QTableView*>("deviceList");
    // A double click on the device row would open the editor; editorRuns must stay 0.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 1)).center());
    // Calling the commands directly bypasses the buttons' enabled state, so each command must
    // check the role itself.
    window.StartCommand();
    window.AddCommand();
    window.EditCommand();
    window.DeleteCommand();
    window.SettingsCommand();
    QVERIFY(!window.IsAcquisitionRunning());
    QCOMPARE(editorRuns, 0);
    QCOMPARE(settingsRuns, 0);
    // DeleteCommand removed nothing: the single device is still there.
    QCOMPARE(window.DeviceTable().size(), std::size_t{1});
    // Each refused command logs its action with the role it needs.
    QVERIFY(test::LogTexts(window).contains("启动采集：需要「操作员」或更高角色"));
    QVERIFY(test::LogTexts(window).contains("编辑设备：需要「工程师」或更高角色"));

    // The device list's context menu offers only what a viewer may do.
    QStringList menuTexts;
    // Emitting the signal below blocks while the menu runs its own event loop. This timer fires
    // inside that loop, reads the active popup's actions and closes it, which lets the emit return
    // with menuTexts filled.
    QTimer::singleShot(300, list, [&menuTexts] {
      if (QWidget* popup = QApplication::activePopupWidget()) {
        for (QAction* a : popup->actions()) menuTexts << a->text();
        popup->close();
      }
    });
    const QPoint at = list->visualRect(list->model()->index(1, 1)).center();
    emit list->customContextMenuRequested(at);
    QVERIFY(!menuTexts.isEmpty());
    // None of the offered entries may contain the words the window uses for the gated actions.
    for (const QString& text : menuTexts) {
      QVERIFY2(!text.contains("编辑") && !text.contains("删除") && !text.contains("启动") && !text.contains("确认"),
               qPrintable(text));
    }

    // The alarm journal's acknowledgement is gated the same way.
    window.Views().JournalCommand();
    AlarmJournalWindow* journal = window.Views().Journal();
    QVERIFY(journal != nullptr);
    for (const char* name : {"ackButton", "ackAllButton"}) {
      auto* ack = journal->findChild<QPushButton*>(name);
      QVERIFY(!ack->isEnabled());
      QCOMPARE(ack->toolTip(), QString("需要「操作员」或更高角色"));
      // The gate disables the button again at once, so the journal enabling it on a selection
      // cannot get past the role.
      ack->setEnabled(true);  // as the journal does when alarms are selected
      QVERIFY(!ack->isEnabled());
    }
    // Refusals leave no audit row for the refused actions.
    QVERIFY(Audit(security::kActionStart).empty());
    QVERIFY(Audit(security::kActionDeviceEdit).empty());
  }

  void EachRoleDoesItsActionsAndEveryActionIsAudited() {
    // A simulator with one QX-4CV-R1 unit on a free loopback port, so start can bring DEV001
    // online.
    SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-4CV-R1:current=1.25/2/3/4,voltage=230"});
    WriteConfig(true, sim.TcpPort(0));
    AddUsers({{"op", security::Role::Operator}, {"eng", security::Role::Engineer}});
    CVelmoraDlg window(configPath);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(LogIn(window, "op", "op-password"), QString());
    QCOMPARE(UserLabel(window), QString("用户：op（操作员）"));
    QCOMPARE(Button(window, "loginButton")->text(), QString("注销"));
    QVERIFY(Button(window, "startButton")->isEnabled());
    window.findChild<QTableView*>("deviceList")->selectRow(1);
    // An operator may start but not edit, even with a device row selected.
    QVERIFY(!Button(window, "editButton")->isEnabled());
    Button(window, "startButton")->click();
    QVERIFY(window.IsAcquisitionRunning());
    // online reaching 1 shows the device was actually polled before stop.
    QTRY_COMPARE_WITH_TIMEOUT(window.DeviceTable()[0].online, 1, kWait);
    Button(window, "stopButton")->click();
    QVERIFY(!window.IsAcquisitionRunning());
    // Logging out disables start again; the audit gets the logout row under op.
    Button(window, "loginButton")->click();  // log out
    QVERIFY(!Button(window, "startButton")->isEnabled());

    QCOMPARE(LogIn(window, "eng", "eng-password"), QString());
    window.findChild<QTableView*>("deviceList")->selectRow(1);
    QVERIFY(Button(window, "editButton")->isEnabled());
    QVERIFY(!Button(window, "usersButton")->isEnabled());
    // Editor stub: an edit sets channel 1's IMax limit to 12.5, which yields the IMax1 key in the
    // audit. An add, with a null existing device, returns a new DEV002 on port 1.
    window.SetDeviceEditorRunner([](const DeviceConfig* existing) {
      DeviceEditorResult r;
      r.accepted = true;
      r.device = existing != nullptr ? *existing : test::TcpDevice("DEV002", 1);
      if (existing != nullptr) r.device.Channels[1].IMax = {true, 12.5};
      return r;
    });
    // Edit runs before add, giving the audit order edit, add, delete that the expected table
    // keeps.
    Button(window, "editButton")->click();
    Button(window, "addButton")->click();
    {
      // Row 2 is DEV002, added just above. The driver clicks the scripted button on the delete
      // confirmation and is destroyed at the end of the block, which stops its polling.
      MessageBoxDriver driver({QStringLiteral("是")});
      window.findChild<QTableView*>("deviceList")->selectRow(2);
      Button(window, "deleteButton")->click();
    }
    QCOMPARE(window.DeviceTable().size(), std::size_t{1});
    // Settings stub: one change to history retention and one to the daily report. The latter also
    // produces a separate report-schedule row after the settings row.
    window.SetSettingsDialogRunner([](const StationSettings& current) {
      StationSettings s = current;
      s.history.keepDays = 365;
      s.report.daily = true;
      return std::optional<StationSettings>(s);
    });
    Button(window, "settingsButton")->click();

    // The expected audit trail, oldest first. before and after are prefixes, so only the leading
    // keys of each text are pinned.
    const struct {
      const char* action;
      const char* user;
      const char* role;
      const char* object;
      const char* before;  // the start of the before text
      const char* after;   // the start of the after text
    } expected[] = {
        {security::kActionLogin, "op", "operator", "", "", ""},
        {security::kActionStart, "op", "operator", "", "", "devices=1"},
        {security::kActionStop, "op", "operator", "", "", ""},
        {security::kActionLogout, "op", "operator", "", "", ""},
        {security::kActionLogin, "eng", "engineer", "", "", ""},
        {security::kActionDeviceEdit, "eng", "engineer", "DEV001", "IMax1=", "IMax1=12.50"},
        {security::kActionDeviceAdd, "eng", "engineer", "DEV002", "", "Id=DEV002\nName="},
        {security::kActionDeviceDelete, "eng", "engineer", "DEV002", "Id=DEV002\nName=", ""},
        {security::kActionSettings, "eng", "engineer", "Velmora.ini", "History.KeepDays=730\nReport.Daily=0",
         "History.KeepDays=365\nReport.Daily=1"},
        {security::kActionReportSchedule, "eng", "engineer", "Report", "Report.Daily=0", "Report.Daily=1"},
    };
    const std::vector<security::AuditRecord> rows = Audit();
    // The counts must match exactly, so an extra or missing audited action fails here before the
    // row checks.
    QCOMPARE(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const security::AuditRecord& r = rows[i];
      const QString where = QStringLiteral("row %1 %2").arg(i).arg(QString::fromStdString(r.action));
      QVERIFY2(r.action == expected[i].action, qPrintable(where));
      QVERIFY2(r.user == expected[i].user, qPrintable(where));
      QVERIFY2(r.role == expected[i].role, qPrintable(where));
      QVERIFY2(r.object == expected[i].object, qPrintable(where));
      // rfind(prefix, 0) == 0 is a starts-with test. For example, "IMax1=12.50" passes for the
      // prefix "IMax1=", and an empty prefix always passes.
      QVERIFY2(r.before.rfind(expected[i].before, 0) == 0, qPrintable(where + " " + QString::fromStdString(r.before)));
      QVERIFY2(r.after.rfind(expected[i].after, 0) == 0, qPrintable(where + " " + QString::fromStdString(r.after)));
      QVERIFY2(r.result == "ok", qPrintable(where));
    }
    // Only the changed keys: one limit.
    QVERIFY(rows[5].before.find('\n') == std::string::npos);
    // A newline would separate a second key, so one line on each side means only the changed limit
    // was recorded.
    QVERIFY(rows[5].after.find('\n') == std::string::npos);
  }

  void AcquisitionSurvivesLogOutAndAutomaticLogOut() {
    SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-4CV-R1:current=1.25/2/3/4,voltage=230"});
    // Acquisition must keep writing history while nobody is logged in, so a real simulator feeds
    // it here.
    WriteConfig(true, sim.TcpPort(0));
    AddUsers({{"op", security::Role::Operator}});
    const std::string db = dir->File("VelmoraHistory.db");
    CVelmoraDlg window(configPath);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(LogIn(window, "op", "op-password"), QString());
    Button(window, "startButton")->click();
    // Waits for the first stored reading so the later counts start from a database that exists.
    QTRY_VERIFY_WITH_TIMEOUT(ReadingCount(db) >= 1, kWait);

    Button(window, "loginButton")->click();
    QCOMPARE(UserLabel(window), QString("未登录（查看员）"));
    // Logging out does not stop acquisition; the reading count must still grow afterwards.
    QVERIFY(window.IsAcquisitionRunning());
    const std::size_t afterLogOut = ReadingCount(db);
    QTRY_VERIFY_WITH_TIMEOUT(ReadingCount(db) > afterLogOut, kWait);

    QCOMPARE(LogIn(window, "op", "op-password"), QString());
    // This idle check logs the user out automatically, as the next line asserts.
    window.Access().CheckIdle(16 * 60000 + 1000000000LL);
    QVERIFY(!window.Access().User().has_value());
    QVERIFY(window.IsAcquisitionRunning());
    const std::size_t afterAuto = ReadingCount(db);
    QTRY_VERIFY_WITH_TIMEOUT(ReadingCount(db) > afterAuto, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(window.DeviceTable()[0].online, 1, kWait);
    // One manual and one automatic log-out, each audited under its own action.
    QCOMPARE(Audit(security::kActionAutoLogout).size(), std::size_t{1});
    QCOMPARE(Audit(security::kActionLogout).size(), std::size_t{1});
    // Without a user, stop is disabled even though acquisition is still running.
    QVERIFY(!Button(window, "stopButton")->isEnabled());
  }

  // With log-in not required, the window acts as the operating-system user with the admin role, as
  // the audit rows show.
  void WithoutRequiredLogInEverythingWorksAsTheSystemUser() {
    WriteConfig(false, test::FreeLoopbackPort());
    CVelmoraDlg window(configPath);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(UserLabel(window), QString::fromStdString("用户：" + CurrentUserName()));
    for (const char* name : {"startButton", "addButton", "settingsButton", "usersButton"}) {
      QVERIFY2(Button(window, name)->isEnabled(), name);
      // An enabled button carries no gate tooltip.
      QCOMPARE(Button(window, name)->toolTip(), QString());
    }
    Button(window, "startButton")->click();
    QVERIFY(window.IsAcquisitionRunning());
    Button(window, "stopButton")->click();
    const std::vector<security::AuditRecord> rows = Audit();
    // Only start and stop are audited; there is no log-in row because nobody logged in.
    QCOMPARE(rows.size(), std::size_t{2});
    for (const security::AuditRecord& r : rows) {
      QCOMPARE(r.user, CurrentUserName());
      QCOMPARE(r.role, std::string("admin"));
    }
    QCOMPARE(rows[0].action, std::string(security::kActionStart));
    QCOMPARE(rows[1].action, std::string(security::kActionStop));
  }

  void FirstStartAsksForAnAdmin() {
    WriteConfig(true, test::FreeLoopbackPort());
    CVelmoraDlg window(configPath);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    UserEditDialog* dialog = nullptr;
    // With log-in required and no users, the window opens the user dialog by itself; the
    // assignment inside the QTRY keeps the dialog that was found.
    QTRY_VERIFY_WITH_TIMEOUT((dialog = VisibleTopLevel<UserEditDialog>()) != nullptr, kWait);
    QVERIFY(dialog->RoleBox() == nullptr);  // the first user is an admin
    dialog->NameEdit()->setText("boss");
    dialog->PasswordEdit()->setText("boss-password");
    // The repeated password differs from the first, so accept must refuse and keep the dialog open
    // with the mismatch message.
    dialog->AgainEdit()->setText("boss-passwort");
    dialog->accept();
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->findChild<QLabel*>("problem")->text(), QString("两次输入的密码不一致"));
    dialog->AgainEdit()->setText("boss-password");
    dialog->accept();
    QTRY_VERIFY(VisibleTopLevel<UserEditDialog>() == nullptr);
    QCOMPARE(UserLabel(window), QString("用户：boss（管理员）"));
    QVERIFY(Button(window, "usersButton")->isEnabled());
    const std::vector<security::AuditRecord> rows = Audit();
    // Two rows: the admin added under the operating-system user's name, then the new admin's
    // log-in, which shows the first admin is logged in at once.
    QCOMPARE(rows.size(), std::size_t{2});
    QCOMPARE(rows[0].action, std::string(security::kActionUserAdd));
    QCOMPARE(rows[0].user, CurrentUserName());
    QCOMPARE(rows[0].after, std::string("role=admin"));
    QCOMPARE(rows[1].action, std::string(security::kActionLogin));
    QCOMPARE(rows[1].user, std::string("boss"));
  }

  void LogInDialogLocksAUserOut() {
    // Lockout after two failed attempts.
    WriteConfig(true, test::FreeLoopbackPort(), 2);
    AddUsers({{"op", security::Role::Operator}});
    CVelmoraDlg window(configPath);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(LogIn(window, "op", "wrong-one"), QString("用户名或密码错误"));
    // An unknown name gets the same message as a wrong password, so the reply does not tell
    // whether the user exists.
    QCOMPARE(LogIn(window, "nobody", "wrong-one"), QString("用户名或密码错误"));
    // op's second failure reaches the limit of 2, so this refusal mentions the lock.
    QVERIFY(LogIn(window, "op", "wrong-two").contains("锁定"));
    // Once locked, even the right password is refused.
    QVERIFY(LogIn(window, "op", "op-password").contains("锁定"));
    QVERIFY(!window.Access().User().has_value());
    QCOMPARE(Audit(security::kActionLockout).size(), std::size_t{1});
    // Four failed log-ins are audited: both wrong passwords, the unknown name and the refused
    // right password.
    QCOMPARE(Audit(security::kActionLoginFailed).size(), std::size_t{4});
    QVERIFY(test::LogTexts(window).contains("用户 op 已被锁定"));
  }

  void UsersDialogAndAuditWindow() {
    WriteConfig(true, test::FreeLoopbackPort());
    AddUsers({{"boss", security::Role::Admin}});
    CVelmoraDlg window(configPath);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(LogIn(window, "boss", "boss-password"), QString());
    Button(window, "usersButton")->click();
    auto* users = qobject_cast<UsersDialog*>(window.Access().UsersWindow());
    QVERIFY(users != nullptr);
    // Role indexes: the audit below shows index 0 recorded as role=viewer and index 2 as
    // role=engineer.
    QCOMPARE(users->AddUser("anna", 0, "anna-password"), QString());
    QCOMPARE(users->AddUser("anna", 0, "anna-password"), QString("用户 anna 已存在"));
    // The password "short" has five characters and is refused before any user is added.
    QCOMPARE(users->AddUser("bob", 1, "short"), QString("密码至少需要 8 个字符"));
    QCOMPARE(users->SetRole("anna", 2), QString());
    QCOMPARE(users->SetPassword("anna", "anna-password-2"), QString());
    QCOMPARE(users->Unlock("anna"), QString());
    // boss is the only admin, so removing it is refused.
    QCOMPARE(users->RemoveUser("boss"), QString("不能删除最后一个管理员"));
    // anna and boss remain, with anna in the first row.
    QCOMPARE(users->Table()->rowCount(), 2);
    QCOMPARE(users->Table()->item(0, 0)->text(), QString("anna"));
    QCOMPARE(users->Table()->item(0, 1)->text(), QString("工程师"));
    QCOMPARE(users->RemoveUser("anna"), QString());
    QCOMPARE(users->Table()->rowCount(), 1);

    Button(window, "auditButton")->click();
    auto* audit = qobject_cast<AuditWindow*>(window.Access().AuditTrailWindow());
    QVERIFY(audit != nullptr);
    audit->ObjectFilter()->setText("anna");
    audit->Refresh();
    // Five actions on anna, listed in the order they were done: add, role, password, unlock,
    // remove. Row 1 is therefore the role change.
    QCOMPARE(audit->Table()->rowCount(), 5);
    QCOMPARE(audit->Table()->item(1, 3)->text(), QString("修改角色"));
    QCOMPARE(audit->Table()->item(1, 1)->text(), QString("boss"));
    QCOMPARE(audit->Table()->item(1, 5)->text(), QString("role=viewer"));
    QCOMPARE(audit->Table()->item(1, 6)->text(), QString("role=engineer"));
    // Filters combine: object anna together with the user-add action leaves a single row.
    audit->ActionFilter()->setCurrentIndex(audit->ActionFilter()->findData(QString("user-add")));
    audit->Refresh();
    QCOMPARE(audit->Table()->rowCount(), 1);
    std::string error;
    const std::string csv = dir->File("audit.csv");
    QVERIFY2(audit->ExportCsv(csv, error), error.c_str());
    const std::string text = test::ReadFileBytes(csv);
    // The CSV starts with a header row and ends lines with CRLF.
    QVERIFY(text.find("序号,时间,用户,角色,操作,对象,更改前,更改后,结果,散列\r\n") != std::string::npos);
    // The user-add row has an empty before field and role=viewer after, followed by the result and
    // hash columns.
    QVERIFY(text.find(",boss,管理员,添加用户,anna,,role=viewer,成功,") != std::string::npos);
    audit->UserFilter()->setText("nobody");
    audit->Refresh();
    // A user filter that matches nobody empties the table.
    QCOMPARE(audit->Table()->rowCount(), 0);
    audit->VerifyChain();
    // VerifyChain reports through the status label, which is read right after the call.
    QVERIFY(audit->Status()->text().contains("完整"));
  }
};

// QTEST_MAIN creates the QApplication the window and dialogs need, then runs each private slot as
// a test.
QTEST_MAIN(SecurityWindowTest)
#include "security_window_test.moc"
