/*
 * Keeps the station's log-in state and serves as the current access object, which the free
 * functions reach through gCurrent and which lets every action pass when it is null. The
 * constructor reads the security settings, opens the security store, creates the status-line
 * buttons, installs an application-wide event filter and starts the idle timer. The effective role
 * is the logged-in user's role, or else Viewer when log-in is required and Admin when it is not.
 * Gates disable controls whose needed role is not met and restore their tooltip and wanted
 * enabling when lifted. UpdateUserControls runs after each log-in, log-out or settings reload,
 * then emits RoleChanged.
 */
#include "security/station_access.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include "about/ui_language.h"
#include "platform/os_user.h"
#include "security/audit_window.h"
#include "security/login_dialog.h"
#include "security/users_dialog.h"

namespace velmora {

using security::Role;

namespace {

// The constructor sets this pointer, and the destructor clears it only if it still points at that
// object.
StationAccess* gCurrent = nullptr;
// Idle time is checked only at this interval, so an automatic log-out can come up to 15 s late;
// with autoLogoutMin 10 it happens between 600 s and 615 s after the last input.
constexpr int kIdleCheckMs = 15000;
constexpr std::int64_t kMinuteMs = 60000;

}  // namespace

QString RoleText(Role role) { return CoreText(security::RoleDisplayName(role)); }

// Admin is the only role with no "or higher" wording.
QString RoleNeededText(Role need) {
  return need == Role::Admin ? QObject::tr("需要「%1」角色").arg(RoleText(need))
                             : QObject::tr("需要「%1」或更高角色").arg(RoleText(need));
}

void AuditAction(const char* action, const std::string& object, const std::string& before, const std::string& after,
                 const std::string& result) {
  if (gCurrent != nullptr) gCurrent->Record(action, object, before, after, result);
}

bool PermitAction(Role need, const QString& what) { return gCurrent == nullptr || gCurrent->Permit(need, what); }

void GateControl(QWidget* control, Role need) {
  if (gCurrent != nullptr) gCurrent->Gate(control, need);
}

// Without an access object, the operating-system user name is used.
std::string ActingUserName() { return gCurrent != nullptr ? gCurrent->CurrentActor().user : CurrentUserName(); }

StationAccess::StationAccess(const std::string& configPath, QWidget* window)
    : QObject(window), configPath_(configPath), window_(window), osUser_(CurrentUserName()) {
  settings_ = ReadStationSettings(configPath).security;
  std::string message;
  // The failure is emitted from the event loop rather than at once, because nothing can be
  // connected to LogLine while the constructor is still running.
  if (!security::OpenStationSecurity(configPath, settings_, store_, message)) {
    // Without the database nobody can log in; the window stays usable as far as the settings
    // allow, and the log says why.
    QTimer::singleShot(0, this, [this, message] { emit LogLine(CoreText(message)); });
  }
  gCurrent = this;

  userLabel_ = new QLabel(window);
  userLabel_->setObjectName(QStringLiteral("userLabel"));
  userLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The log-in button starts without text; UpdateUserControls sets it to 登录 or 注销.
  const struct {
    QPushButton** button;
    const char* name;
    QString text;
    void (StationAccess::*command)();
  } buttons[] = {
      {&loginButton_, "loginButton", QString(), &StationAccess::LoginCommand},
      {&auditButton_, "auditButton", tr("审计记录"), &StationAccess::AuditCommand},
      {&usersButton_, "usersButton", tr("用户管理"), &StationAccess::UsersCommand},
  };
  for (const auto& b : buttons) {
    *b.button = new QPushButton(b.text, window);
    (*b.button)->setObjectName(QString::fromLatin1(b.name));
    (*b.button)->setAutoDefault(false);
    connect(*b.button, &QPushButton::clicked, this, b.command);
  }
  // Only user management is gated by role; the audit button stays enabled for every role.
  Gate(usersButton_, Role::Admin);

  idleClock_.start();
  // Filtering the whole application lets input in any window, including dialogs, count as
  // activity.
  qApp->installEventFilter(this);
  idleTimer_ = new QTimer(this);
  connect(idleTimer_, &QTimer::timeout, this, [this] { CheckIdle(idleClock_.elapsed()); });
  idleTimer_->start(kIdleCheckMs);
  UpdateUserControls();
}

StationAccess::~StationAccess() {
  if (gCurrent == this) gCurrent = nullptr;
}

StationAccess* StationAccess::Current() { return gCurrent; }

// For example, when log-in is not required and nobody is logged in, the role is Admin.
Role StationAccess::EffectiveRole() const {
  if (user_) return user_->role;
  return settings_.requireLogin ? Role::Viewer : Role::Admin;
}

bool StationAccess::Allows(Role need) const { return security::RoleAllows(EffectiveRole(), need); }

bool StationAccess::Permit(Role need, const QString& what) {
  if (Allows(need)) return true;
  emit LogLine(tr("%1：%2").arg(what, RoleNeededText(need)));
  return false;
}

QString StationAccess::UserText() const {
  if (user_) return tr("用户：%1（%2）").arg(QString::fromStdString(user_->name), RoleText(user_->role));
  if (settings_.requireLogin) return tr("未登录（%1）").arg(RoleText(Role::Viewer));
  return tr("用户：%1").arg(QString::fromStdString(osUser_));
}

security::Actor StationAccess::CurrentActor() const {
  return {user_ ? user_->name : osUser_, security::RoleName(EffectiveRole())};
}

void StationAccess::Record(const char* action, const std::string& object, const std::string& before,
                           const std::string& after, const std::string& result) {
  security::AuditRecord r;
  const security::Actor actor = CurrentActor();
  r.user = actor.user;
  r.role = actor.role;
  r.action = action;
  r.object = object;
  r.before = before;
  r.after = after;
  r.result = result;
  std::string message;
  // A failed append is only logged, and the action being recorded is not undone.
  if (!store_.Append(r, message)) emit LogLine(CoreText(message));
}

void StationAccess::Gate(QWidget* control, Role need) {
  GatedControl g;
  g.widget = control;
  g.need = need;
  // The enabled state at gating time becomes the state restored once the gate lifts.
  g.wanted = control->isEnabled();
  gates_.push_back(g);
  ApplyGates();
}

void StationAccess::ApplyGates() {
  // The flag makes eventFilter ignore the EnabledChange events caused by this loop.
  applying_ = true;
  for (auto it = gates_.begin(); it != gates_.end();) {
    // An entry whose widget pointer tests null is removed from the list.
    if (!it->widget) {
      it = gates_.erase(it);
      continue;
    }
    QWidget* w = it->widget;
    if (!Allows(it->need)) {
      // The original tooltip is saved only on the first gating, so repeated passes do not
      // overwrite it with the role text.
      if (!it->gated) it->toolTip = w->toolTip();
      it->gated = true;
      w->setToolTip(RoleNeededText(it->need));
      w->setEnabled(false);
    } else if (it->gated) {
      it->gated = false;
      w->setToolTip(it->toolTip);
      // The saved wish is restored, not simply true, so a control its owner had disabled stays
      // disabled.
      w->setEnabled(it->wanted);
    }
    ++it;
  }
  applying_ = false;
}

bool StationAccess::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
      // Only key presses, mouse presses and wheel turns count as input; mouse movement does not
      // reset the idle time.
      lastInputMs_ = idleClock_.elapsed();
      break;
    case QEvent::EnabledChange:
      if (applying_) break;
      // An owner enabling a gated control: remembered for when the gate lifts, held disabled now.
      for (GatedControl& g : gates_) {
        if (g.widget != watched || !g.gated) continue;
        // When the owner disables a gated control, wanted becomes false and nothing else changes;
        // when the owner enables one, it is forced back off at once.
        g.wanted = g.widget->isEnabled();
        if (g.wanted) {
          applying_ = true;
          g.widget->setEnabled(false);
          applying_ = false;
        }
      }
      break;
    default:
      break;
  }
  // The filter only observes, and never consumes an event.
  return QObject::eventFilter(watched, event);
}

QString StationAccess::LogIn(const QString& name, const QString& password) {
  if (!store_.IsOpen()) return tr("安全数据库不可用，无法登录");
  const security::LoginOutcome outcome =
      store_.LogIn(name.toStdString(), password.toStdString(), settings_, "");
  if (outcome.result != security::LoginResult::Accepted) {
    if (outcome.lockedNow) emit LogLine(tr("用户 %1 已被锁定").arg(name));
    return CoreText(outcome.message);
  }
  user_ = outcome.user;
  // Resetting the input time means an old lastInputMs_ cannot log the new user out on the next
  // idle check.
  lastInputMs_ = idleClock_.elapsed();
  emit LogLine(tr("%1 已登录").arg(UserText()));
  UpdateUserControls();
  return {};
}

void StationAccess::LogOut(bool automatic) {
  if (!user_) return;
  // The record is written before user_ is reset, so the audit row names the user who is leaving.
  Record(automatic ? security::kActionAutoLogout : security::kActionLogout, "");
  emit LogLine(automatic ? tr("用户 %1 无操作已自动注销").arg(QString::fromStdString(user_->name))
                         : tr("用户 %1 已注销").arg(QString::fromStdString(user_->name)));
  user_.reset();
  UpdateUserControls();
}

void StationAccess::CheckIdle(std::int64_t nowMs) {
  if (!user_ || settings_.autoLogoutMin <= 0) return;
  // With autoLogoutMin 5, the user is logged out once 300000 ms have passed without input.
  if (nowMs - lastInputMs_ >= settings_.autoLogoutMin * kMinuteMs) LogOut(true);
}

void StationAccess::UpdateUserControls() {
  loginButton_->setText(user_ ? tr("注销") : tr("登录"));
  userLabel_->setText(UserText());
  // Placing again is needed because the widths of the button text and the label change with the
  // user; until Place has run, statusRect_ is the default invalid rectangle.
  if (statusRect_.isValid()) Place(statusRect_);
  // Gates lift or close before the owners refresh their own enabling.
  ApplyGates();
  emit RoleChanged();
}

void StationAccess::Place(const QRect& status) {
  statusRect_ = status;
  // Right to left from four fifths of the status line (the service indicator's text ends the
  // line): 用户管理, 审计记录, 登录/注销, the user.
  int right = status.x() + status.width() * 82 / 100;
  for (QPushButton* button : {usersButton_, auditButton_, loginButton_}) {
    const int width = std::max(button->sizeHint().width(), 64);
    button->setGeometry(right - width, status.y(), width, status.height());
    // Raising keeps the buttons above the status line they overlap.
    button->raise();
    right -= width + 4;
  }
  const int labelWidth = userLabel_->sizeHint().width();
  userLabel_->setGeometry(right - 2 - labelWidth, status.y(), labelWidth, status.height());
  userLabel_->raise();
}

void StationAccess::ReloadSettings() {
  settings_ = ReadStationSettings(configPath_).security;
  UpdateUserControls();
}

void StationAccess::LoginCommand() {
  if (user_) {
    LogOut(false);
    return;
  }
  // The dialog deletes itself on close, and open() shows it without blocking this call.
  auto* dialog = new LoginDialog(this, window_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

void StationAccess::AskForFirstAdmin() {
  // The first-admin dialog is offered only when log-in is required, the store is open and it has
  // no admin yet.
  if (!settings_.requireLogin || !store_.IsOpen() || store_.HasAdmin()) return;
  auto* dialog = new UserEditDialog(UserEditDialog::Mode::FirstAdmin, window_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &UserEditDialog::Submitted, this, [this, dialog] {
    std::string message;
    const std::string name = dialog->Name().toStdString();
    // Nobody is logged in at this point, so the operating-system user is recorded as the actor.
    if (!store_.AddUser(name, Role::Admin, dialog->Password().toStdString(), {osUser_, ""}, message)) {
      dialog->ShowProblem(CoreText(message));
      return;
    }
    dialog->Finish();
    // The new admin is logged in at once, and any refusal goes to the log because the dialog is
    // already finishing.
    const QString refused = LogIn(dialog->Name(), dialog->Password());
    if (!refused.isEmpty()) emit LogLine(refused);
  });
  dialog->open();
}

void StationAccess::UsersCommand() {
  if (!Permit(Role::Admin, tr("用户管理"))) return;
  // A new dialog is made only when usersDialog_ tests null; otherwise the existing one is shown
  // and raised.
  if (!usersDialog_) {
    auto* dialog = new UsersDialog(this, window_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    usersDialog_ = dialog;
  }
  usersDialog_->show();
  usersDialog_->raise();
}

void StationAccess::AuditCommand() {
  // The audit window has no role check and reads the store's database path.
  if (!auditWindow_) {
    auto* window = new AuditWindow(store_.Path(), window_);
    window->setAttribute(Qt::WA_DeleteOnClose);
    auditWindow_ = window;
  }
  auditWindow_->show();
  auditWindow_->raise();
}

}  // namespace velmora
