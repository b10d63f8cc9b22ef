#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "common/background_queue.h"
#include "report/report_builder.h"

class QComboBox;
class QDateEdit;
class QDateTimeEdit;
class QLabel;
class QListWidget;
class QPrintPreviewWidget;
class QPrinter;
class QPushButton;

namespace velmora {

enum class ReportPeriodChoice { Day = 0, Month = 1, Custom = 2 };

// The report window (报表): the operator chooses a period (a day, a month or a time range) and the
// devices, the report is computed on a background thread from the history database and previewed
// as the pages it prints; it is saved as an Excel workbook or a PDF file, or printed.
class ReportWindow : public QDialog {
  Q_OBJECT

 public:
  ReportWindow(std::string databasePath, std::string station, QWidget* parent = nullptr);
  ~ReportWindow() override;

  void SetPeriod(ReportPeriodChoice choice, std::int64_t fromMs, std::int64_t toMs = 0);
  // The plant or company above every page and sheet ([Report] Title).
  void SetTitle(std::string title) { title_ = std::move(title); }
  // Checks exactly these devices of the list (all when empty).
  void SetDevices(const std::vector<std::string>& ids);
  // Computes the report in the background; Built follows.
  void Build();

  bool Busy() const { return queue_.Pending() > 0; }
  bool HasReport() const { return report_ != nullptr; }
  const report::Report* CurrentReport() const { return report_.get(); }
  QString Message() const;
  int PreviewPages() const;
  QListWidget* DeviceList() const { return devices_; }

  bool SaveWorkbook(const QString& path, QString& error) const;
  bool SavePdf(const QString& path, QString& error) const;

 signals:
  void Built();
  void DevicesLoaded();

 private:
  void CreateControls();
  void LoadDevices();
  void UpdateControls();
  void SaveCommand(bool pdf);
  void PrintCommand();
  void Paint(QPrinter* printer);
  std::vector<std::string> CheckedDevices() const;
  bool AnyDeviceChecked() const;

  std::string path_;
  std::string station_;
  std::string title_;
  std::shared_ptr<const report::Report> report_;
  BackgroundQueue queue_;
  QComboBox* kind_ = nullptr;
  QDateEdit* date_ = nullptr;
  QDateTimeEdit* from_ = nullptr;
  QDateTimeEdit* to_ = nullptr;
  QLabel* toLabel_ = nullptr;
  QListWidget* devices_ = nullptr;
  QPushButton* build_ = nullptr;
  QPushButton* saveXlsx_ = nullptr;
  QPushButton* savePdf_ = nullptr;
  QPushButton* print_ = nullptr;
  QLabel* status_ = nullptr;
  QPrintPreviewWidget* preview_ = nullptr;
  std::unique_ptr<QPrinter> printer_;
};

}  // namespace velmora
