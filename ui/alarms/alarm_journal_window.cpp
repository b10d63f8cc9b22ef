/*
 * Shows the history database's alarm journal in a dialog and lets an operator filter, acknowledge
 * and export it. Reload turns the time, device and state choices into a JournalFilter and runs the
 * database work on queue_. OnLoaded keeps only the newest result, by generation, and hands it to
 * ShowRows and ShowSummary. Acknowledging and exporting also run on queue_; they end by reloading
 * or by re-enabling their button. shownFilter_, bounded by the last alarm counted, is what
 * acknowledge-all and export act on. While the window is visible a timer reloads it, and rows are
 * held still while the pointer is over the list.
 */
#include "alarms/alarm_journal_window.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "about/ui_language.h"
#include "acquisition/worker_messages.h"
#include "common/csv_file.h"
#include "common/time_range_dialog.h"
#include "history/alarm_queries.h"
#include "history/history_reader.h"
#include "model/channel_rules.h"
#include "platform/os_user.h"
#include "security/station_access.h"

namespace velmora {

namespace {

// One day in ms, used for the relative time ranges and the default custom range.
constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
// At most this many alarms are read into the table; the summary notes when more were counted.
constexpr std::size_t kMaxShownAlarms = 5000;
// Period of the automatic reload while the window is shown.
constexpr int kRefreshMs = 3000;

// The width each column needs for its header and for the texts the journal writes into it itself
// (state, quantity, alarm, values, duration; not the operator's names), in the window's language:
// those of an active voltage alarm of several days, of a cleared current alarm and of a device
// that stopped answering, in the bold of an unacknowledged row.
std::vector<int> TextWidths(const QFont& cellFont, const QFont& headerFont) {
  // Unacknowledged rows are drawn bold (the model's FontRole), so cell texts are measured in bold.
  QFont bold = cellFont;
  bold.setBold(true);
  const QFontMetrics cells(bold);
  const QFontMetrics headers(headerFont);
  // Sample records: an active voltage alarm on the last channel, a cleared current alarm and a
  // device-offline alarm, with values of three integer digits.
  history::AlarmRecord voltage;
  voltage.type = history::AlarmType::Channel;
  voltage.channel = kMaxChannels - 1;
  voltage.quantity = AlarmQuantity::Voltage;
  voltage.text = AlarmText(kAlarmVoltageHigh);
  voltage.value = 888.8;
  voltage.limit = 888.8;
  history::AlarmRecord current = voltage;
  current.quantity = AlarmQuantity::Current;
  current.text = AlarmText(kAlarmCurrentLow);
  current.value = 888.88;
  current.limit = 888.88;
  current.clearedMs = 1;
  history::AlarmRecord offline = current;
  offline.type = history::AlarmType::Offline;
  offline.channel = -1;
  offline.text = history::kOfflineAlarmText;
  // The sample durations are measured at a now of 9 days, 23 h, 59 min and 59 s after time zero.
  const std::int64_t now = 9 * kDayMs + 23 * 3600000LL + 59 * 60000 + 59000;
  const JournalColumn written[] = {JournalColumn::State, JournalColumn::Quantity, JournalColumn::Alarm,
                                   JournalColumn::Value, JournalColumn::Limit, JournalColumn::Duration};
  const std::vector<std::string> titles = JournalHeaders();
  std::vector<int> widths;
  // Every column starts at its header's width plus 12 pixels of padding; the written columns may
  // then widen for the sample texts.
  for (const std::string& title : titles) widths.push_back(headers.horizontalAdvance(QString::fromStdString(title)) + 12);
  for (const history::AlarmRecord& alarm : {voltage, current, offline}) {
    // With an empty device map, device and channel names play no part here; those columns are not
    // among the measured ones.
    const std::vector<std::string> texts = JournalCells(alarm, {}, now);
    for (JournalColumn column : written) {
      const auto c = static_cast<std::size_t>(column);
      widths[c] = std::max(widths[c], cells.horizontalAdvance(QString::fromStdString(texts[c])) + 12);
    }
  }
  return widths;
}

}  // namespace

// What one background load hands back to OnLoaded; generation lets OnLoaded drop results overtaken
// by a later Reload.
struct AlarmJournalWindow::LoadResult {
  std::uint64_t generation = 0;
  bool ok = false;
  bool noDatabase = false;  // no history database yet
  std::string message;  // the core's, when not ok
  history::JournalFilter filter;  // bounded by the last alarm counted
  history::JournalCounts counts;
  std::vector<history::AlarmRecord> alarms;
  JournalDevices devices;
  std::int64_t nowMs = 0;
};

namespace {

// Every alarm a filter takes, streamed from the database into a CSV file; rows is how many.
bool WriteJournalCsv(const std::string& database, const history::JournalFilter& filter,
                     const JournalDevices& devices, const std::string& csvPath, std::int64_t& rows,
                     std::string& error) {
  // rows counts only the alarm lines, not the header.
  rows = 0;
  history::AlarmJournal journal;
  std::string message;
  if (!journal.Open(database, false, message)) {
    error = CoreText(message).toStdString();
    return false;
  }
  CsvFileWriter csv(csvPath);
  // The header is written before any alarm; a failure of either returns with the writer's error.
  if (!csv.Open(error) || !csv.WriteLine(JournalHeaders(), error)) return false;
  // One now for the whole file, so every duration in it is measured at the same moment.
  const std::int64_t now = UtcNowMs();
  bool written = true;
  const bool read = journal.ForEach(
      filter,
      [&](const history::AlarmRecord& alarm) {
        // The callback returns false once a line cannot be written, and written records that for
        // the checks below.
        written = csv.WriteLine(JournalCells(alarm, devices, now), error);
        rows += written ? 1 : 0;
        return written;
      },
      message);
  // A write failure is checked before a read failure, so error keeps the writer's message.
  if (!written) return false;
  if (!read) {
    error = CoreText(message).toStdString();
    return false;
  }
  // Only a file whose every line was written reaches Commit.
  return csv.Commit(error);
}

}  // namespace

AlarmJournalWindow::AlarmJournalWindow(std::string databasePath, std::function<std::vector<DeviceConfig>()> devices,
                                       QWidget* parent)
    : QDialog(parent), path_(std::move(databasePath)), devices_(std::move(devices)), queue_(this) {
  // A top-level window with minimize, maximize and close buttons rather than a plain dialog frame.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(tr("报警记录"));
  CreateControls();
  // Wide enough for every column, the last one's header included.
  int columns = 2 * table_->frameWidth() + table_->verticalScrollBar()->sizeHint().width() + 24;
  for (int c = 0; c < model_.columnCount(); ++c) columns += table_->columnWidth(c);
  // Never narrower than 1320 px; the height starts at 560 px.
  resize(std::max(1320, columns), 560);
  refresh_ = new QTimer(this);
  // Timed reloads are skipped while Busy() reports true; reloads started by the user are not.
  connect(refresh_, &QTimer::timeout, this, [this] {
    if (!Busy()) Reload();
  });
  // The first load starts at once; the timer starts only when the window is shown.
  Reload();
}

AlarmJournalWindow::~AlarmJournalWindow() = default;

void AlarmJournalWindow::CreateControls() {
  timeBox_ = new QComboBox(this);
  timeBox_->setObjectName(QStringLiteral("timeBox"));
  // The item order is that of JournalTime (Day, Week, Month, All, Custom): OnTimeChosen casts the
  // index to it and SetTimeFilter casts it back.
  timeBox_->addItems({tr("最近24小时"), tr("最近7天"), tr("最近30天"), tr("全部"), tr("自定义…")});
  timeBox_->setCurrentIndex(static_cast<int>(time_));
  // activated fires only on user choices, so setCurrentIndex calls elsewhere do not trigger
  // another reload.
  connect(timeBox_, &QComboBox::activated, this, &AlarmJournalWindow::OnTimeChosen);

  deviceBox_ = new QComboBox(this);
  deviceBox_->setObjectName(QStringLiteral("deviceBox"));
  deviceBox_->setMinimumContentsLength(16);
  // An empty id means all devices; OnLoaded adds the real devices.
  deviceBox_->addItem(tr("全部设备"), QString());
  connect(deviceBox_, &QComboBox::activated, this, [this](int index) {
    deviceFilter_ = deviceBox_->itemData(index).toString().toStdString();
    Reload();
  });

  stateBox_ = new QComboBox(this);
  stateBox_->setObjectName(QStringLiteral("stateBox"));
  // Same order as JournalState (All, Active, Cleared, Unacknowledged), since the lambda casts the
  // index straight to it.
  stateBox_->addItems({tr("全部"), tr("活动"), tr("已清除"), tr("未确认")});
  connect(stateBox_, &QComboBox::activated, this, [this](int index) {
    state_ = static_cast<JournalState>(index);
    Reload();
  });

  refreshButton_ = new QPushButton(tr("刷新"), this);
  refreshButton_->setObjectName(QStringLiteral("refreshButton"));
  refreshButton_->setAutoDefault(false);
  connect(refreshButton_, &QPushButton::clicked, this, &AlarmJournalWindow::Reload);

  auto* filters = new QHBoxLayout();
  filters->addWidget(new QLabel(tr("时间"), this));
  filters->addWidget(timeBox_);
  filters->addSpacing(10);
  filters->addWidget(new QLabel(tr("设备"), this));
  filters->addWidget(deviceBox_);
  filters->addSpacing(10);
  filters->addWidget(new QLabel(tr("状态"), this));
  filters->addWidget(stateBox_);
  filters->addSpacing(10);
  filters->addWidget(refreshButton_);
  filters->addStretch(1);

  table_ = new QTableView(this);
  table_->setObjectName(QStringLiteral("journalTable"));
  table_->setModel(&model_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setAlternatingRowColors(true);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setWordWrap(false);
  // The standard widths, wider where a header or a text of the journal's own needs it (in English).
  const int widths[] = {48, 150, 150, 150, 110, 52, 88, 76, 76, 124, 150};
  const std::vector<int> needed = TextWidths(table_->font(), table_->horizontalHeader()->font());
  // widths has eleven entries for twelve columns, so the last column gets no standard width; the
  // header stretches it anyway.
  for (int c = 0; c < static_cast<int>(needed.size()); ++c) {
    const int standard = c < static_cast<int>(std::size(widths)) ? widths[c] : 0;
    table_->setColumnWidth(c, std::max(standard, needed[static_cast<std::size_t>(c)]));
  }
  // A selection change enables or disables acknowledging the selection.
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &AlarmJournalWindow::UpdateButtons);
  // The viewport's Leave events release alarms held back while the pointer was over the list.
  table_->viewport()->installEventFilter(this);

  summary_ = new QLabel(this);
  summary_->setObjectName(QStringLiteral("summary"));
  ackButton_ = new QPushButton(tr("确认选中"), this);
  ackAllButton_ = new QPushButton(tr("全部确认"), this);
  exportButton_ = new QPushButton(tr("导出CSV"), this);
  auto* closeButton = new QPushButton(tr("关闭"), this);
  closeButton->setObjectName(QStringLiteral("closeButton"));
  ackButton_->setObjectName(QStringLiteral("ackButton"));
  ackAllButton_->setObjectName(QStringLiteral("ackAllButton"));
  exportButton_->setObjectName(QStringLiteral("exportButton"));
  for (QPushButton* b : {ackButton_, ackAllButton_, exportButton_, closeButton}) b->setAutoDefault(false);
  connect(ackButton_, &QPushButton::clicked, this, &AlarmJournalWindow::AcknowledgeSelected);
  connect(ackAllButton_, &QPushButton::clicked, this, &AlarmJournalWindow::AcknowledgeAll);
  // The acknowledge buttons are gated to the Operator role; Acknowledge checks the role again when
  // it runs.
  GateControl(ackButton_, security::Role::Operator);
  GateControl(ackAllButton_, security::Role::Operator);
  connect(exportButton_, &QPushButton::clicked, this, &AlarmJournalWindow::ExportCommand);
  connect(closeButton, &QPushButton::clicked, this, &QDialog::close);

  auto* bottom = new QHBoxLayout();
  bottom->addWidget(summary_, 1);
  bottom->addWidget(ackButton_);
  bottom->addWidget(ackAllButton_);
  bottom->addWidget(exportButton_);
  bottom->addWidget(closeButton);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(filters);
  layout->addWidget(table_, 1);
  layout->addLayout(bottom);
  // Before any load the counts are zero, so acknowledge-all and export start disabled.
  UpdateButtons();
}

void AlarmJournalWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The refresh timer runs only while the window is visible; hideEvent stops it.
  refresh_->start(kRefreshMs);
}

void AlarmJournalWindow::hideEvent(QHideEvent* event) {
  refresh_->stop();
  QDialog::hideEvent(event);
}

void AlarmJournalWindow::OnTimeChosen(int index) {
  const auto time = static_cast<JournalTime>(index);
  if (time == JournalTime::Custom) {
    // With no custom range set yet, the dialog proposes the last 7 days up to now.
    std::int64_t from = customFrom_ != 0 ? customFrom_ : UtcNowMs() - 7 * kDayMs;
    std::int64_t to = customTo_ != 0 ? customTo_ : UtcNowMs();
    if (!AskTimeRange(this, tr("报警记录"), from, to)) {
      // Cancelling puts the box back on the range still in force.
      timeBox_->setCurrentIndex(static_cast<int>(time_));
      return;
    }
    SetTimeFilter(time, from, to);
    return;
  }
  SetTimeFilter(time);
}

void AlarmJournalWindow::SetTimeFilter(JournalTime time, std::int64_t fromMs, std::int64_t toMs) {
  // Also callable from outside the window; the box is moved to match before the reload.
  time_ = time;
  customFrom_ = fromMs;
  customTo_ = toMs;
  timeBox_->setCurrentIndex(static_cast<int>(time));
  Reload();
}

void AlarmJournalWindow::SetDeviceFilter(const std::string& deviceId) {
  deviceFilter_ = deviceId;
  // The box is moved only if it already lists the device; the filter applies either way.
  const int index = deviceBox_->findData(QString::fromStdString(deviceId));
  if (index >= 0) deviceBox_->setCurrentIndex(index);
  Reload();
}

void AlarmJournalWindow::SetStateFilter(JournalState state) {
  state_ = state;
  stateBox_->setCurrentIndex(static_cast<int>(state));
  Reload();
}

bool AlarmJournalWindow::eventFilter(QObject* watched, QEvent* event) {
  // Alarms held back while the pointer was over the list are listed once it leaves.
  if (watched == table_->viewport() && event->type() == QEvent::Leave && waitingRows_ > 0) {
    // Queued so that it runs after the Leave event has been handled; if the pointer is back over
    // the list by then, the rows stay held.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (PointerOverList()) return;
          ShowRows();
          ShowSummary();
          UpdateButtons();
        },
        Qt::QueuedConnection);
  }
  return QDialog::eventFilter(watched, event);
}

bool AlarmJournalWindow::PointerOverList() const { return table_->viewport()->underMouse(); }

void AlarmJournalWindow::Reload() {
  const std::int64_t now = UtcNowMs();
  history::JournalFilter filter;
  switch (time_) {
    // Relative ranges start from the time of this reload, so each timed refresh slides them
    // forward.
    case JournalTime::Day: filter.fromMs = now - kDayMs; break;
    case JournalTime::Week: filter.fromMs = now - 7 * kDayMs; break;
    case JournalTime::Month: filter.fromMs = now - 30 * kDayMs; break;
    case JournalTime::All: break;
    case JournalTime::Custom:
      filter.fromMs = customFrom_;
      // Custom uses the stored bounds, which SetTimeFilter always sets together.
      filter.toMs = customTo_;
      break;
  }
  filter.deviceId = deviceFilter_;
  switch (state_) {
    case JournalState::All:
      filter.state = history::AlarmState::All;
      break;
    case JournalState::Active:
      filter.state = history::AlarmState::Active;
      break;
    case JournalState::Cleared:
      filter.state = history::AlarmState::Cleared;
      break;
    case JournalState::Unacknowledged:
      filter.state = history::AlarmState::Unacknowledged;
      break;
  }

  JournalDevices configured;
  // devices_ is called on every reload, so names follow the current configuration.
  for (const DeviceConfig& d : devices_()) {
    JournalDevice& entry = configured[d.Id];
    entry.name = d.Name;
    for (int ch = 0; ch < kMaxChannels; ++ch) {
      entry.channelNames[static_cast<std::size_t>(ch)] = ChannelDisplayName(d, ch);
    }
  }
  // Each reload gets a new generation; only the result carrying the latest one is shown.
  const std::uint64_t generation = ++generation_;
  const std::string path = path_;
  // The work captures only copies and never touches this; OnLoaded receives its result.
  queue_.Run<LoadResult>(
      [path, filter, configured, generation] {
        LoadResult result;
        result.generation = generation;
        result.nowMs = UtcNowMs();
        result.devices = configured;
        result.filter = filter;
        // A missing file is not treated as a failure: noDatabase makes the summary explain why the
        // journal is empty instead of showing a core message.
        if (!QFileInfo::exists(QString::fromStdString(path))) {
          result.noDatabase = true;
          return result;
        }
        history::HistoryReader reader;
        // Each failure returns the result with ok false and the core's message.
        if (!reader.Open(path, result.message)) return result;
        std::vector<history::RecordedDevice> recorded;
        if (!reader.ListDevices(recorded, result.message)) return result;
        for (const history::RecordedDevice& d : recorded) {
          if (result.devices.count(d.id) != 0) continue;  // the configuration names it as it is now
          JournalDevice& entry = result.devices[d.id];
          entry.name = d.name;
          entry.channelNames = d.channelNames;
        }
        history::AlarmJournal journal;
        if (!journal.Open(path, false, result.message)) return result;
        // Counted first; the rows then stop at the last alarm counted, so that the counts, the
        // rows and an acknowledgement of everything shown speak of the same alarms.
        if (!journal.Count(filter, result.counts, result.message)) return result;
        // Rows are read only up to counts.lastId, so alarms raised after the count wait for the
        // next reload.
        result.filter.upToId = result.counts.lastId;
        // No ReadView when nothing was counted.
        if (result.counts.total > 0 &&
            !journal.ReadView(result.filter, kMaxShownAlarms, result.alarms, result.message)) {
          return result;
        }
        result.ok = true;
        return result;
      },
      [this](LoadResult result) { OnLoaded(result); });
}

void AlarmJournalWindow::OnLoaded(const LoadResult& result) {
  if (result.generation != generation_) return;  // a newer load is on its way
  // Kept whole so that ShowRows and ShowSummary can run again later, as when the pointer leaves
  // the list.
  shown_ = std::make_unique<LoadResult>(result);
  shownFilter_ = result.filter;
  // A failed load shows zero counts, which disables acknowledge-all and export.
  counts_ = result.ok ? result.counts : history::JournalCounts{};
  ShowRows();

  // The device choice lists every device known to the configuration or the history.
  const QString chosen = deviceBox_->currentData().toString();
  deviceBox_->clear();
  deviceBox_->addItem(tr("全部设备"), QString());
  for (const auto& [id, device] : result.devices) {
    const QString label = device.name.empty() ? QString::fromStdString(id)
                                              : QStringLiteral("%1 (%2)").arg(QString::fromStdString(device.name),
                                                                              QString::fromStdString(id));
    deviceBox_->addItem(label, QString::fromStdString(id));
  }
  // The choice is restored by device id; if that device is no longer listed, the box falls back to
  // all devices.
  const int index = deviceBox_->findData(chosen);
  deviceBox_->setCurrentIndex(index >= 0 ? index : 0);

  ShowSummary();
  UpdateButtons();
  emit Loaded();
}

void AlarmJournalWindow::ShowRows() {
  if (!shown_) return;
  // While the pointer is over the list its rows stay where they are. With a row selected, or the
  // list scrolled down, the row at the top of the list stays there: new alarms come in above it.
  const bool hold = PointerOverList() && model_.rowCount() > 0;
  // An id of 0 means there is no anchor.
  std::int64_t anchor = 0;
  if (!hold && (table_->selectionModel()->hasSelection() || table_->verticalScrollBar()->value() > 0)) {
    const int top = table_->rowAt(0);
    if (top >= 0) anchor = model_.Alarms()[static_cast<std::size_t>(top)].id;
  }
  // A failed load passes an empty list, which removes every row unless the rows are held.
  waitingRows_ = model_.Update(shown_->ok ? shown_->alarms : std::vector<history::AlarmRecord>{},
                               shown_->devices, shown_->nowMs, hold);
  const int row = anchor != 0 ? model_.RowOfId(anchor) : -1;
  if (row >= 0) {
    table_->doItemsLayout();  // the scroll range of the rows just inserted
    table_->scrollTo(model_.index(row, 0), QAbstractItemView::PositionAtTop);
  }
}

void AlarmJournalWindow::ShowSummary() {
  if (!shown_) return;
  if (!shown_->ok) {
    lastMessage_ = shown_->noDatabase ? tr("尚无历史数据库：启用历史记录并启动采集后才有报警记录")
                                      : CoreText(shown_->message);
    summary_->setText(lastMessage_);
    return;
  }
  lastMessage_.clear();
  QString text = tr("共 %1 条    活动 %2 条    未确认 %3 条")
                     .arg(counts_.total)
                     .arg(counts_.active)
                     .arg(counts_.unacknowledged);
  // The note appears when more alarms were counted than read, for example 6200 counted with 5000
  // rows read.
  if (counts_.total > static_cast<std::int64_t>(shown_->alarms.size())) {
    text += QStringLiteral("    ") + tr("(列出最近的 %1 条和全部活动报警)").arg(kMaxShownAlarms);
  }
  // waitingRows_ comes from Update in ShowRows and is nonzero only while rows are held.
  if (waitingRows_ > 0) {
    text += QStringLiteral("    ") + tr("新报警 %1 条：指针离开列表后列出").arg(waitingRows_);
  }
  summary_->setText(text);
}

void AlarmJournalWindow::UpdateButtons() {
  bool anySelectedOpen = false;
  // Enabled if any selected row is still unacknowledged.
  for (const QModelIndex& row : table_->selectionModel()->selectedRows()) {
    anySelectedOpen = anySelectedOpen || !model_.Alarms()[static_cast<std::size_t>(row.row())].acknowledgedMs;
  }
  ackButton_->setEnabled(anySelectedOpen);
  ackAllButton_->setEnabled(counts_.unacknowledged > 0);
  // Export is off while an export runs and when nothing was counted.
  exportButton_->setEnabled(counts_.total > 0 && !exporting_);
}

void AlarmJournalWindow::SelectAlarm(std::int64_t id) {
  const int row = model_.RowOfId(id);
  // The selection is cleared even when the alarm has no row.
  table_->clearSelection();
  if (row >= 0) table_->selectionModel()->select(model_.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void AlarmJournalWindow::AcknowledgeSelected() {
  std::vector<std::int64_t> ids;
  for (const QModelIndex& row : table_->selectionModel()->selectedRows()) {
    const history::AlarmRecord& alarm = model_.Alarms()[static_cast<std::size_t>(row.row())];
    // Rows already acknowledged are skipped; if none are left, nothing happens.
    if (!alarm.acknowledgedMs) ids.push_back(alarm.id);
  }
  if (!ids.empty()) Acknowledge(std::move(ids), nullptr);
}

void AlarmJournalWindow::AcknowledgeAll() {
  const std::int64_t count = counts_.unacknowledged;
  if (count <= 0) return;
  // What is shown when the operator answers: a refresh meanwhile does not widen it.
  const history::JournalFilter filter = shownFilter_;
  QMessageBox box(QMessageBox::Question, tr("确认报警"),
                  tr("确认当前筛选条件下全部未确认的报警？\n将确认的报警：%1 条").arg(count),
                  QMessageBox::NoButton, this);
  QPushButton* yes = box.addButton(tr("是"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(tr("否"), QMessageBox::NoRole);
  // No is both the default and the escape button, so Enter or Esc alone does not acknowledge.
  box.setDefaultButton(no);
  box.setEscapeButton(no);
  box.exec();
  if (box.clickedButton() != yes) return;
  // No ids and a filter: the core acknowledges everything the filter takes, bounded by upToId, in
  // one call.
  Acknowledge({}, &filter);
}

void AlarmJournalWindow::Acknowledge(std::vector<std::int64_t> ids, const history::JournalFilter* filter) {
  // The role is checked when the command runs, whichever button started it.
  if (!PermitAction(security::Role::Operator, tr("确认报警"))) return;
  const std::string path = path_;
  const std::string user = ActingUserName();
  // Each alarm's audit row names its device and the alarm.
  std::vector<std::string> audited;
  for (std::int64_t id : ids) {
    const int row = model_.RowOfId(id);
    const history::AlarmRecord* a = row >= 0 ? &model_.Alarms()[static_cast<std::size_t>(row)] : nullptr;
    // Each audit entry is "device\nalarm=id\ntext=...", which AuditAcknowledged splits at the
    // first line break into target and details. An id with no row gets an empty device part.
    audited.push_back(a != nullptr ? a->deviceId + "\nalarm=" + std::to_string(id) + "\ntext=" + a->text
                                   : "\nalarm=" + std::to_string(id));
  }
  const std::optional<history::JournalFilter> shown =
      filter != nullptr ? std::optional(*filter) : std::nullopt;
  // The buttons stay disabled until the reload after the work, through OnLoaded and UpdateButtons,
  // enables them again.
  ackButton_->setEnabled(false);
  ackAllButton_->setEnabled(false);
  using Result = std::pair<std::int64_t, std::string>;  // how many, and the core's message
  queue_.Run<Result>(
      [path, user, ids, shown] {
        Result result{0, std::string()};
        const std::int64_t now = UtcNowMs();
        if (shown) {
          history::AlarmJournal journal;
          if (journal.Open(path, true, result.second))
            journal.Acknowledge(*shown, user, now, result.first, result.second);
          return result;
        }
        // One call per id, stopping at the first failure, so result.first is how many of the ids,
        // in order, were acknowledged.
        for (std::int64_t id : ids) {
          if (!history::AcknowledgeAlarm(path, id, user, now, result.second)) return result;
          ++result.first;
        }
        return result;
      },
      [this, audited, all = shown.has_value()](Result result) {
        AuditAcknowledged(audited, all, result.first, result.second);
        // A nonempty message means a failure; lastMessage_ keeps it in the window's language.
        if (!result.second.empty()) {
          lastMessage_ = CoreText(result.second);
          QMessageBox::warning(this, tr("确认报警"), tr("确认报警失败: %1").arg(lastMessage_));
        }
        // AlarmsAcknowledged is emitted only when something was acknowledged; JournalChanged and
        // the reload follow in every case, failures included.
        if (result.first > 0) emit AlarmsAcknowledged(result.first);
        emit JournalChanged();
        Reload();
      });
}

void AlarmJournalWindow::AuditAcknowledged(const std::vector<std::string>& alarms, bool all, std::int64_t count,
                                           const std::string& failure) {
  // Acknowledge-all is a single audit entry with the count, and with the failure as its result if
  // there was one.
  if (all) {
    AuditAction(security::kActionAlarmAckAll, "", "", "count=" + std::to_string(count),
                failure.empty() ? security::kResultOk : failure);
    return;
  }
  // The first count alarms were acknowledged, in order; the next one failed, if any did.
  for (std::size_t i = 0; i < alarms.size() && i <= static_cast<std::size_t>(count); ++i) {
    // For example, with three ids and the second failing, count is 1: entry 0 is audited as ok,
    // entry 1 with the failure, and the loop stops there. With count 3, all three are ok.
    const bool done = i < static_cast<std::size_t>(count);
    // Entry number count is audited only when a failure was reported.
    if (!done && failure.empty()) break;
    // Every entry contains a line break, since both forms built in Acknowledge do, so cut + 1
    // stays in range.
    const std::size_t cut = alarms[i].find('\n');
    AuditAction(security::kActionAlarmAck, alarms[i].substr(0, cut), "", alarms[i].substr(cut + 1),
                done ? security::kResultOk : failure);
  }
}

// The same work as the background export, finished before returning; the row count is not passed
// on.
bool AlarmJournalWindow::ExportCsv(const QString& path, QString& error) const {
  std::int64_t rows = 0;
  std::string message;
  // The filter is bounded by the last alarm counted, so the file holds the counted alarms,
  // including any beyond the rows shown.
  if (!WriteJournalCsv(path_, shownFilter_, model_.Devices(), path.toStdString(), rows, message)) {
    error = QString::fromStdString(message);
    return false;
  }
  return true;
}

void AlarmJournalWindow::ExportCsvInBackground(const QString& path) {
  // Disables the export button until the result arrives; the inputs are copied so the work never
  // reads members.
  exporting_ = true;
  UpdateButtons();
  const std::string database = path_;
  const history::JournalFilter filter = shownFilter_;
  const JournalDevices devices = model_.Devices();
  const std::string csvPath = path.toStdString();
  using Result = std::pair<bool, std::string>;
  queue_.Run<Result>(
      [database, filter, devices, csvPath] {
        std::int64_t rows = 0;
        Result result{false, std::string()};
        result.first = WriteJournalCsv(database, filter, devices, csvPath, rows, result.second);
        return result;
      },
      [this](Result result) {
        exporting_ = false;
        UpdateButtons();
        // A failure is also shown in a message box; Exported is emitted either way.
        if (!result.first) QMessageBox::warning(this, tr("导出CSV"), QString::fromStdString(result.second));
        emit Exported(result.first, QString::fromStdString(result.second));
      });
}

void AlarmJournalWindow::ExportCommand() {
  // The default name carries the local date and time to the second.
  const QString name = tr("报警记录_%1.csv")
                           .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
  const QString path = AskSavePath(this, tr("导出CSV"), name, CsvFilter());
  // Nothing happens on an empty path.
  if (path.isEmpty()) return;
  ExportCsvInBackground(path);
}

}  // namespace velmora
