/*
 * Builds the audit trail window, where the filter controls become a security::AuditFilter and each
 * Refresh opens the security database read-only, keeps the matching records in rows_ and fills an
 * eight-column table from them. Export works from rows_ rather than from the table cells, so the
 * CSV adds the record id and hash that the table leaves out. VerifyChain opens its own read-only
 * store and shows the outcome of the store's chain check in the status label. The constructor ends
 * with a Refresh, so the window opens already filled for the default filters.
 */
#include "security/audit_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "about/ui_language.h"
#include "common/csv_file.h"
#include "security/roles.h"
#include "security/security_store.h"

namespace velmora {

namespace {

// Formats milliseconds since the epoch as local date and time to the second; the table and the CSV
// export both use this text.
QString TimeText(std::int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// "Key=value" lines shown on one line.
QString KeysText(const std::string& lines) {
  // Only the line breaks are replaced, so "a=1\nb=2" becomes "a=1; b=2".
  return QString::fromStdString(lines).replace(QLatin1Char('\n'), QStringLiteral("; "));
}

// Only the store's ok value is translated; any other result text is shown exactly as stored.
QString ResultText(const std::string& result) {
  return result == security::kResultOk ? QObject::tr("成功") : QString::fromStdString(result);
}

}  // namespace

AuditWindow::AuditWindow(const std::string& databasePath, QWidget* parent)
    : QWidget(parent, Qt::Window), databasePath_(databasePath) {
  setWindowTitle(tr("审计记录"));
  useTime_ = new QCheckBox(tr("时间"), this);
  // The default range runs from seven days ago to tomorrow, but Refresh applies it only while the
  // time box is checked, and the box starts unchecked.
  from_ = new QDateTimeEdit(QDateTime::currentDateTime().addDays(-7), this);
  to_ = new QDateTimeEdit(QDateTime::currentDateTime().addDays(1), this);
  for (QDateTimeEdit* edit : {from_, to_}) {
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    edit->setCalendarPopup(true);
  }
  user_ = new QLineEdit(this);
  user_->setObjectName(QStringLiteral("auditUser"));
  user_->setPlaceholderText(tr("全部"));
  action_ = new QComboBox(this);
  action_->setObjectName(QStringLiteral("auditAction"));
  // The 全部 entry carries empty data, and each action entry carries its raw action name as data;
  // Refresh passes that data to the filter, never the translated text shown.
  action_->addItem(tr("全部"), QString());
  for (std::string_view a : security::AuditActions()) {
    // The length is passed explicitly because a string_view need not end in a null character.
    action_->addItem(CoreText(security::ActionDisplayName(a)), QString::fromUtf8(a.data(), static_cast<int>(a.size())));
  }
  object_ = new QLineEdit(this);
  object_->setObjectName(QStringLiteral("auditObject"));
  object_->setPlaceholderText(tr("全部"));

  auto* query = new QPushButton(tr("查询"), this);
  auto* exportButton = new QPushButton(tr("导出 CSV…"), this);
  auto* verify = new QPushButton(tr("校验"), this);
  verify->setToolTip(tr("检查审计记录的散列链，找出被改动、删除或插入的记录"));
  connect(query, &QPushButton::clicked, this, &AuditWindow::Refresh);
  connect(exportButton, &QPushButton::clicked, this, &AuditWindow::ExportCommand);
  connect(verify, &QPushButton::clicked, this, &AuditWindow::VerifyChain);

  auto* filters = new QGridLayout;
  filters->addWidget(useTime_, 0, 0);
  filters->addWidget(from_, 0, 1);
  filters->addWidget(new QLabel(tr("至"), this), 0, 2);
  filters->addWidget(to_, 0, 3);
  filters->addWidget(new QLabel(tr("用户"), this), 1, 0);
  filters->addWidget(user_, 1, 1);
  filters->addWidget(new QLabel(tr("操作"), this), 1, 2);
  filters->addWidget(action_, 1, 3);
  filters->addWidget(new QLabel(tr("设备/对象"), this), 1, 4);
  filters->addWidget(object_, 1, 5);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(query);
  buttons->addWidget(exportButton);
  buttons->addWidget(verify);
  buttons->addStretch();

  // The eight columns must match the eight headers below and the eight cells built for each row in
  // Refresh.
  table_ = new QTableWidget(0, 8, this);
  table_->setObjectName(QStringLiteral("auditTable"));
  table_->setHorizontalHeaderLabels(
      {tr("时间"), tr("用户"), tr("角色"), tr("操作"), tr("对象"), tr("更改前"), tr("更改后"), tr("结果")});
  // The table is only for reading, and a click selects the whole record row.
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("auditStatus"));

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(filters);
  layout->addLayout(buttons);
  layout->addWidget(table_);
  layout->addWidget(status_);
  resize(1000, 560);
  // Running a query here means the window never opens with an empty table.
  Refresh();
}

void AuditWindow::Refresh() {
  // Clearing first matters when the open fails, because ExportCsv then has no stale rows to write.
  rows_.clear();
  // A new store is opened for every query, and nothing stays open between refreshes.
  security::SecurityStore store;
  std::string message;
  if (!store.OpenReadOnly(databasePath_, message)) {
    table_->setRowCount(0);
    status_->setText(CoreText(message));
    return;
  }
  security::AuditFilter filter;
  // When the box is unchecked, the time bounds keep whatever defaults AuditFilter has.
  if (useTime_->isChecked()) {
    filter.fromMs = from_->dateTime().toMSecsSinceEpoch();
    filter.toMs = to_->dateTime().toMSecsSinceEpoch();
  }
  // Trimming stops stray spaces typed around a name from becoming part of the match.
  filter.user = user_->text().trimmed().toStdString();
  filter.action = action_->currentData().toString().toStdString();
  filter.object = object_->text().trimmed().toStdString();
  filter.limit = kMaxAuditRows;
  rows_ = store.Query(filter);
  // The row count is set before setItem, so that every row index used below already exists.
  table_->setRowCount(static_cast<int>(rows_.size()));
  for (int row = 0; row < static_cast<int>(rows_.size()); ++row) {
    const security::AuditRecord& r = rows_[static_cast<std::size_t>(row)];
    const QString cells[] = {TimeText(r.timeMs),
                             QString::fromStdString(r.user),
                             CoreText(security::RoleDisplayText(r.role)),
                             CoreText(security::ActionDisplayName(r.action)),
                             QString::fromStdString(r.object),
                             KeysText(r.before),
                             KeysText(r.after),
                             ResultText(r.result)};
    // The table takes ownership of each new item.
    for (int column = 0; column < 8; ++column) table_->setItem(row, column, new QTableWidgetItem(cells[column]));
  }
  table_->resizeColumnsToContents();
  status_->setText(tr("共 %1 条").arg(rows_.size()));
}

bool AuditWindow::ExportCsv(const std::string& path, std::string& error) const {
  std::string text;
  // Each cell is passed through CsvField, the cells are joined with commas, and each line ends
  // with CR LF.
  const auto line = [&text](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) text += ',';
      text += CsvField(cells[i]);
    }
    text += "\r\n";
  };
  // The header has ten columns, which are the table's eight plus 序号 (the record id) and 散列 (the
  // record hash).
  line({tr("序号").toStdString(), tr("时间").toStdString(), tr("用户").toStdString(), tr("角色").toStdString(),
        tr("操作").toStdString(), tr("对象").toStdString(), tr("更改前").toStdString(), tr("更改后").toStdString(),
        tr("结果").toStdString(), tr("散列").toStdString()});
  // The export writes the rows of the last Refresh, so filters changed but not yet queried do not
  // affect it.
  for (const security::AuditRecord& r : rows_) {
    line({std::to_string(r.id), TimeText(r.timeMs).toStdString(), r.user,
          CoreText(security::RoleDisplayText(r.role)).toStdString(),
          CoreText(security::ActionDisplayName(r.action)).toStdString(), r.object, KeysText(r.before).toStdString(),
          KeysText(r.after).toStdString(), ResultText(r.result).toStdString(), r.hash});
  }
  // The whole file is built in memory first and written in one call, and the error text comes from
  // WriteCsvFile.
  return WriteCsvFile(path, text, error);
}

void AuditWindow::ExportCommand() {
  const QString path = AskSavePath(this, tr("导出审计记录"), QStringLiteral("VelmoraAudit.csv"), CsvFilter());
  // An empty path returns without writing anything.
  if (path.isEmpty()) return;
  std::string error;
  // On failure the reason appears in a warning box and the status line is left unchanged.
  if (!ExportCsv(path.toStdString(), error)) {
    QMessageBox::warning(this, tr("审计记录"), QString::fromStdString(error));
    return;
  }
  status_->setText(tr("已导出 %1 条到 %2").arg(rows_.size()).arg(path));
}

void AuditWindow::VerifyChain() {
  security::SecurityStore store;
  std::string message;
  if (!store.OpenReadOnly(databasePath_, message)) {
    status_->setText(CoreText(message));
    return;
  }
  // No filter is involved here, so the check is whatever Verify does on the store, independent of
  // the rows shown; the status shows the row count when the chain is whole, otherwise the store's
  // message.
  const security::ChainCheck check = store.Verify();
  status_->setText(check.whole ? tr("散列链完整，共 %1 条记录").arg(check.rows) : CoreText(check.message));
}

}  // namespace velmora
