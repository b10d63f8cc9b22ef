/*
 * A report dialog in which the user picks a day, month or custom period and a set of devices. The
 * device list and the report itself are produced by queue_.Run: the first lambda captures only
 * copies of the path and request, and the second takes its result and updates the widgets. A
 * successful build stores report_, whose pages the preview widget draws by calling Paint. Saving
 * to Excel or PDF and printing all read that same report_, and they are enabled only while it
 * exists and no job is running.
 */
#include "report/report_window.h"

#include <algorithm>
#include <optional>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>

#include "about/ui_language.h"
#include "acquisition/worker_messages.h"
#include "common/csv_file.h"
#include "history/history_reader.h"
#include "report/report_pdf.h"
#include "report/report_workbook.h"
#include "security/station_access.h"

namespace velmora {

namespace {

// Translation callback handed to the report code; it wraps CoreText and returns UTF-8.
std::string Translated(const std::string& text) { return CoreText(text).toStdString(); }

struct BuildResult {
  bool ok = false;
  std::shared_ptr<const report::Report> report;
  std::string message;
};

struct DevicesResult {
  bool ok = false;
  std::vector<history::RecordedDevice> devices;
  std::string message;
};

}  // namespace

ReportWindow::ReportWindow(std::string databasePath, std::string station, QWidget* parent)
    : QDialog(parent), path_(std::move(databasePath)), station_(std::move(station)), queue_(this) {
  setWindowTitle(tr("报表"));
  setObjectName(QStringLiteral("reportWindow"));
  setWindowFlag(Qt::WindowMaximizeButtonHint);
  // The printer must exist before CreateControls, because the preview widget is built on it; it is
  // shared by the preview and PrintCommand.
  printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
  CreateControls();
  resize(1100, 720);
  // Runs after CreateControls because the result callback fills devices_ and writes status_.
  LoadDevices();
}

ReportWindow::~ReportWindow() = default;

void ReportWindow::CreateControls() {
  kind_ = new QComboBox(this);
  kind_->setObjectName(QStringLiteral("reportKind"));
  // Item order must match ReportPeriodChoice (Day, Month, Custom), because the current index is
  // cast straight to that enum.
  kind_->addItems({tr("日报表"), tr("月报表"), tr("自定义时段")});
  date_ = new QDateEdit(QDate::currentDate().addDays(-1), this);
  date_->setObjectName(QStringLiteral("reportDate"));
  date_->setCalendarPopup(true);
  // By default the custom range covers yesterday, from its midnight to today's.
  from_ = new QDateTimeEdit(QDateTime(QDate::currentDate().addDays(-1), QTime(0, 0)), this);
  from_->setObjectName(QStringLiteral("reportFrom"));
  from_->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
  to_ = new QDateTimeEdit(QDateTime(QDate::currentDate(), QTime(0, 0)), this);
  to_->setObjectName(QStringLiteral("reportTo"));
  to_->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
  toLabel_ = new QLabel(tr("至"), this);

  devices_ = new QListWidget(this);
  devices_->setObjectName(QStringLiteral("reportDevices"));
  devices_->setMinimumWidth(220);
  auto* all = new QCheckBox(tr("全部设备"), this);
  all->setObjectName(QStringLiteral("reportAllDevices"));
  all->setChecked(true);
  // Checking or unchecking the box sets every listed device; checking single items afterwards does
  // not change the box.
  connect(all, &QCheckBox::toggled, this, [this](bool checked) {
    for (int i = 0; i < devices_->count(); ++i)
      devices_->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  });

  build_ = new QPushButton(tr("生成"), this);
  build_->setObjectName(QStringLiteral("reportBuild"));
  saveXlsx_ = new QPushButton(tr("保存 Excel…"), this);
  saveXlsx_->setObjectName(QStringLiteral("reportSaveXlsx"));
  savePdf_ = new QPushButton(tr("保存 PDF…"), this);
  savePdf_->setObjectName(QStringLiteral("reportSavePdf"));
  print_ = new QPushButton(tr("打印…"), this);
  print_->setObjectName(QStringLiteral("reportPrint"));
  auto* close = new QPushButton(tr("关闭"), this);
  connect(build_, &QPushButton::clicked, this, &ReportWindow::Build);
  connect(saveXlsx_, &QPushButton::clicked, this, [this] { SaveCommand(false); });
  connect(savePdf_, &QPushButton::clicked, this, [this] { SaveCommand(true); });
  connect(print_, &QPushButton::clicked, this, &ReportWindow::PrintCommand);
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  connect(kind_, &QComboBox::currentIndexChanged, this, &ReportWindow::UpdateControls);

  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("reportStatus"));
  status_->setWordWrap(true);

  preview_ = new QPrintPreviewWidget(printer_.get(), this);
  preview_->setObjectName(QStringLiteral("reportPreview"));
  preview_->setZoomMode(QPrintPreviewWidget::FitToWidth);
  connect(preview_, &QPrintPreviewWidget::paintRequested, this, &ReportWindow::Paint);

  auto* period = new QGridLayout;
  period->addWidget(new QLabel(tr("报表类型"), this), 0, 0);
  period->addWidget(kind_, 0, 1);
  period->addWidget(new QLabel(tr("日期"), this), 1, 0);
  period->addWidget(date_, 1, 1);
  period->addWidget(new QLabel(tr("从"), this), 2, 0);
  period->addWidget(from_, 2, 1);
  period->addWidget(toLabel_, 3, 0);
  period->addWidget(to_, 3, 1);
  auto* side = new QVBoxLayout;
  side->addLayout(period);
  side->addWidget(all);
  side->addWidget(devices_, 1);
  side->addWidget(build_);
  side->addWidget(saveXlsx_);
  side->addWidget(savePdf_);
  side->addWidget(print_);
  side->addWidget(close);
  auto* right = new QVBoxLayout;
  right->addWidget(preview_, 1);
  right->addWidget(status_);
  auto* main = new QHBoxLayout(this);
  main->addLayout(side);
  main->addLayout(right, 1);
  // Called last, when every control it touches exists.
  UpdateControls();
}

void ReportWindow::UpdateControls() {
  const auto choice = static_cast<ReportPeriodChoice>(kind_->currentIndex());
  date_->setEnabled(choice != ReportPeriodChoice::Custom);
  date_->setDisplayFormat(choice == ReportPeriodChoice::Month ? QStringLiteral("yyyy-MM")
                                                              : QStringLiteral("yyyy-MM-dd"));
  from_->setEnabled(choice == ReportPeriodChoice::Custom);
  to_->setEnabled(choice == ReportPeriodChoice::Custom);
  // Save and print need a built report and an idle queue; Build needs only an idle queue.
  const bool ready = report_ != nullptr && !Busy();
  build_->setEnabled(!Busy());
  saveXlsx_->setEnabled(ready);
  savePdf_->setEnabled(ready);
  print_->setEnabled(ready);
}

void ReportWindow::SetPeriod(ReportPeriodChoice choice, std::int64_t fromMs, std::int64_t toMs) {
  // Changing the index also fires UpdateControls through currentIndexChanged when it differs; the
  // explicit call at the end covers an unchanged index.
  kind_->setCurrentIndex(static_cast<int>(choice));
  const QDateTime from = QDateTime::fromMSecsSinceEpoch(fromMs);
  date_->setDate(from.date());
  from_->setDateTime(from);
  // The end is kept as it was unless it is after the start.
  if (toMs > fromMs) to_->setDateTime(QDateTime::fromMSecsSinceEpoch(toMs));
  UpdateControls();
}

void ReportWindow::SetDevices(const std::vector<std::string>& ids) {
  for (int i = 0; i < devices_->count(); ++i) {
    QListWidgetItem* item = devices_->item(i);
    const std::string id = item->data(Qt::UserRole).toString().toStdString();
    // An empty id list checks every device; ids not in the list are ignored.
    const bool chosen = ids.empty() || std::find(ids.begin(), ids.end(), id) != ids.end();
    item->setCheckState(chosen ? Qt::Checked : Qt::Unchecked);
  }
}

bool ReportWindow::AnyDeviceChecked() const {
  for (int i = 0; i < devices_->count(); ++i) {
    if (devices_->item(i)->checkState() == Qt::Checked) return true;
  }
  return false;
}

std::vector<std::string> ReportWindow::CheckedDevices() const {
  std::vector<std::string> ids;
  bool all = true;
  for (int i = 0; i < devices_->count(); ++i) {
    const QListWidgetItem* item = devices_->item(i);
    if (item->checkState() == Qt::Checked) {
      ids.push_back(item->data(Qt::UserRole).toString().toStdString());
    } else {
      all = false;
    }
  }
  // For example, with three devices all checked the result is empty; with two checked it holds
  // those two ids; with none checked it is also empty, which Build tells apart with
  // AnyDeviceChecked.
  if (all) ids.clear();  // every device of the period, also one recorded since the list was read
  return ids;
}

void ReportWindow::LoadDevices() {
  const std::string path = path_;
  queue_.Run<DevicesResult>(
      [path] {
        DevicesResult result;
        history::HistoryReader reader;
        // ListDevices runs only if Open succeeded, and either failure leaves its message in
        // result.message.
        result.ok = reader.Open(path, result.message) && reader.ListDevices(result.devices, result.message);
        return result;
      },
      [this](DevicesResult result) {
        // The list is cleared even on failure, so a stale list is not kept beside the error.
        devices_->clear();
        if (!result.ok) status_->setText(CoreText(result.message));
        for (const history::RecordedDevice& device : result.devices) {
          auto* item = new QListWidgetItem(QStringLiteral("%1  %2").arg(QString::fromStdString(device.id),
                                                                        QString::fromStdString(device.name)),
                                           devices_);
          item->setData(Qt::UserRole, QString::fromStdString(device.id));
          item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
          // Devices with a nonzero deletion time start unchecked, all others checked; the id kept
          // in UserRole is what SetDevices and CheckedDevices compare.
          item->setCheckState(device.deletedMs ? Qt::Unchecked : Qt::Checked);
        }
        emit DevicesLoaded();
      });
}

void ReportWindow::Build() {
  std::optional<report::ReportPeriod> period;
  const QDate date = date_->date();
  switch (static_cast<ReportPeriodChoice>(kind_->currentIndex())) {
    case ReportPeriodChoice::Day:
      period = report::DayPeriod(date.year(), date.month(), date.day());
      break;
    case ReportPeriodChoice::Month:
      period = report::MonthPeriod(date.year(), date.month());
      break;
    case ReportPeriodChoice::Custom:
      period =
          report::RangePeriod(from_->dateTime().toMSecsSinceEpoch(), to_->dateTime().toMSecsSinceEpoch());
      break;
  }
  // An empty period shows the end-before-start message and starts no build.
  if (!period) {
    status_->setText(tr("结束时间必须晚于开始时间"));
    return;
  }
  report::ReportRequest request;
  request.period = *period;
  request.deviceIds = CheckedDevices();
  // An empty id list means "all devices" unless the list has devices and none is checked; an empty
  // device list still builds.
  if (request.deviceIds.empty() && devices_->count() > 0 && !AnyDeviceChecked()) {
    status_->setText(tr("请至少选择一台设备"));
    return;
  }
  request.station = station_;
  request.title = title_;
  request.nowMs = UtcNowMs();
  const std::string path = path_;
  status_->setText(tr("正在生成报表…"));
  queue_.Run<BuildResult>(
      [path, request] {
        BuildResult result;
        // The report is built into a shared pointer so the result moves to the window without
        // copying the report.
        auto built = std::make_shared<report::Report>();
        result.ok = report::BuildReport(path, request, *built, result.message);
        result.report = std::move(built);
        return result;
      },
      [this](BuildResult result) {
        if (result.ok) {
          report_ = std::move(result.report);
          status_->setText(tr("%1：%2 台设备，%3 个通道")
                               .arg(QString::fromStdString(report::ReportTitle(*report_, Translated)))
                               .arg(report_->devices.size())
                               .arg(report_->channels.size()));
        } else {
          // No preview of an earlier report under the message: nothing may pass for this one.
          report_.reset();
          status_->setText(CoreText(result.message));
        }
        // Asks the preview to repaint, which calls Paint with the new report_, or with none after
        // a failure.
        preview_->updatePreview();
        UpdateControls();
        emit Built();
      });
  // Disables Build and the save and print buttons while the job runs.
  UpdateControls();
}

void ReportWindow::Paint(QPrinter* printer) {
  // Without a report the preview gets no pages drawn on it.
  if (report_) report::PaintReport(*report_, *printer, Translated);
}

QString ReportWindow::Message() const { return status_->text(); }

int ReportWindow::PreviewPages() const { return preview_->pageCount(); }

bool ReportWindow::SaveWorkbook(const QString& path, QString& error) const {
  std::string message;
  // With no report, WriteReportWorkbook is not called.
  if (!report_ || !report::WriteReportWorkbook(*report_, path.toStdString(), Translated, message)) {
    error = CoreText(message);
    return false;
  }
  return true;
}

bool ReportWindow::SavePdf(const QString& path, QString& error) const {
  std::string message;
  if (!report_ || !report::WriteReportPdf(*report_, path.toStdString(), Translated, message)) {
    error = CoreText(message);
    return false;
  }
  return true;
}

void ReportWindow::SaveCommand(bool pdf) {
  if (!report_) return;
  // Spaces in the period label become underscores and colons dashes, so a label "A B:C" suggests
  // velmora-A_B-C.pdf; colons are not allowed in Windows file names.
  const QString name =
      QStringLiteral("velmora-%1.%2")
          .arg(QString::fromStdString(report_->period.label).replace(' ', '_').replace(':', '-'),
               pdf ? QStringLiteral("pdf") : QStringLiteral("xlsx"));
  const QString path = AskSavePath(this, pdf ? tr("保存 PDF") : tr("保存 Excel 工作簿"), name,
                                   pdf ? tr("PDF 文件 (*.pdf)") : tr("Excel 工作簿 (*.xlsx)"));
  // An empty path means the user cancelled the dialog.
  if (path.isEmpty()) return;
  QString error;
  if (pdf ? SavePdf(path, error) : SaveWorkbook(path, error)) {
    // The audit entry is written only after the file was saved.
    AuditAction(security::kActionReportWritten, path.toStdString(), "", "period=" + report_->period.label);
    status_->setText(tr("已保存：%1").arg(path));
  } else {
    QMessageBox::warning(this, tr("报表"), error);
  }
}

void ReportWindow::PrintCommand() {
  if (!report_) return;
  QPrintDialog dialog(printer_.get(), this);
  if (dialog.exec() != QDialog::Accepted) return;
  // Paints straight onto the shared printer, with the settings the dialog just applied to it.
  Paint(printer_.get());
}

}  // namespace velmora
