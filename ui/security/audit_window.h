#pragma once

#include <string>
#include <vector>

#include <QWidget>

#include "security/audit_trail.h"

class QComboBox;
class QDateTimeEdit;
class QCheckBox;
class QLabel;
class QLineEdit;
class QTableWidget;

namespace velmora {

// 审计记录: the audit trail with filters (time, user, action, device or other object), its
// export to CSV and the check of its hash chain. It reads the security database read-only; the
// newest rows matching the filter are shown (at most kMaxAuditRows), oldest first.
class AuditWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxAuditRows = 20000;

  AuditWindow(const std::string& databasePath, QWidget* parent);

  // Reads the rows for the filter controls again.
  void Refresh();
  // Writes the rows shown to a CSV file; false with the reason.
  bool ExportCsv(const std::string& path, std::string& error) const;
  // Checks the chain and shows the result in the window.
  void VerifyChain();

  QTableWidget* Table() const { return table_; }
  QLineEdit* UserFilter() const { return user_; }
  QComboBox* ActionFilter() const { return action_; }
  QLineEdit* ObjectFilter() const { return object_; }
  QCheckBox* TimeFilter() const { return useTime_; }
  QDateTimeEdit* FromEdit() const { return from_; }
  QDateTimeEdit* ToEdit() const { return to_; }
  QLabel* Status() const { return status_; }
  const std::vector<security::AuditRecord>& Rows() const { return rows_; }

 private:
  void ExportCommand();

  std::string databasePath_;
  QCheckBox* useTime_ = nullptr;
  QDateTimeEdit* from_ = nullptr;
  QDateTimeEdit* to_ = nullptr;
  QLineEdit* user_ = nullptr;
  QComboBox* action_ = nullptr;
  QLineEdit* object_ = nullptr;
  QTableWidget* table_ = nullptr;
  QLabel* status_ = nullptr;
  std::vector<security::AuditRecord> rows_;
};

}  // namespace velmora
