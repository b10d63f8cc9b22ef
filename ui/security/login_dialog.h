#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QComboBox;

namespace velmora {

class StationAccess;

// 登录: a user name and a password. OK tries the log-in through the station's access (audited,
// counted toward lock-out); a refusal is shown in the dialog, which stays open with the password
// cleared.
class LoginDialog : public QDialog {
  Q_OBJECT

 public:
  LoginDialog(StationAccess* access, QWidget* parent);

  QLineEdit* NameEdit() const { return name_; }
  QLineEdit* PasswordEdit() const { return password_; }
  QLabel* Problem() const { return problem_; }

 public slots:
  void accept() override;

 private:
  StationAccess* access_;
  QLineEdit* name_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLabel* problem_ = nullptr;
};

// A new user (name, role, password twice), the first admin (no role to choose), or a new password
// for a user. OK checks that both passwords match and emits Submitted; the owner acts and either
// accepts the dialog or shows the problem in it.
class UserEditDialog : public QDialog {
  Q_OBJECT

 public:
  enum class Mode { NewUser, FirstAdmin, NewPassword };
  UserEditDialog(Mode mode, QWidget* parent, const QString& name = {});

  QString Name() const;
  QString Password() const;
  int RoleIndex() const;  // the role's number (viewer 0 ... admin 3)
  void ShowProblem(const QString& text);
  // Closes the dialog as accepted once the owner has acted on it.
  void Finish() { QDialog::accept(); }

  QLineEdit* NameEdit() const { return name_; }
  QLineEdit* PasswordEdit() const { return password_; }
  QLineEdit* AgainEdit() const { return again_; }
  QComboBox* RoleBox() const { return role_; }

 signals:
  void Submitted();

 public slots:
  void accept() override;

 private:
  QLineEdit* name_ = nullptr;
  QComboBox* role_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* again_ = nullptr;
  QLabel* problem_ = nullptr;
};

}  // namespace velmora
