/*
 * Shows one device's trend in a window, either live or from recorded history. In live mode,
 * FeedUpdate and BreakLive only change live_ and mark it dirty; a 500 ms timer redraws while the
 * view follows the present or new data has arrived. History ranges load through TrendHistorySource
 * on a worker std::thread. Its progress and result come back to the GUI thread as queued calls,
 * which are dropped unless their generation still matches generation_. Zoom, pan and reset from
 * the chart go through SetView, which keeps the view inside the full range. Redraw hands the shown
 * data, the selection and the view to TrendPlot, and the readout and the CSV export use the same
 * data and view.
 */
#include "trend/trend_window.h"

#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "about/ui_language.h"
#include "common/csv_file.h"
#include "common/time_range_dialog.h"
#include "model/channel_rules.h"
#include "model/model_catalogue.h"
#include "trend/trend_chart_view.h"
#include "trend/trend_export.h"

namespace velmora {

namespace {

constexpr std::int64_t kMinuteMs = 60000;
constexpr std::int64_t kHourMs = 60 * kMinuteMs;
constexpr std::int64_t kDayMs = 24 * kHourMs;
// A view is never narrower than 2 seconds, however far it is zoomed.
constexpr std::int64_t kMinViewMs = 2000;
constexpr int kRefreshMs = 500;

// A month counts as 30 days. Live, and any other value, fall back to the live span.
std::int64_t RangeSpanMs(TrendRange range) {
  switch (range) {
    case TrendRange::Hour: return kHourMs;
    case TrendRange::Day: return kDayMs;
    case TrendRange::Week: return 7 * kDayMs;
    case TrendRange::Month: return 30 * kDayMs;
    default: return kLiveTrendSpanMs;
  }
}

// QDateTime::fromMSecsSinceEpoch gives local time, so the readout shows the wall clock.
QString TimeText(std::int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString StampText() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")); }

}  // namespace

// An empty channel list selects every channel of the model. Voltage starts unselected for
// current-only models. The first drawing is queued to the event loop instead of running inside the
// constructor.
TrendWindow::TrendWindow(const DeviceConfig& device, const std::vector<int>& channels,
                         std::shared_ptr<const TrendHistorySource> history, QWidget* parent)
    : QDialog(parent), device_(device), history_(std::move(history)), live_(device, kLiveTrendSpanMs) {
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(tr("趋势 - %1 (%2)")
                     .arg(QString::fromStdString(device.Name), QString::fromStdString(device.Id)));
  const ModelInfo& model = FindModelById(device.Model);
  if (channels.empty()) {
    for (int ch = 0; ch < model.channels; ++ch) selection_.channels.push_back(ch);
  } else {
    selection_.channels = channels;
  }
  selection_.voltage = model.layoutKind != kLayoutCurrentOnly;
  CreateControls();
  FillChannelList();
  resize(1100, 620);

  const std::int64_t now = UtcNowMs();
  viewFrom_ = now - kLiveTrendSpanMs;
  viewTo_ = now;
  // The live trend starts with what was recorded in the last minutes, when there is a history.
  if (history_) StartLoad(now - kLiveTrendSpanMs, now, true);
  refresh_ = new QTimer(this);
  connect(refresh_, &QTimer::timeout, this, [this] {
    // The timer redraws only in live mode, and then only while following the present or when new
    // data has arrived since the last Redraw.
    if (range_ == TrendRange::Live && (following_ || dirty_)) Redraw();
  });
  refresh_->start(kRefreshMs);
  QTimer::singleShot(0, this, &TrendWindow::Redraw);
}

// The worker thread captures this, so it must be stopped and joined before the window goes away.
TrendWindow::~TrendWindow() { CancelLoad(); }

void TrendWindow::CreateControls() {
  rangeBox_ = new QComboBox(this);
  rangeBox_->setObjectName(QStringLiteral("rangeBox"));
  rangeBox_->addItems({tr("实时 (最近10分钟)"), tr("最近1小时"), tr("最近24小时"), tr("最近7天"), tr("最近30天"),
                       tr("自定义…")});
  if (!history_) {
    for (int i = 1; i < rangeBox_->count(); ++i) {
      rangeBox_->setItemData(i, 0, Qt::UserRole - 1);  // disabled: no history is recorded
    }
    rangeBox_->setToolTip(tr("未启用历史记录，只能查看实时趋势"));
  }
  // QComboBox::activated fires only on user choice, so the setCurrentIndex calls in ShowRange and
  // ShowHistory do not re-enter OnRangeChosen.
  connect(rangeBox_, &QComboBox::activated, this, &TrendWindow::OnRangeChosen);

  currentBox_ = new QCheckBox(tr("电流"), this);
  voltageBox_ = new QCheckBox(tr("电压"), this);
  currentBox_->setObjectName(QStringLiteral("currentBox"));
  voltageBox_->setObjectName(QStringLiteral("voltageBox"));
  currentBox_->setChecked(selection_.current);
  voltageBox_->setChecked(selection_.voltage);
  voltageBox_->setEnabled(FindModelById(device_.Model).layoutKind != kLayoutCurrentOnly);
  connect(currentBox_, &QCheckBox::toggled, this, &TrendWindow::OnChannelsChanged);
  connect(voltageBox_, &QCheckBox::toggled, this, &TrendWindow::OnChannelsChanged);

  resetButton_ = new QPushButton(tr("复位缩放"), this);
  csvButton_ = new QPushButton(tr("导出CSV"), this);
  pngButton_ = new QPushButton(tr("导出图片"), this);
  resetButton_->setObjectName(QStringLiteral("resetButton"));
  csvButton_->setObjectName(QStringLiteral("csvButton"));
  pngButton_->setObjectName(QStringLiteral("pngButton"));
  // With autoDefault on, a focused button in a dialog would be triggered by Enter; it is off so
  // Enter starts no export or reset.
  for (QPushButton* b : {resetButton_, csvButton_, pngButton_}) b->setAutoDefault(false);
  connect(resetButton_, &QPushButton::clicked, this, &TrendWindow::ResetZoom);
  connect(csvButton_, &QPushButton::clicked, this, &TrendWindow::ExportCsvCommand);
  connect(pngButton_, &QPushButton::clicked, this, &TrendWindow::ExportPngCommand);

  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("loadProgress"));
  progress_->setRange(0, 100);
  progress_->setFixedWidth(160);
  progress_->setFormat(tr("读取中 %p%"));
  progress_->hide();
  infoLabel_ = new QLabel(this);
  infoLabel_->setObjectName(QStringLiteral("infoLabel"));
  // Why the history could not be read: a message with the database's path, too long for the row of
  // controls, so it has a line of its own across the window.
  loadProblem_ = new QLabel(this);
  loadProblem_->setObjectName(QStringLiteral("loadProblem"));
  loadProblem_->setWordWrap(true);
  loadProblem_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  loadProblem_->setStyleSheet(QStringLiteral("color: #c00000;"));
  loadProblem_->hide();

  auto* top = new QHBoxLayout();
  auto* rangeLabel = new QLabel(tr("范围"), this);
  rangeLabel->setObjectName(QStringLiteral("rangeLabel"));
  top->addWidget(rangeLabel);
  top->addWidget(rangeBox_);
  top->addSpacing(12);
  top->addWidget(currentBox_);
  top->addWidget(voltageBox_);
  top->addSpacing(12);
  top->addWidget(resetButton_);
  top->addWidget(csvButton_);
  top->addWidget(pngButton_);
  top->addSpacing(12);
  top->addWidget(progress_);
  top->addWidget(infoLabel_, 1);

  channelList_ = new QListWidget(this);
  channelList_->setObjectName(QStringLiteral("channelList"));
  channelList_->setFixedWidth(170);
  // suppressChannelEvents_ is a counter, so nested suppression works. Rebuilding the list fires
  // itemChanged for each item, and the guard keeps that from rewriting selection_ part-way
  // through.
  connect(channelList_, &QListWidget::itemChanged, this, [this](QListWidgetItem*) {
    if (!suppressChannelEvents_) OnChannelsChanged();
  });

  chartView_ = new TrendChartView(this);
  chartView_->setObjectName(QStringLiteral("chartView"));
  plot_ = std::make_unique<TrendPlot>(chartView_);
  connect(chartView_, &TrendChartView::ZoomRequested, this, &TrendWindow::ZoomBy);
  connect(chartView_, &TrendChartView::RangeRequested, this, &TrendWindow::ZoomTo);
  connect(chartView_, &TrendChartView::PanRequested, this, &TrendWindow::PanBy);
  connect(chartView_, &TrendChartView::ResetRequested, this, &TrendWindow::ResetZoom);
  connect(chartView_, &TrendChartView::PointerMoved, this, &TrendWindow::OnPointerMoved);

  readout_ = new QLabel(this);
  readout_->setObjectName(QStringLiteral("readout"));
  readout_->setWordWrap(true);
  readout_->setMinimumHeight(36);
  readout_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  readout_->setText(tr("将鼠标移到曲线上查看时间和数值；滚轮缩放，左键拖动框选放大，右键拖动平移，双击复位"));

  auto* legend = new QLabel(tr("实线：电流\n虚线：电压\n点线：报警限值\n阴影：分钟内最小~最大"), this);
  legend->setObjectName(QStringLiteral("legend"));
  auto* side = new QVBoxLayout();
  side->addWidget(channelList_, 1);
  side->addWidget(legend);
  auto* middle = new QHBoxLayout();
  middle->addLayout(side);
  middle->addWidget(chartView_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(loadProblem_);
  layout->addLayout(middle, 1);
  layout->addWidget(readout_);
}

void TrendWindow::FillChannelList() {
  ++suppressChannelEvents_;
  channelList_->clear();
  const int channels = FindModelById(device_.Model).channels;
  for (int ch = 0; ch < channels; ++ch) {
    auto* item = new QListWidgetItem(TrendChannelTitle(device_, ch), channelList_);
    QPixmap swatch(12, 12);
    swatch.fill(TrendChannelColour(ch));
    item->setIcon(QIcon(swatch));
    item->setData(Qt::UserRole, ch);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    // A channel's box is checked when it appears in the selection; selected channels beyond the
    // model's count get no item.
    const bool shown = std::find(selection_.channels.begin(), selection_.channels.end(), ch) != selection_.channels.end();
    item->setCheckState(shown ? Qt::Checked : Qt::Unchecked);
  }
  --suppressChannelEvents_;
}

// The checkboxes are set while events are suppressed, because their toggled signals would
// otherwise read the not yet rebuilt list back into selection_.
void TrendWindow::SetSelection(const TrendSelection& selection) {
  selection_ = selection;
  ++suppressChannelEvents_;
  currentBox_->setChecked(selection.current);
  voltageBox_->setChecked(selection.voltage);
  --suppressChannelEvents_;
  FillChannelList();
  Redraw();
}

void TrendWindow::OnChannelsChanged() {
  if (suppressChannelEvents_) return;
  selection_.channels.clear();
  for (int i = 0; i < channelList_->count(); ++i) {
    if (channelList_->item(i)->checkState() == Qt::Checked) {
      selection_.channels.push_back(channelList_->item(i)->data(Qt::UserRole).toInt());
    }
  }
  selection_.current = currentBox_->isChecked();
  selection_.voltage = voltageBox_->isChecked();
  Redraw();
}

void TrendWindow::FeedUpdate(const DeviceStatus& update) {
  // Updates for other devices are ignored. An accepted update only marks the data dirty; the
  // refresh timer does the drawing.
  if (update.deviceId != device_.Id) return;
  live_.Apply(update);
  dirty_ = true;
}

void TrendWindow::BreakLive(std::int64_t timeMs) {
  live_.Break(timeMs);
  dirty_ = true;
}

void TrendWindow::OnRangeChosen(int index) {
  // The enum is cast from the combo index, so the items' order must match TrendRange.
  const auto range = static_cast<TrendRange>(index);
  if (range == TrendRange::Custom) {
    // A custom range starts from the last day when coming from live, otherwise from the history
    // range shown now.
    std::int64_t from = range_ == TrendRange::Live ? UtcNowMs() - kDayMs : historyFrom_;
    std::int64_t to = range_ == TrendRange::Live ? UtcNowMs() : historyTo_;
    if (!AskTimeRange(this, tr("趋势"), from, to)) {
      // When the range dialog is cancelled, the box goes back to the range still shown.
      rangeBox_->setCurrentIndex(static_cast<int>(range_));
      return;
    }
    ShowHistory(from, to);
    return;
  }
  ShowRange(range);
}

void TrendWindow::ShowRange(TrendRange range) {
  if (range == TrendRange::Custom) return;
  if (range == TrendRange::Live) {
    CancelLoad();
    range_ = TrendRange::Live;
    rangeBox_->setCurrentIndex(0);
    following_ = true;
    // Recorded data is dropped when going live, since ShownData then reads only live_.
    recorded_ = TrendData{};
    loadMessage_.clear();
    Redraw();
    return;
  }
  const std::int64_t now = UtcNowMs();
  // ShowHistory marks the range as Custom, so the preset range is set after it.
  ShowHistory(now - RangeSpanMs(range), now);
  range_ = range;
  rangeBox_->setCurrentIndex(static_cast<int>(range));
}

void TrendWindow::ShowHistory(std::int64_t fromMs, std::int64_t toMs) {
  // Without a history source, or with an empty or reversed range, nothing changes.
  if (!history_ || toMs <= fromMs) return;
  range_ = TrendRange::Custom;
  rangeBox_->setCurrentIndex(static_cast<int>(TrendRange::Custom));
  historyFrom_ = fromMs;
  historyTo_ = toMs;
  following_ = false;
  viewFrom_ = fromMs;
  viewTo_ = toMs;
  // Old recorded data is cleared so it is not drawn under the new range while that range loads.
  recorded_ = TrendData{};
  StartLoad(fromMs, toMs, false);
  Redraw();
}

void TrendWindow::StartLoad(std::int64_t fromMs, std::int64_t toMs, bool intoLive) {
  // Any running load is cancelled and joined first, so at most one worker thread exists. Each load
  // gets its own cancel flag, so a finished worker never sees a later load's flag.
  CancelLoad();
  const std::uint64_t generation = ++generation_;
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  loading_ = true;
  loadMessage_.clear();
  progress_->setValue(0);
  progress_->show();
  UpdateInfo();
  TrendLoadRequest request{device_.Id, fromMs, toMs};
  auto cancel = cancel_;
  auto source = history_;
  // The lambda copies the source and the cancel flag, so they live as long as the worker does;
  // this stays valid because CancelLoad joins before the window is destroyed.
  loader_ = std::thread([this, source, request, cancel, generation, intoLive] {
    TrendLoadResult result = source->Load(request, [&](int percent) {
      // Progress is posted to the GUI thread, never applied from the worker. Returning false tells
      // Load to stop early.
      if (cancel->load()) return false;
      QMetaObject::invokeMethod(this, [this, generation, percent] { OnLoadProgress(generation, percent); },
                                Qt::QueuedConnection);
      return !cancel->load();
    });
    if (cancel->load()) return;
    auto shared = std::make_shared<TrendLoadResult>(std::move(result));
    QMetaObject::invokeMethod(
        this,
        [this, generation, shared, intoLive] {
          if (generation != generation_) return;
          if (intoLive) {
            // The worker has already posted this call, so joining here waits at most for its
            // lambda to return.
            if (loader_.joinable()) loader_.join();
            loading_ = false;
            progress_->hide();
            // Only readings join the live line; minute buckets (a station keeping no raw readings)
            // would not fit it.
            if (shared->ok && !shared->data.aggregated) {
              // Without a measured spacing, readings more than a minute apart are not joined.
              live_.Prepend(shared->data, shared->breakAfterMs > 0 ? shared->breakAfterMs : kMinuteMs);
            }
            dirty_ = true;
            UpdateInfo();
            Redraw();
            emit LoadFinished(shared->ok);
            return;
          }
          OnLoadDone(generation, shared);
        },
        Qt::QueuedConnection);
  });
}

// Sets the flag, then waits for the worker's Load to return. How long that takes depends on how
// often Load calls progress.
void TrendWindow::CancelLoad() {
  if (cancel_) cancel_->store(true);
  if (loader_.joinable()) loader_.join();
  // A new generation makes queued progress and result calls from the old worker no-ops.
  ++generation_;  // results still queued are dropped
  loading_ = false;
  if (progress_ != nullptr) progress_->hide();
}

void TrendWindow::OnLoadProgress(std::uint64_t generation, int percent) {
  if (generation == generation_ && loading_) progress_->setValue(std::clamp(percent, 0, 100));
}

void TrendWindow::OnLoadDone(std::uint64_t generation, std::shared_ptr<TrendLoadResult> result) {
  if (generation != generation_) return;
  if (loader_.joinable()) loader_.join();
  loading_ = false;
  progress_->hide();
  // A failed load shows no data and keeps its message for the red line under the controls.
  if (result->ok) {
    recorded_ = std::move(result->data);
    loadMessage_.clear();
  } else {
    recorded_ = TrendData{};
    loadMessage_ = CoreText(result->message);
  }
  UpdateInfo();
  Redraw();
  emit LoadFinished(result->ok);
}

// The label text is chosen by priority: loading, then a failure, then live state, then the kind of
// recorded data.
void TrendWindow::UpdateInfo() {
  QString text;
  if (loading_) {
    text = tr("正在读取历史数据…");
  } else if (!loadMessage_.isEmpty()) {
    text = tr("读取历史数据失败");
  } else if (range_ == TrendRange::Live) {
    text = following_ ? tr("实时滚动") : tr("实时 (已暂停滚动，复位缩放后继续)");
  } else if (recorded_.aggregated) {
    text = recorded_.Empty() ? tr("分钟汇总数据 (阴影为最小-最大范围，线为平均值)，此范围内没有记录")
                             : tr("分钟汇总数据 (阴影为最小-最大范围，线为平均值)");
  } else {
    text = recorded_.Empty() ? tr("原始记录数据，此范围内没有记录") : tr("原始记录数据");
  }
  infoLabel_->setText(text);
  loadProblem_->setText(loading_ ? QString() : loadMessage_);
  loadProblem_->setVisible(!loading_ && !loadMessage_.isEmpty());
}

const TrendData& TrendWindow::ShownData() const { return range_ == TrendRange::Live ? live_.Data() : recorded_; }

void TrendWindow::FullRange(std::int64_t& fromMs, std::int64_t& toMs) const {
  if (range_ == TrendRange::Live) {
    toMs = UtcNowMs();
    fromMs = toMs - kLiveTrendSpanMs;
  } else {
    fromMs = historyFrom_;
    toMs = historyTo_;
  }
}

// The span is clamped between 2 s and the full span, then the start so the view stays inside. For
// example, with a full range of 0..3600000 ms, a request for 3500000..3700000 becomes
// 3400000..3600000. In live mode any such change stops following.
void TrendWindow::SetView(std::int64_t fromMs, std::int64_t toMs) {
  std::int64_t fullFrom = 0;
  std::int64_t fullTo = 0;
  FullRange(fullFrom, fullTo);
  std::int64_t span = std::clamp<std::int64_t>(toMs - fromMs, kMinViewMs, fullTo - fullFrom);
  fromMs = std::clamp(fromMs, fullFrom, fullTo - span);
  viewFrom_ = fromMs;
  viewTo_ = fromMs + span;
  if (range_ == TrendRange::Live) following_ = false;
  Redraw();
}

void TrendWindow::ZoomBy(double factor, double centreMs) {
  // A non-positive or NaN factor or a non-finite centre is ignored.
  if (!(factor > 0) || !std::isfinite(centreMs)) return;
  const double span = static_cast<double>(viewTo_ - viewFrom_);
  // The time under the pointer keeps its relative place. For example, view 0..600000, centre
  // 150000, factor 0.5: share 0.25, new span 300000, new view 75000..375000.
  const double share = std::clamp((centreMs - static_cast<double>(viewFrom_)) / span, 0.0, 1.0);
  const double newSpan = span * factor;
  const double from = centreMs - share * newSpan;
  SetView(static_cast<std::int64_t>(std::llround(from)), static_cast<std::int64_t>(std::llround(from + newSpan)));
}

void TrendWindow::ZoomTo(double fromMs, double toMs) {
  if (!(toMs > fromMs)) return;
  SetView(static_cast<std::int64_t>(std::llround(fromMs)), static_cast<std::int64_t>(std::llround(toMs)));
}

void TrendWindow::PanBy(double deltaMs) {
  if (!std::isfinite(deltaMs)) return;
  const auto delta = static_cast<std::int64_t>(std::llround(deltaMs));
  SetView(viewFrom_ + delta, viewTo_ + delta);
}

void TrendWindow::ResetZoom() {
  // In live mode, following again makes Redraw move the view to the present; a history view
  // returns to the whole loaded range.
  if (range_ == TrendRange::Live) {
    following_ = true;
  } else {
    viewFrom_ = historyFrom_;
    viewTo_ = historyTo_;
  }
  Redraw();
}

int TrendWindow::PlotColumns() const {
  const int width = chartView_->PlotArea().width();
  // The plot area's width is used once it exceeds 10 px. Before layout, the widget width less 120
  // is used, but at least 100 columns.
  return width > 10 ? width : std::max(chartView_->width() - 120, 100);
}

void TrendWindow::Redraw() {
  if (range_ == TrendRange::Live) {
    const std::int64_t now = UtcNowMs();
    // Trim runs before every live drawing, so old data leaves the live buffer as time passes.
    live_.Trim(now);
    if (following_) {
      viewTo_ = now;
      viewFrom_ = now - kLiveTrendSpanMs;
    }
  }
  plot_->Render(ShownData(), device_, selection_, viewFrom_, viewTo_, PlotColumns());
  dirty_ = false;
  UpdateInfo();
}

QString TrendWindow::ReadoutAt(std::int64_t timeMs) const {
  const TrendData& data = ShownData();
  const int kind = FindModelById(device_.Model).layoutKind;
  // A reading counts as "at" the pointer within three pixel columns or two poll intervals.
  const std::int64_t column = (viewTo_ - viewFrom_) / std::max(PlotColumns(), 1);
  const std::int64_t tolerance =
      std::max<std::int64_t>({3 * column, 2 * std::max(device_.Interval, 80), data.aggregated ? kMinuteMs : 0});
  QStringList parts;
  parts << TimeText(timeMs);
  for (int ch : selection_.channels) {
    for (TrendQuantity q : {TrendQuantity::Current, TrendQuantity::Voltage}) {
      const bool voltage = q == TrendQuantity::Voltage;
      if (voltage ? !(selection_.voltage && ChannelHasVoltage(kind, ch))
                  : !(selection_.current && ChannelHasCurrent(kind, ch))) {
        continue;
      }
      const auto sample = NearestSample(data.Series(ch, q), timeMs, tolerance);
      const int decimals = voltage ? 1 : 2;
      // A quantity with no reading near the pointer shows "--" without a unit.
      QString value = QStringLiteral("--");
      if (sample) {
        value = QString::number(sample->mean, 'f', decimals);
        if (data.aggregated) {
          value += QStringLiteral(" (%1~%2)")
                       .arg(QString::number(sample->min, 'f', decimals), QString::number(sample->max, 'f', decimals));
        }
      }
      parts << QStringLiteral("%1 %2 %3%4")
                   .arg(TrendChannelTitle(device_, ch), voltage ? tr("电压") : tr("电流"), value,
                        sample ? (voltage ? QStringLiteral(" V") : QStringLiteral(" A")) : QString());
    }
  }
  return parts.join(QStringLiteral("    "));
}

void TrendWindow::OnPointerMoved(double timeMs) {
  if (!std::isfinite(timeMs)) return;
  readout_->setText(ReadoutAt(static_cast<std::int64_t>(std::llround(timeMs))));
}

bool TrendWindow::ExportCsv(const QString& path, QString& error) const {
  std::string message;
  // The CSV covers the current zoomed view, not the whole loaded range.
  if (!WriteCsvFile(path.toStdString(), TrendCsv(ShownData(), device_, selection_, viewFrom_, viewTo_), message)) {
    error = QString::fromStdString(message);
    return false;
  }
  return true;
}

// The picture is the chart widget as currently shown, at its current size.
bool TrendWindow::ExportPng(const QString& path) const { return chartView_->grab().save(path, "PNG"); }

void TrendWindow::ExportCsvCommand() {
  const QString path =
      AskSavePath(this, tr("导出CSV"), tr("趋势_%1_%2.csv").arg(QString::fromStdString(device_.Id), StampText()),
                  CsvFilter());
  // An empty path means the save dialog was cancelled.
  if (path.isEmpty()) return;
  QString error;
  if (!ExportCsv(path, error)) QMessageBox::warning(this, tr("导出CSV"), error);
}

void TrendWindow::ExportPngCommand() {
  const QString path =
      AskSavePath(this, tr("导出图片"), tr("趋势_%1_%2.png").arg(QString::fromStdString(device_.Id), StampText()),
                  tr("PNG 图片 (*.png)"));
  if (path.isEmpty()) return;
  if (!ExportPng(path)) QMessageBox::warning(this, tr("导出图片"), tr("保存图片失败"));
}

}  // namespace velmora
