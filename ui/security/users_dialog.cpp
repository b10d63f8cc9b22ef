/*
 * Lists the store's users in a three-column table (name, role, lock state) and runs the admin
 * commands on them: add, remove, change role, set password and unlock. Each button's slot gathers
 * its input from the selected row, the role choice or a UserEditDialog, then calls the matching
 * public command. Each command asks StationAccess::Permit for the admin role, calls the
 * SecurityStore method under the current actor, and ends in Finish, which refreshes the table. An
 * empty returned text means done; the slots show any other text in a message box or in the
 * sub-dialog.
 */
#include "security/users_dialog.h"

#include <algorithm>

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "about/ui_language.h"
#include "security/login_dialog.h"
#include "security/station_access.h"

namespace velmora {

using security::Role;

namespace {

// The actor is read when each command runs, so a change is recorded under whoever is logged in at
// that moment, not when the dialog opened.
security::Actor ActorOf(const StationAccess& access) { return access.CurrentActor(); }

// Turns a combo-box index into a Role, clamped to 0..3: an index of -1 (no current item) becomes 0
// and 7 becomes 3. The cast assumes Role's values follow Viewer, Operator, Engineer, Admin, the
// order the items are added below.
Role RoleAt(int index) { return static_cast<Role>(std::clamp(index, 0, 3)); }

}  // namespace

UsersDialog::UsersDialog(StationAccess* access, QWidget* parent) : QDialog(parent), access_(access) {
  setWindowTitle(tr("用户管理"));
  // Refresh fills the rows; with editing off the table only shows users and selects whole rows,
  // and SelectedName reads column 0 of the current row.
  table_ = new QTableWidget(0, 3, this);
  table_->setObjectName(QStringLiteral("usersTable"));
  table_->setHorizontalHeaderLabels({tr("用户名"), tr("角色"), tr("状态")});
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->verticalHeader()->hide();

  role_ = new QComboBox(this);
  role_->setObjectName(QStringLiteral("roleChoice"));
  // The item indices are what RoleAt turns back into roles, so this order and RoleAt's must agree.
  for (Role r : {Role::Viewer, Role::Operator, Role::Engineer, Role::Admin}) role_->addItem(RoleText(r));

  auto* buttons = new QHBoxLayout;
  const struct {
    const char* text;
    const char* name;
    void (UsersDialog::*command)();
  } commands[] = {
      {QT_TR_NOOP("添加用户"), "addUser", &UsersDialog::AddCommand},
      {QT_TR_NOOP("删除用户"), "removeUser", &UsersDialog::RemoveCommand},
      {QT_TR_NOOP("设为所选角色"), "setRole", &UsersDialog::RoleCommand},
      {QT_TR_NOOP("修改密码"), "setPassword", &UsersDialog::PasswordCommand},
  };
  for (const auto& c : commands) {
    // The texts are marked with QT_TR_NOOP in the table and translated here.
    auto* button = new QPushButton(tr(c.text), this);
    button->setObjectName(QString::fromLatin1(c.name));
    // Without this, Enter pressed in the dialog could click one of the command buttons.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, c.command);
    buttons->addWidget(button);
    // The role choice sits right after the remove button, in front of 设为所选角色, the button that
    // applies it.
    if (c.command == &UsersDialog::RemoveCommand) buttons->addWidget(role_);
  }
  auto* unlock = new QPushButton(tr("解锁"), this);
  unlock->setObjectName(QStringLiteral("unlockUser"));
  unlock->setAutoDefault(false);
  // Unlock has no sub-dialog: it acts at once on the selected row, and the name is not checked
  // here; whatever the store answers is shown.
  connect(unlock, &QPushButton::clicked, this, [this] {
    const QString problem = Unlock(SelectedName());
    if (!problem.isEmpty()) QMessageBox::warning(this, tr("用户管理"), problem);
  });
  buttons->addWidget(unlock);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table_);
  layout->addLayout(buttons);
  resize(620, 360);
  // The table shows the users as soon as the dialog opens.
  Refresh();
}

// Rebuilds every row from the store. Lock state is judged once against now: a user locked until
// 1000 ms after now shows 已锁定, and keeps showing it after the lock expires until the next Refresh.
void UsersDialog::Refresh() {
  const std::vector<security::UserRecord> users = access_->Store().Users();
  const std::int64_t now = security::NowMs();
  table_->setRowCount(static_cast<int>(users.size()));
  for (int row = 0; row < static_cast<int>(users.size()); ++row) {
    const security::UserRecord& u = users[static_cast<std::size_t>(row)];
    const bool locked = u.lockedUntilMs > now;
    table_->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(u.name)));
    table_->setItem(row, 1, new QTableWidgetItem(RoleText(u.role)));
    table_->setItem(row, 2, new QTableWidgetItem(locked ? tr("已锁定") : tr("正常")));
  }
}

// An empty text when no row is current or the row has no name cell; RemoveCommand and
// PasswordCommand stop on it.
QString UsersDialog::SelectedName() const {
  const int row = table_->currentRow();
  return row >= 0 && table_->item(row, 0) != nullptr ? table_->item(row, 0)->text() : QString();
}

// The table is refreshed on success and on refusal alike, so it shows whatever the store holds
// after the attempt.
QString UsersDialog::Finish(bool done, const std::string& message) {
  Refresh();
  return done ? QString() : CoreText(message);
}

// Each command asks again for the admin role: the dialog may outlive a log-out.
QString UsersDialog::AddUser(const QString& name, int role, const QString& password) {
  // A refusal returns before the store is touched, so nothing is changed or audited as a change.
  if (!access_->Permit(Role::Admin, tr("添加用户"))) return RoleNeededText(Role::Admin);
  std::string message;
  const bool done = access_->Store().AddUser(name.toStdString(), RoleAt(role), password.toStdString(),
                                             ActorOf(*access_), message);
  return Finish(done, message);
}

QString UsersDialog::RemoveUser(const QString& name) {
  if (!access_->Permit(Role::Admin, tr("删除用户"))) return RoleNeededText(Role::Admin);
  std::string message;
  return Finish(access_->Store().RemoveUser(name.toStdString(), ActorOf(*access_), message), message);
}

QString UsersDialog::SetRole(const QString& name, int role) {
  if (!access_->Permit(Role::Admin, tr("修改角色"))) return RoleNeededText(Role::Admin);
  std::string message;
  return Finish(access_->Store().SetRole(name.toStdString(), RoleAt(role), ActorOf(*access_), message), message);
}

QString UsersDialog::SetPassword(const QString& name, const QString& password) {
  if (!access_->Permit(Role::Admin, tr("修改密码"))) return RoleNeededText(Role::Admin);
  std::string message;
  const bool done =
      access_->Store().SetPassword(name.toStdString(), password.toStdString(), ActorOf(*access_), message);
  return Finish(done, message);
}

QString UsersDialog::Unlock(const QString& name) {
  if (!access_->Permit(Role::Admin, tr("解锁"))) return RoleNeededText(Role::Admin);
  std::string message;
  return Finish(access_->Store().Unlock(name.toStdString(), ActorOf(*access_), message), message);
}

// The edit dialog stays open while submissions fail: only an empty answer closes it through
// Finish, otherwise the problem is shown and the user can try again. The lambda holds the stack
// dialog by reference, which lives until exec returns.
void UsersDialog::AddCommand() {
  UserEditDialog dialog(UserEditDialog::Mode::NewUser, this);
  connect(&dialog, &UserEditDialog::Submitted, this, [this, &dialog] {
    const QString problem = AddUser(dialog.Name(), dialog.RoleIndex(), dialog.Password());
    if (problem.isEmpty()) {
      dialog.Finish();
    } else {
      dialog.ShowProblem(problem);
    }
  });
  dialog.exec();
}

void UsersDialog::RemoveCommand() {
  const QString name = SelectedName();
  if (name.isEmpty()) return;
  // Only an explicit Yes removes the user.
  if (QMessageBox::question(this, tr("用户管理"), tr("删除用户 \"%1\" ?").arg(name)) != QMessageBox::Yes) return;
  const QString problem = RemoveUser(name);
  if (!problem.isEmpty()) QMessageBox::warning(this, tr("用户管理"), problem);
}

// Applies the role chosen in the combo box to the selected user, with no confirmation asked.
void UsersDialog::RoleCommand() {
  const QString problem = SetRole(SelectedName(), role_->currentIndex());
  if (!problem.isEmpty()) QMessageBox::warning(this, tr("用户管理"), problem);
}

void UsersDialog::PasswordCommand() {
  const QString name = SelectedName();
  if (name.isEmpty()) return;
  UserEditDialog dialog(UserEditDialog::Mode::NewPassword, this, name);
  // The name is captured by value, so the password goes to the user selected when the command
  // began, even if the selection moves.
  connect(&dialog, &UserEditDialog::Submitted, this, [this, &dialog, name] {
    const QString problem = SetPassword(name, dialog.Password());
    if (problem.isEmpty()) {
      dialog.Finish();
    } else {
      dialog.ShowProblem(problem);
    }
  });
  dialog.exec();
}

}  // namespace velmora
