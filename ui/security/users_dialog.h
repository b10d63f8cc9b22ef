#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QPushButton;
class QTableWidget;

namespace velmora {

class StationAccess;

// 用户管理 (admins only): the users with their role and lock state, and the commands to add and
// remove users, change a role, set a new password and unlock. Every change is audited under the
// admin who made it; the refusals of the store (the last admin, a name in use) are shown.
class UsersDialog : public QDialog {
  Q_OBJECT

 public:
  UsersDialog(StationAccess* access, QWidget* parent);

  // The commands as the buttons run them, with the values the sub-dialogs ask for. An empty text
  // when done, else why not (also shown in a message box by the buttons).
  QString AddUser(const QString& name, int role, const QString& password);
  QString RemoveUser(const QString& name);
  QString SetRole(const QString& name, int role);
  QString SetPassword(const QString& name, const QString& password);
  QString Unlock(const QString& name);

  void Refresh();
  QTableWidget* Table() const { return table_; }

 private:
  QString SelectedName() const;
  QString Finish(bool done, const std::string& message);
  void AddCommand();
  void RemoveCommand();
  void RoleCommand();
  void PasswordCommand();

  StationAccess* access_;
  QTableWidget* table_ = nullptr;
  QComboBox* role_ = nullptr;
};

}  // namespace velmora
