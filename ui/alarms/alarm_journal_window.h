#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "alarms/alarm_journal_model.h"
#include "common/background_queue.h"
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
// and the device-offline alarm 通讯中断 with its downtime, filtered by time, device and state. The
// operator acknowledges one, several or all of them; the acknowledgement (time and login name) is
// stored in the database. Reads and writes run on a background thread; while the window is shown it
// refreshes itself every few seconds.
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

  // Acknowledges the selected alarms / every unacknowledged alarm (JournalChanged, then Loaded).
  void AcknowledgeSelected();
  void AcknowledgeAll();
  void SelectAlarm(std::int64_t id);

  bool Busy() const { return queue_.Pending() > 0; }
  const AlarmJournalModel& Model() const { return model_; }
  QTableView* Table() const { return table_; }
  const QString& LastMessage() const { return lastMessage_; }
  bool ExportCsv(const QString& path, QString& error) const;

 signals:
  void Loaded();
  // Acknowledgements were written.
  void JournalChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct LoadResult;
  void CreateControls();
  void OnTimeChosen(int index);
  void OnLoaded(const LoadResult& result);
  void Acknowledge(std::vector<std::int64_t> ids, bool all);
  void UpdateButtons();
  void ExportCommand();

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
