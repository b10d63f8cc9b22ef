#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QDialog>

#include "acquisition/comm_stats.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace velmora {

// One device's line of the statistics view.
struct CommStatsRow {
  std::string id;
  std::string name;
  std::string address;  // "COM3 #12", "192.168.1.10:502 #1"
  bool enabled = true;
  bool seen = false;    // figures exist for the device in this run
  DeviceCommStats stats;

  friend bool operator==(const CommStatsRow&, const CommStatsRow&) = default;
};

// What the view shows: the rows and since when the figures are counted (0: never started).
struct CommStatsSnapshot {
  std::vector<CommStatsRow> rows;
  std::int64_t sinceMs = 0;
  bool running = false;
};

// The column headers of the statistics view and its CSV export, in the window's language.
std::vector<std::string> CommStatsHeaders();
// The cells of one row, as shown.
std::vector<std::string> CommStatsCells(const CommStatsRow& row);
// The whole view as CSV text.
std::string CommStatsCsv(const CommStatsSnapshot& snapshot);

// The communication statistics of every device since acquisition was started: requests, good
// replies, time-outs, CRC or frame errors, exception answers, link failures, reconnects, the last,
// mean and longest response time and the availability. It refreshes itself every second from the
// snapshot function while it is shown.
class CommStatsWindow : public QDialog {
  Q_OBJECT

 public:
  explicit CommStatsWindow(std::function<CommStatsSnapshot()> snapshot, QWidget* parent = nullptr);

  // Reads the snapshot and rewrites the table now.
  void Refresh();
  QTableWidget* Table() const { return table_; }
  bool ExportCsv(const QString& path, QString& error) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void ExportCommand();
  void FitColumns();

  std::function<CommStatsSnapshot()> snapshot_;
  QTableWidget* table_ = nullptr;
  QLabel* sinceLabel_ = nullptr;
  QPushButton* exportButton_ = nullptr;
  QTimer* refresh_ = nullptr;
};

}  // namespace velmora
