/*
 * Implements the log-in dialog and the user edit dialog, which share an OK/Cancel box and a red,
 * word-wrapped problem label. LoginDialog::accept hands the trimmed name and the password to
 * StationAccess::LogIn and closes only when the refusal text comes back empty.
 * UserEditDialog::accept only checks the input and emits Submitted, leaving the dialog open; the
 * owner then calls Finish to close it or ShowProblem to explain a refusal.
 */
#include "security/login_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "about/ui_language.h"
#include "security/password_hash.h"
#include "security/station_access.h"

namespace velmora {

namespace {

QDialogButtonBox* OkCancel(QDialog* dialog) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  buttons->button(QDialogButtonBox::Ok)->setText(QObject::tr("确定"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QObject::tr("取消"));
  // OK goes to the dialog's accept slot, which both dialogs override, so OK runs their checks
  // instead of closing at once.
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

QLabel* ProblemLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QStringLiteral("problem"));
  label->setStyleSheet(QStringLiteral("color: #b00020"));
  label->setWordWrap(true);
  return label;
}

}  // namespace

LoginDialog::LoginDialog(StationAccess* access, QWidget* parent) : QDialog(parent), access_(access) {
  setWindowTitle(tr("登录"));
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("loginName"));
  password_ = new QLineEdit(this);
  password_->setObjectName(QStringLiteral("loginPassword"));
  password_->setEchoMode(QLineEdit::Password);
  problem_ = ProblemLabel(this);
  auto* form = new QFormLayout;
  form->addRow(tr("用户名"), name_);
  form->addRow(tr("密码"), password_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(problem_);
  layout->addWidget(OkCancel(this));
  setMinimumWidth(320);
}

void LoginDialog::accept() {
  // The name is trimmed but the password is not, so spaces in a password count.
  const QString refused = access_->LogIn(name_->text().trimmed(), password_->text());
  // The field is cleared whatever the outcome, so a typed password never stays in the dialog.
  password_->clear();
  if (refused.isEmpty()) {
    QDialog::accept();
    return;
  }
  problem_->setText(refused);
  password_->setFocus();
}

UserEditDialog::UserEditDialog(Mode mode, QWidget* parent, const QString& name) : QDialog(parent) {
  setWindowTitle(mode == Mode::FirstAdmin ? tr("创建管理员") : mode == Mode::NewUser ? tr("添加用户") : tr("修改密码"));
  auto* layout = new QVBoxLayout(this);
  if (mode == Mode::FirstAdmin) {
    auto* note = new QLabel(tr("本站要求登录，但还没有管理员。请创建第一个管理员账户。"), this);
    note->setWordWrap(true);
    layout->addWidget(note);
  }
  auto* form = new QFormLayout;
  name_ = new QLineEdit(name, this);
  name_->setObjectName(QStringLiteral("userName"));
  // In NewPassword mode the name is shown for reference but cannot be edited.
  name_->setReadOnly(mode == Mode::NewPassword);
  form->addRow(tr("用户名"), name_);
  // Only NewUser mode creates the role box; in the other modes role_ stays null, and RoleIndex
  // checks for that.
  if (mode == Mode::NewUser) {
    role_ = new QComboBox(this);
    role_->setObjectName(QStringLiteral("userRole"));
    // The order of these items gives indexes 0 to 3, which is the viewer-to-admin numbering that
    // RoleIndex promises.
    for (security::Role r : {security::Role::Viewer, security::Role::Operator, security::Role::Engineer,
                             security::Role::Admin}) {
      role_->addItem(RoleText(r));
    }
    form->addRow(tr("角色"), role_);
  }
  password_ = new QLineEdit(this);
  password_->setObjectName(QStringLiteral("userPassword"));
  again_ = new QLineEdit(this);
  again_->setObjectName(QStringLiteral("userPasswordAgain"));
  for (QLineEdit* edit : {password_, again_}) edit->setEchoMode(QLineEdit::Password);
  form->addRow(tr("密码"), password_);
  form->addRow(tr("再次输入密码"), again_);
  layout->addLayout(form);
  problem_ = ProblemLabel(this);
  layout->addWidget(problem_);
  layout->addWidget(OkCancel(this));
  setMinimumWidth(360);
}

QString UserEditDialog::Name() const { return name_->text().trimmed(); }

QString UserEditDialog::Password() const { return password_->text(); }

// Without a role box the result is 3, the admin index; for example, FirstAdmin mode always yields
// 3.
int UserEditDialog::RoleIndex() const { return role_ != nullptr ? role_->currentIndex() : 3; }

void UserEditDialog::ShowProblem(const QString& text) { problem_->setText(text); }

void UserEditDialog::accept() {
  // A mismatch is reported before the password rules are checked, so only one problem shows at a
  // time.
  if (password_->text() != again_->text()) {
    ShowProblem(tr("两次输入的密码不一致"));
    return;
  }
  // An empty text from PasswordProblem is treated as an acceptable password.
  const std::string problem = security::PasswordProblem(password_->text().toStdString());
  if (!problem.empty()) {
    ShowProblem(CoreText(problem));
    return;
  }
  // QDialog::accept is not called here, so the dialog stays open until the owner handles
  // Submitted.
  emit Submitted();
}

}  // namespace velmora
