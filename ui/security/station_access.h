#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include "config/station_settings.h"
#include "security/security_store.h"

class QLabel;
class QPushButton;
class QTimer;
class QWidget;

namespace velmora {

// Who uses the window and what they may do. The window opens read-only (a viewer) when
// [Security] RequireLogin=1 and works as an admin would without a log-in when it is 0; acquiring
// and recording go on whoever is logged in or not. Every action of the window is written to the
// audit trail under the logged-in user, or under the operating-system user when nobody is.
//
// Controls are gated by the role they need: a control the role may not use is disabled and its
// tooltip names the role that may. Each command also asks Permit() before it acts, so that no
// other path (a double click, a shortcut, a context menu) gets round the gate.
//
// One StationAccess exists per main window; the other windows reach it through Current(), so
// that their audit and gate calls are one line each. Without one (a window tested on its own)
// everything is permitted and nothing is recorded.
class StationAccess : public QObject {
  Q_OBJECT

 public:
  StationAccess(const std::string& configPath, QWidget* window);
  ~StationAccess() override;

  static StationAccess* Current();

  // The role in effect: the logged-in user's; without a log-in a viewer when log-in is required,
  // an admin otherwise.
  security::Role EffectiveRole() const;
  bool Allows(security::Role need) const;
  // Refuses (with a log line) when the role in effect may not do what needs the role.
  bool Permit(security::Role need, const QString& what);

  // The logged-in user; none when nobody is.
  const std::optional<security::UserRecord>& User() const { return user_; }
  // "张工（工程师）", or the operating-system user when nobody is logged in.
  QString UserText() const;

  // The user and role the audit rows of the window name.
  security::Actor CurrentActor() const;

  // Writes an audit row under the current user (or the operating-system user).
  void Record(const char* action, const std::string& object, const std::string& before = {},
              const std::string& after = {}, const std::string& result = security::kResultOk);

  // Disables the control for roles below need, with a tooltip naming the role that may. The
  // control's own enabling stays with its owner: ApplyGates() after it re-applies the gate.
  void Gate(QWidget* control, security::Role need);
  void ApplyGates();

  // A log-in attempt with the name and password (the log-in dialog's): audited and counted toward
  // lock-out. An empty text when accepted, else why not.
  QString LogIn(const QString& name, const QString& password);
  // Logs the current user out (automatic: after AutoLogoutMin without input).
  void LogOut(bool automatic = false);
  // Logs out the user idle since longer than AutoLogoutMin at nowMs (milliseconds of the idle
  // clock); called by the window's timer, and by tests with a later time.
  void CheckIdle(std::int64_t idleMs);

  // With log-in required and no admin in the database: opens the dialog that creates the first
  // admin (window-modal, so that acquisition and the window go on meanwhile).
  void AskForFirstAdmin();

  // The log-in / log-out button and the user's name for the status line, placed from the status
  // line's rectangle.
  QPushButton* LoginButton() const { return loginButton_; }
  QPushButton* AuditButton() const { return auditButton_; }
  QPushButton* UsersButton() const { return usersButton_; }
  QLabel* UserLabel() const { return userLabel_; }
  void Place(const QRect& status);

  // Opens the log-in dialog, or logs out when someone is logged in (the button's command).
  void LoginCommand();
  // The users dialog (admins) and the audit trail window.
  void UsersCommand();
  void AuditCommand();
  QWidget* UsersWindow() const { return usersDialog_; }
  QWidget* AuditTrailWindow() const { return auditWindow_; }

  // The settings changed: log-in rules are read again.
  void ReloadSettings();

  security::SecurityStore& Store() { return store_; }
  const SecuritySettings& Settings() const { return settings_; }
  const std::string& ConfigPath() const { return configPath_; }

 signals:
  // The role in effect changed: the window refreshes its controls.
  void RoleChanged();
  void LogLine(const QString& line);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void UpdateUserControls();

  std::string configPath_;
  QWidget* window_ = nullptr;
  SecuritySettings settings_;
  security::SecurityStore store_;
  std::optional<security::UserRecord> user_;
  std::string osUser_;
  QPushButton* loginButton_ = nullptr;
  QPushButton* auditButton_ = nullptr;
  QPushButton* usersButton_ = nullptr;
  QLabel* userLabel_ = nullptr;
  QTimer* idleTimer_ = nullptr;
  QRect statusRect_;  // the status line, once placed: the user's name changes width with the user
  QElapsedTimer idleClock_;
  std::int64_t lastInputMs_ = 0;
  struct GatedControl {
    QPointer<QWidget> widget;
    security::Role need;
    bool wanted = true;   // enabled as far as its owner is concerned
    bool gated = false;   // held disabled by the gate
    QString toolTip;      // the control's own tooltip, given back when the gate lifts
  };
  bool applying_ = false;
  std::vector<GatedControl> gates_;
  QPointer<QWidget> usersDialog_;
  QPointer<QWidget> auditWindow_;
};

// One-line hooks for the windows: they do nothing (and permit everything) without a StationAccess.
void AuditAction(const char* action, const std::string& object, const std::string& before = {},
                 const std::string& after = {}, const std::string& result = security::kResultOk);
bool PermitAction(security::Role need, const QString& what);
void GateControl(QWidget* control, security::Role need);
// The name actions are recorded under: the logged-in user, else the operating-system user.
std::string ActingUserName();

// The text "需要「工程师」或更高角色" for a tooltip or a log line, in the window's language.
QString RoleNeededText(security::Role need);
// A role's name in the window's language.
QString RoleText(security::Role role);

}  // namespace velmora
