#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "alarms/alarm_journal_model.h"
#include "common/background_queue.h"
#include "history/alarm_queries.h"
#include "model/device_config.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class QTimer;

namespace velmora {

// The journal's choice of alarms.
enum class JournalTime { Day = 0, Week = 1, Month = 2, All = 3, Custom = 4 };
enum class JournalState { All = 0, Active = 1, Cleared = 2, Unacknowledged = 3 };

// The alarm journal (报警记录): the alarms of the history database, active and past, channel alarms
// and the device-offline alarm 通讯中断 with its downtime, filtered by time, device and state. It
// lists the latest alarms the filters take and every active one among them; its counts are those
// of everything the filters take. The operator acknowledges the selected alarms or, once asked,
// every unacknowledged alarm the filters take; the acknowledgement (time and login name) is stored
// in the database. Reads, writes and exports run on a background thread; while the window is shown
// it refreshes itself every few seconds without moving rows under the pointer or a selection.
class AlarmJournalWindow : public QDialog {
  Q_OBJECT

 public:
  // devices gives the configured devices (for names) whenever the journal loads.
  AlarmJournalWindow(std::string databasePath, std::function<std::vector<DeviceConfig>()> devices,
                     QWidget* parent = nullptr);
  ~AlarmJournalWindow() override;

  // Loads the alarms for the present filter (in the background; Loaded follows).
  void Reload();
  void SetTimeFilter(JournalTime time, std::int64_t fromMs = 0, std::int64_t toMs = 0);
  void SetDeviceFilter(const std::string& deviceId);  // empty: every device
  void SetStateFilter(JournalState state);

  // Acknowledges the selected alarms / after asking, every unacknowledged alarm that the filters
  // take (JournalChanged, then Loaded).
  void AcknowledgeSelected();
  void AcknowledgeAll();
  void SelectAlarm(std::int64_t id);

  bool Busy() const { return queue_.Pending() > 0; }
  const AlarmJournalModel& Model() const { return model_; }
  QTableView* Table() const { return table_; }
  const QString& LastMessage() const { return lastMessage_; }
  // What the filters took at the last load, and the filter itself.
  const history::JournalCounts& Counts() const { return counts_; }
  const history::JournalFilter& ShownFilter() const { return shownFilter_; }
  // Alarms listed but held back from the rows while the pointer is over the list.
  int WaitingRows() const { return waitingRows_; }

  // Writes every alarm the filters take to a CSV file, streamed from the database: on the
  // calling thread, or in the background (Exported follows).
  bool ExportCsv(const QString& path, QString& error) const;
  void ExportCsvInBackground(const QString& path);

 signals:
  void Loaded();
  // Acknowledgements were written.
  void JournalChanged();
  // The operator acknowledged alarms (count of them) from this window: the one place every
  // acknowledgement of the journal passes.
  void AlarmsAcknowledged(qint64 count);
  void Exported(bool ok, const QString& message);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct LoadResult;
  void CreateControls();
  void OnTimeChosen(int index);
  void OnLoaded(const LoadResult& result);
  void ShowRows();
  void ShowSummary();
  void Acknowledge(std::vector<std::int64_t> ids, const history::JournalFilter* filter);
  void AuditAcknowledged(const std::vector<std::string>& alarms, bool all, std::int64_t count,
                         const std::string& failure);
  void UpdateButtons();
  void ExportCommand();
  bool PointerOverList() const;

  std::string path_;
  std::function<std::vector<DeviceConfig>()> devices_;
  AlarmJournalModel model_;
  JournalTime time_ = JournalTime::Week;
  std::int64_t customFrom_ = 0;
  std::int64_t customTo_ = 0;
  std::string deviceFilter_;
  JournalState state_ = JournalState::All;
  QString lastMessage_;
  std::uint64_t generation_ = 0;
  std::unique_ptr<LoadResult> shown_;  // the last load
  history::JournalFilter shownFilter_;
  history::JournalCounts counts_;
  int waitingRows_ = 0;
  bool exporting_ = false;

  QComboBox* timeBox_ = nullptr;
  QComboBox* deviceBox_ = nullptr;
  QComboBox* stateBox_ = nullptr;
  QPushButton* refreshButton_ = nullptr;
  QTableView* table_ = nullptr;
  QLabel* summary_ = nullptr;
  QPushButton* ackButton_ = nullptr;
  QPushButton* ackAllButton_ = nullptr;
  QPushButton* exportButton_ = nullptr;
  QTimer* refresh_ = nullptr;
  BackgroundQueue queue_;  // last: its thread ends before the rest goes
};

}  // namespace velmora
