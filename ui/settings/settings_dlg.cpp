/*
 * Edits the station's history, MQTT publishing, scheduled report and notification settings as
 * groups on a scrolling page, with a problem line and OK/Cancel kept below it. Settings() builds a
 * StationSettings from a copy of the settings passed in, overwritten with the controls' values, so
 * values without a control are passed through. accept() runs Validate, which makes the checks the
 * program makes when it starts these services, and keeps the dialog open with the problem shown
 * when one fails. The broker and notification tests run on detached threads and post their results
 * back to the application's thread, where a QPointer drops them if the dialog is gone.
 * UpdateEnabledState ties fields to their group's check box and buttons to whether a test is
 * running.
 */
#include "settings/settings_dlg.h"

#include <thread>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>

#include "about/ui_language.h"
#include "l10n/message_patterns.h"
#include "publish/broker_check.h"
#include "publish/broker_login.h"
#include "security/station_access.h"
#if VELMORA_WITH_NOTIFY
#include "notify/notifier.h"
#include "notify/notify_channel.h"
#endif
#if VELMORA_WITH_REPORTS
#include "report/report_schedule.h"
#endif
namespace velmora {

namespace {

// How long 测试连接 waits for the broker's answer.
constexpr int kTestTimeoutMs = 10000;

// Room left on the screen for the window's title bar and frame.
constexpr int kFrameAllowance = 40;

// Returns the same pointer with its own type, so a constructor call can be wrapped and assigned in
// one line; the object name and controlId identify the control.
template <typename Widget>
Widget* Numbered(Widget* widget, int controlId, const char* objectName) {
  widget->setObjectName(QString::fromLatin1(objectName));
  widget->setProperty("controlId", controlId);
  return widget;
}

// Group separators stay off, so a value such as 10000 shows as 10000.
QSpinBox* NumberBox(QWidget* parent, int controlId, const char* objectName, int low, int high, int value,
                    const QString& suffix) {
  auto* box = Numbered(new QSpinBox(parent), controlId, objectName);
  box->setRange(low, high);
  box->setValue(value);
  box->setSuffix(suffix);
  box->setGroupSeparatorShown(false);
  return box;
}

QLineEdit* TextBox(QWidget* parent, int controlId, const char* objectName, const std::string& value,
                   const QString& placeholder = {}) {
  auto* edit = Numbered(new QLineEdit(QString::fromStdString(value), parent), controlId, objectName);
  edit->setPlaceholderText(placeholder);
  return edit;
}

std::string Text(const QLineEdit* edit) { return edit->text().trimmed().toStdString(); }

}  // namespace

SettingsDialog::SettingsDialog(const StationSettings& settings, std::string configPath, QWidget* parent)
    : QDialog(parent), original_(settings), configPath_(std::move(configPath)) {
  setWindowTitle(tr("设置"));
  // The default test allows kTestTimeoutMs (10 s) for the broker's answer; SetBrokerTest can
  // replace it.
  brokerTest_ = [](const MqttSettings& mqtt, const std::string& path, std::string& message) {
    return TestBrokerConnection(mqtt, path, kTestTimeoutMs, message);
  };
  CreateControls(settings);
  // Run once after building, so fields of a group whose box starts unchecked begin disabled.
  UpdateEnabledState();
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::CreateControls(const StationSettings& settings) {
  // The groups lie on a page that scrolls when the screen is lower than the page; the problem
  // and the buttons stay below it, always in view.
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("settingsScroll"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* page = new QWidget(scroll_);
  page->setObjectName(QStringLiteral("settingsPage"));
  const HistorySettings& h = settings.history;
  auto* history = new QGroupBox(tr("历史记录"), page);
  history->setObjectName(QStringLiteral("historyGroup"));
  historyEnabled_ = Numbered(new QCheckBox(tr("采集时记录历史数据"), history), kIdHistoryEnabled, "historyEnabled");
  historyEnabled_->setChecked(h.enabled);
  // The minimum 0 shows as 每次读数 instead of a number, because of the special value text.
  recordInterval_ = NumberBox(history, kIdRecordInterval, "recordInterval", 0, kMaxRecordIntervalMs,
                              h.recordIntervalMs, tr(" 毫秒"));
  recordInterval_->setSpecialValueText(tr("每次读数"));
  recordInterval_->setToolTip(tr("每台设备在这段时间内最多记录一次读数；0 记录每次读数"));
  rawDays_ = NumberBox(history, kIdRawDays, "rawDays", 1, kMaxRawDays, h.rawDays, tr(" 天"));
  keepDays_ = NumberBox(history, kIdKeepDays, "keepDays", 1, kMaxKeepDays, h.keepDays, tr(" 天"));
  historyPath_ = TextBox(history, kIdHistoryPath, "historyPath", h.path, tr("默认位置（见下）"));
  // Where the database really is: the field's name resolved as the program resolves it (an
  // installed program keeps it in its data folder, a portable one beside its configuration).
  historyLocation_ = new QLabel(history);
  historyLocation_->setObjectName(QStringLiteral("historyLocation"));
  historyLocation_->setTextFormat(Qt::PlainText);
  historyLocation_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The configuration path is captured by value; SetHistoryPathResolver can replace the resolver
  // and shows its answer at once.
  historyResolver_ = [configPath = configPath_](const HistorySettings& settings) {
    return ProgramHistoryDatabasePath(configPath, settings);
  };
  // The resolved location is shown again on every edit of the file name.
  connect(historyPath_, &QLineEdit::textChanged, this, &SettingsDialog::ShowHistoryLocation);
  ShowHistoryLocation();
  auto* historyForm = new QFormLayout(history);
  historyForm->addRow(historyEnabled_);
  historyForm->addRow(tr("记录间隔："), recordInterval_);
  historyForm->addRow(tr("原始数据保留："), rawDays_);
  historyForm->addRow(tr("分钟汇总与事件保留："), keepDays_);
  historyForm->addRow(tr("数据库文件："), historyPath_);
  historyForm->addRow(QString(), historyLocation_);

  const MqttSettings& m = settings.mqtt;
  auto* mqtt = new QGroupBox(tr("MQTT 发布（工厂集成）"), page);
  mqtt->setObjectName(QStringLiteral("mqttGroup"));
  mqttEnabled_ = Numbered(new QCheckBox(tr("采集时发布到 MQTT 服务器"), mqtt), kIdMqttEnabled, "mqttEnabled");
  mqttEnabled_->setChecked(m.enabled);
  host_ = TextBox(mqtt, kIdMqttHost, "mqttHost", m.host, tr("例如 10.0.0.5 或 broker.plant.local"));
  port_ = NumberBox(mqtt, kIdMqttPort, "mqttPort", 1, 65535, m.port, QString());
  station_ = TextBox(mqtt, kIdMqttStation, "mqttStation", m.station,
                     tr("本机名：%1").arg(QString::fromStdString(DefaultStationName())));
  prefix_ = TextBox(mqtt, kIdMqttPrefix, "mqttPrefix", m.topicPrefix);
  clientId_ = TextBox(mqtt, kIdMqttClientId, "mqttClientId", m.clientId, tr("主题前缀-站点名称"));
  qos_ = Numbered(new QComboBox(mqtt), kIdMqttQos, "mqttQos");
  qos_->addItems({tr("0 最多一次"), tr("1 至少一次"), tr("2 恰好一次")});
  qos_->setCurrentIndex(m.qos);
  username_ = TextBox(mqtt, kIdMqttUsername, "mqttUsername", m.username, tr("不登录时留空"));
  // What keeps others from reading the file: its mode on Linux, its security settings (the
  // access list) on Windows, where no mode exists.
#ifdef Q_OS_WIN
  const QString passwordFileHint = tr("只有您的 Windows 账户能读取的文件（文件属性 → 安全）");
#else
  const QString passwordFileHint = tr("只允许所有者读取的文件（chmod 600）");
#endif
  passwordFile_ = TextBox(mqtt, kIdMqttPasswordFile, "mqttPasswordFile", m.passwordFile, passwordFileHint);
  passwordFile_->setToolTip(tr("密码不保存在配置文件中，而是从这个文件的第一行读取"));
  caFile_ = TextBox(mqtt, kIdMqttCaFile, "mqttCaFile", m.caFile, tr("设置后使用 TLS"));
  certFile_ = TextBox(mqtt, kIdMqttCertFile, "mqttCertFile", m.certFile, tr("可选"));
  keyFile_ = TextBox(mqtt, kIdMqttKeyFile, "mqttKeyFile", m.keyFile, tr("可选"));
  publishInterval_ = NumberBox(mqtt, kIdMqttInterval, "mqttInterval", 0, kMaxPublishIntervalMs,
                               m.publishIntervalMs, tr(" 毫秒"));
  publishInterval_->setSpecialValueText(tr("每次读数"));
  publishInterval_->setToolTip(tr("每台设备在这段时间内最多发布一次读数；0 发布每次读数"));
  queueHours_ = NumberBox(mqtt, kIdMqttQueueHours, "mqttQueueHours", 1, kMaxQueueHours, m.queueHours, tr(" 小时"));
  queueHours_->setToolTip(tr("服务器不可达时，按当前采集速率在磁盘上最多缓存这么长时间的消息"));

  auto* grid = new QGridLayout(mqtt);
  grid->addWidget(mqttEnabled_, 0, 0, 1, 4);
  const struct {
    const char* label;
    QWidget* field;
  } rows[] = {
      {QT_TR_NOOP("服务器地址："), host_},     {QT_TR_NOOP("端口："), port_},
      {QT_TR_NOOP("站点名称："), station_},    {QT_TR_NOOP("主题前缀："), prefix_},
      {QT_TR_NOOP("客户端标识："), clientId_}, {QT_TR_NOOP("服务质量："), qos_},
      {QT_TR_NOOP("用户名："), username_},     {QT_TR_NOOP("密码文件："), passwordFile_},
      {QT_TR_NOOP("CA 证书："), caFile_},      {QT_TR_NOOP("客户端证书："), certFile_},
      {QT_TR_NOOP("客户端私钥："), keyFile_},  {QT_TR_NOOP("发布间隔："), publishInterval_},
      {QT_TR_NOOP("断线缓存："), queueHours_},
  };
  // Two label–field pairs per grid row: pair index i goes to row 1 + i/2, columns 0–1 or 2–3. With
  // 13 pairs the last (index 12) lands on row 7, column 0. Each label is named after its field
  // plus "Label" and is its buddy.
  int index = 0;
  for (const auto& row : rows) {
    const int r = 1 + index / 2;
    const int c = (index % 2) * 2;
    auto* label = new QLabel(tr(row.label), mqtt);
    label->setObjectName(QStringLiteral("%1Label").arg(row.field->objectName()));
    label->setBuddy(row.field);
    grid->addWidget(label, r, c);
    grid->addWidget(row.field, r, c + 1);
    ++index;
  }
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);

  testButton_ =
      Numbered(new QPushButton(tr("测试连接"), mqtt), kIdTestConnection, "testConnection");
  testButton_->setAutoDefault(false);
  testResult_ = Numbered(new QLabel(mqtt), kIdTestResult, "testResult");
  testResult_->setWordWrap(true);
  testResult_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // After the loop index is 13, so the test row is 1 + 14/2 = 8, the first row below the last
  // pair.
  const int testRow = 1 + (index + 1) / 2;
  grid->addWidget(testButton_, testRow, 0);
  grid->addWidget(testResult_, testRow, 1, 1, 3);
  connect(testButton_, &QPushButton::clicked, this, &SettingsDialog::TestConnection);
  connect(mqttEnabled_, &QCheckBox::toggled, this, [this] { UpdateEnabledState(); });
  connect(historyEnabled_, &QCheckBox::toggled, this, [this] { UpdateEnabledState(); });

  // controlId 0 and the name "problem": accept() finds this label by name. It stays hidden until
  // validation fails.
  auto* problem = Numbered(new QLabel(this), 0, "problem");
  problem->setWordWrap(true);
  problem->setStyleSheet(QStringLiteral("color: #c00000;"));
  problem->hide();

  auto* ok = Numbered(new QPushButton(tr("确定"), this), kIdSettingsOk, "okButton");
  auto* cancel = Numbered(new QPushButton(tr("取消"), this), kIdSettingsCancel, "cancelButton");
  // Enter runs accept and so validation; the test button has autoDefault off so it never takes
  // Enter.
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &SettingsDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &SettingsDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);

  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  // The page never shrinks below what its groups need: the scroll area scrolls instead.
  layout->setSizeConstraint(QLayout::SetMinimumSize);
  layout->addWidget(history);
  layout->addWidget(mqtt);
#if VELMORA_WITH_REPORTS
  // Built only with reports; without them reportDaily_ is never set here, and UpdateEnabledState
  // and Settings test it against nullptr to know whether the group exists.
  const ReportSettings& r = settings.report;
  auto* reports = new QGroupBox(tr("定时报表"), page);
  reports->setObjectName(QStringLiteral("reportGroup"));
  reportDaily_ = Numbered(new QCheckBox(tr("每天零点后生成前一天的日报表"), reports), kIdReportDaily, "reportDaily");
  reportDaily_->setChecked(r.daily);
  reportMonthly_ = Numbered(new QCheckBox(tr("每月 1 日生成上月的月报表"), reports), kIdReportMonthly, "reportMonthly");
  reportMonthly_->setChecked(r.monthly);
  reportFormats_ = TextBox(reports, kIdReportFormats, "reportFormats", r.formats, tr("xlsx, pdf, csv"));
  reportKeep_ = NumberBox(reports, kIdReportKeep, "reportKeep", 0, kMaxReportKeep, r.keep, QString());
  reportKeep_->setSpecialValueText(tr("全部保留"));
  reportFolder_ = TextBox(reports, kIdReportFolder, "reportFolder", r.folder, tr("历史数据库旁的 Reports 文件夹"));
  auto* reportGrid = new QGridLayout(reports);
  reportGrid->addWidget(reportDaily_, 0, 0, 1, 2);
  reportGrid->addWidget(reportMonthly_, 0, 2, 1, 2);
  reportGrid->addWidget(new QLabel(tr("格式："), reports), 1, 0);
  reportGrid->addWidget(reportFormats_, 1, 1);
  reportGrid->addWidget(new QLabel(tr("每种保留份数："), reports), 1, 2);
  reportGrid->addWidget(reportKeep_, 1, 3);
  reportGrid->addWidget(new QLabel(tr("报表文件夹："), reports), 2, 0);
  reportGrid->addWidget(reportFolder_, 2, 1, 1, 3);
  // Either report kind turns the format, keep and folder fields on.
  connect(reportDaily_, &QCheckBox::toggled, this, &SettingsDialog::UpdateEnabledState);
  connect(reportMonthly_, &QCheckBox::toggled, this, &SettingsDialog::UpdateEnabledState);
  layout->addWidget(reports);
#endif
  layout->addWidget(CreateNotifyGroup(settings.notify, page));
  layout->addStretch(1);
  scroll_->setWidget(page);

  auto* outer = new QVBoxLayout(this);
  outer->addWidget(scroll_, 1);
  outer->addWidget(problem);
  outer->addLayout(buttons);
  setMinimumWidth(720);
  // Sized last, once every group is on the page.
  FitToScreen();
}

// chrome is everything outside the scroll area (margins, problem line, buttons). Example:
// available height 728 gives room 688; a page of 900 with chrome 60 wants 960, so the dialog gets
// 688 and the page scrolls. Without a screen 700 is used, and 200 is the floor. The width adds the
// scroll bar's width so a vertical bar never covers fields.
void SettingsDialog::FitToScreen() {
  // As high as the page wants, but never more than the screen has room for (a 1366×768 screen
  // with its task bar); beyond that the page scrolls.
  QWidget* page = scroll_->widget();
  page->adjustSize();
  const QScreen* screen = this->screen();
  const int room = screen != nullptr ? screen->availableGeometry().height() - kFrameAllowance : 700;
  const int chrome = sizeHint().height() - scroll_->sizeHint().height();
  const int wanted = page->sizeHint().height() + chrome;
  const int width = std::max(minimumWidth(), page->sizeHint().width() + scroll_->verticalScrollBar()->sizeHint().width());
  resize(width, std::max(std::min(wanted, room), 200));
}

void SettingsDialog::SetHistoryPathResolver(HistoryPathResolver resolver) {
  historyResolver_ = std::move(resolver);
  ShowHistoryLocation();
}

QString SettingsDialog::HistoryLocationText() const { return historyLocation_->text(); }

// Only the path is taken from the field; the rest of the HistorySettings are defaults, enough for
// the resolver's answer.
void SettingsDialog::ShowHistoryLocation() {
  HistorySettings settings;
  settings.path = Text(historyPath_);
  historyLocation_->setText(tr("数据库位置：%1").arg(QString::fromStdString(historyResolver_(settings))));
}

// Builds the notification and alarm sound group; its controls are stored in members that
// UpdateEnabledState and Settings read.
QWidget* SettingsDialog::CreateNotifyGroup(const NotifySettings& n, QWidget* page) {
  auto* group = new QGroupBox(tr("通知与报警声音"), page);
  group->setObjectName(QStringLiteral("notifyGroup"));
  notifyEnabled_ = Numbered(new QCheckBox(tr("采集时发送通知（电子邮件、Webhook、企业微信、钉钉）"), group),
                            kIdNotifyEnabled, "notifyEnabled");
  notifyEnabled_->setChecked(n.enabled);
  sound_ = Numbered(new QComboBox(group), kIdNotifySound, "notifySound");
  sound_->addItems({tr("关闭"), tr("响一次"), tr("一直响到确认")});
  sound_->setCurrentIndex(n.sound);
  soundFile_ = TextBox(group, kIdNotifySoundFile, "notifySoundFile", n.soundFile, tr("内置声音"));
  minDuration_ = NumberBox(group, kIdNotifyMinDuration, "notifyMinDuration", 0, kMaxNotifySeconds, n.minDurationS,
                           tr(" 秒"));
  minDuration_->setToolTip(tr("报警持续这么长时间后才发送通知"));
  cooldown_ = NumberBox(group, kIdNotifyCooldown, "notifyCooldown", 0, kMaxNotifySeconds, n.cooldownS, tr(" 秒"));
  cooldown_->setToolTip(tr("同一报警在这段时间内只通知一次"));
  maxPerHour_ = NumberBox(group, kIdNotifyMaxPerHour, "notifyMaxPerHour", 1, kMaxNotifyPerHour, n.maxPerHour,
                          tr(" 条"));
  maxPerHour_->setToolTip(tr("每小时最多发送的通知数，达到后发送一条汇总"));
  auto* channels = new QLabel(tr("通知渠道、收件人和密钥文件在 Velmora.ini 的 [Notify] 节中设置"), group);
  channels->setObjectName(QStringLiteral("notifyChannelsHint"));
  channels->setWordWrap(true);
  // Names of the Events key that are no event's notify nothing: the dialog says which.
  QStringList eventsProblems;
  // Each problem recorded when the Events key was read becomes one line of the red label, which
  // stays hidden when there is none.
  for (const std::string& problem : n.eventsProblems) eventsProblems << CoreText(problem);
  auto* events = new QLabel(eventsProblems.join(QLatin1Char('\n')), group);
  events->setObjectName(QStringLiteral("notifyEventsProblem"));
  events->setWordWrap(true);
  events->setTextInteractionFlags(Qt::TextSelectableByMouse);
  events->setStyleSheet(QStringLiteral("color: #c00000;"));
  events->setVisible(!eventsProblems.isEmpty());

  auto* grid = new QGridLayout(group);
  grid->addWidget(notifyEnabled_, 0, 0, 1, 4);
  const struct {
    const char* label;
    QWidget* field;
  } rows[] = {
      {QT_TR_NOOP("报警声音："), sound_},        {QT_TR_NOOP("声音文件："), soundFile_},
      {QT_TR_NOOP("最短持续："), minDuration_},  {QT_TR_NOOP("冷却时间："), cooldown_},
      {QT_TR_NOOP("每小时上限："), maxPerHour_},
  };
  // Same pairing as the MQTT grid: 5 pairs fill rows 1–3, index ends at 5, so hintRow = 2 + 3 = 5;
  // the events problems take row 4, the channels hint row 5 and the test button row 6.
  int index = 0;
  for (const auto& row : rows) {
    const int r = 1 + index / 2;
    const int c = (index % 2) * 2;
    auto* label = new QLabel(tr(row.label), group);
    label->setObjectName(QStringLiteral("%1Label").arg(row.field->objectName()));
    label->setBuddy(row.field);
    grid->addWidget(label, r, c);
    grid->addWidget(row.field, r, c + 1);
    ++index;
  }
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  const int hintRow = 2 + (index + 1) / 2;
  grid->addWidget(events, hintRow - 1, 0, 1, 4);
  grid->addWidget(channels, hintRow, 0, 1, 4);
  notifyTestButton_ = Numbered(new QPushButton(tr("测试通知"), group), kIdTestNotify, "testNotify");
  notifyTestButton_->setAutoDefault(false);
  notifyTestResult_ = Numbered(new QLabel(group), kIdTestNotifyResult, "testNotifyResult");
  notifyTestResult_->setWordWrap(true);
  notifyTestResult_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  grid->addWidget(notifyTestButton_, hintRow + 1, 0);
  grid->addWidget(notifyTestResult_, hintRow + 1, 1, 1, 3);
  connect(notifyTestButton_, &QPushButton::clicked, this, &SettingsDialog::TestNotification);
  connect(notifyEnabled_, &QCheckBox::toggled, this, [this] { UpdateEnabledState(); });
  // A run-time test of the build flag: the controls exist in every build, so Settings() can read
  // them, and are only hidden here. Labels are found by the "<objectName>Label" name the grid loop
  // gave them; controls without one are skipped.
  if (!VELMORA_WITH_NOTIFY) {
    // A build without notifications keeps only the alarm sound; [Notify]'s other values are kept as read.
    group->setTitle(tr("报警声音"));
    for (QWidget* w : std::initializer_list<QWidget*>{notifyEnabled_, minDuration_, cooldown_, maxPerHour_, channels,
                                                      notifyTestButton_, notifyTestResult_}) {
      w->hide();
      if (auto* label = group->findChild<QWidget*>(w->objectName() + QStringLiteral("Label"))) label->hide();
    }
  }
  return group;
}

QString SettingsDialog::NotifyTestResultText() const { return notifyTestResult_->text(); }

// Does nothing in a build without notifications. Otherwise it needs the engineer role and no test
// already running, and tests the dialog's current, unsaved notify values.
void SettingsDialog::TestNotification() {
#if VELMORA_WITH_NOTIFY
  if (notifyTestRunning_ || !PermitAction(security::Role::Engineer, tr("测试通知"))) return;
  notifyTestRunning_ = true;
  UpdateEnabledState();
  notifyTestResult_->setStyleSheet(QString());
  notifyTestResult_->setText(tr("正在发送…"));
  QPointer<SettingsDialog> self(this);
  const Language language = CurrentUiLanguage();
  // The language is read on this thread at the click, so the worker translates messages into the
  // window's language without touching the UI.
  std::thread([self, notify = Settings().notify, path = configPath_, language] {
    std::vector<ChannelTestResult> results;
    std::string message;
    const bool built = SendTestNotifications(
        notify, path, "", [language](const std::string& text) { return TranslateMessage(text, language); }, results,
        message);
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object the result has nowhere to be posted and is dropped.
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app,
        [self, built, results, message] {
          // A dialog closed meanwhile gets nothing, and nothing is audited.
          if (!self) return;
          QStringList lines;
          // allSent starts from whether the channels could be built; one failing channel makes it
          // false. Two channels with one failing give a red result and an audit row with result
          // "failed".
          bool allSent = built;
          if (!built) lines << CoreText(message);
          for (const ChannelTestResult& r : results) {
            const QString name = CoreText(ChannelDisplayName(r.channel));
            lines << (r.sent ? tr("%1：已发送").arg(name) : tr("%1：发送失败：%2").arg(name, CoreText(r.detail)));
            allSent = allSent && r.sent;
          }
          AuditAction(security::kActionNotifyTest, "", "", "", allSent ? security::kResultOk : "failed");
          self->notifyTestRunning_ = false;
          self->notifyTestResult_->setStyleSheet(allSent ? QStringLiteral("color: #007000;")
                                                         : QStringLiteral("color: #c00000;"));
          self->notifyTestResult_->setText(lines.join(QLatin1Char('\n')));
          self->UpdateEnabledState();
          self->GrowToFit();
          // The result may lie below the visible part of the page, so the page scrolls to it.
          self->scroll_->ensureWidgetVisible(self->notifyTestResult_);
        },
        Qt::QueuedConnection);
  }).detach();
#endif
}

// Called at construction, on every group toggle and at the start and end of each test, so enabled
// states follow those values.
void SettingsDialog::UpdateEnabledState() {
  for (QWidget* w : std::initializer_list<QWidget*>{recordInterval_, rawDays_, keepDays_, historyPath_}) {
    w->setEnabled(historyEnabled_->isChecked());
  }
  for (QWidget* w : std::initializer_list<QWidget*>{host_, port_, station_, prefix_, clientId_, qos_,
                                                    username_, passwordFile_, caFile_, certFile_, keyFile_,
                                                    publishInterval_, queueHours_}) {
    w->setEnabled(mqttEnabled_->isChecked());
  }
  // The broker test needs MQTT on and no test running; the notify test button depends only on its
  // own test running.
  testButton_->setEnabled(mqttEnabled_->isChecked() && !testRunning_);
  if (reportDaily_ != nullptr) {
    const bool reports = reportDaily_->isChecked() || reportMonthly_->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{reportFormats_, reportKeep_, reportFolder_}) w->setEnabled(reports);
  }
  for (QWidget* w : std::initializer_list<QWidget*>{minDuration_, cooldown_, maxPerHour_}) {
    w->setEnabled(notifyEnabled_->isChecked());
  }
  notifyTestButton_->setEnabled(!notifyTestRunning_);
}

// Starting from original_ keeps values the dialog has no control for, such as the notify channels
// and eventsProblems.
StationSettings SettingsDialog::Settings() const {
  StationSettings s = original_;
  s.history.enabled = historyEnabled_->isChecked();
  s.history.recordIntervalMs = recordInterval_->value();
  s.history.rawDays = rawDays_->value();
  s.history.keepDays = keepDays_->value();
  s.history.path = Text(historyPath_);
  s.mqtt.enabled = mqttEnabled_->isChecked();
  s.mqtt.host = Text(host_);
  s.mqtt.port = port_->value();
  s.mqtt.station = Text(station_);
  s.mqtt.topicPrefix = Text(prefix_);
  s.mqtt.clientId = Text(clientId_);
  s.mqtt.qos = qos_->currentIndex();
  s.mqtt.username = Text(username_);
  s.mqtt.passwordFile = Text(passwordFile_);
  s.mqtt.caFile = Text(caFile_);
  s.mqtt.certFile = Text(certFile_);
  s.mqtt.keyFile = Text(keyFile_);
  s.mqtt.publishIntervalMs = publishInterval_->value();
  s.mqtt.queueHours = queueHours_->value();
  if (reportDaily_ != nullptr) {
    s.report.daily = reportDaily_->isChecked();
    s.report.monthly = reportMonthly_->isChecked();
    s.report.formats = Text(reportFormats_);
    s.report.keep = reportKeep_->value();
    s.report.folder = Text(reportFolder_);
  }
  s.notify.enabled = notifyEnabled_->isChecked();
  s.notify.sound = sound_->currentIndex();
  s.notify.soundFile = Text(soundFile_);
  s.notify.minDurationS = minDuration_->value();
  s.notify.cooldownS = cooldown_->value();
  s.notify.maxPerHour = maxPerHour_->value();
  return s;
}

// The first failing check sets message and wins. Example: raw data kept 30 days with summaries
// kept 7 is refused at once.
bool SettingsDialog::Validate(std::string& message) const {
  const StationSettings s = Settings();
  if (s.history.keepDays < s.history.rawDays) {
    message = tr("分钟汇总与事件的保留天数不能少于原始数据的保留天数").toStdString();
    return false;
  }
  if (s.history.path.find('\n') != std::string::npos) {
    message = tr("历史数据库文件名无效").toStdString();
    return false;
  }
#if VELMORA_WITH_REPORTS
  // A report schedule needs at least one format ScheduledReportFormats accepts from the text.
  if ((s.report.daily || s.report.monthly) && report::ScheduledReportFormats(s.report).empty()) {
    message = tr("报表格式无效：请填写 xlsx、pdf 或 csv，以逗号分隔").toStdString();
    return false;
  }
#endif
#if VELMORA_WITH_NOTIFY
  if (s.notify.enabled) {
    // The channels as the notifier builds them when acquisition starts (secret files included).
    std::vector<std::unique_ptr<NotifyChannel>> channels;
    // The channels are built as acquisition would build them, then discarded; only whether
    // building succeeds matters.
    if (!MakeNotifyChannels(s.notify, configPath_, channels, message)) {
      message = CoreText(message).toStdString();
      return false;
    }
  }
#endif
  // With MQTT off its fields are saved without being checked.
  if (!s.mqtt.enabled) return true;
  // The same checks the publisher makes when it starts, so what is saved also runs.
  BrokerLogin login;
  const bool ok = MakeBrokerLogin(s.mqtt, configPath_, login, message);
  // The password MakeBrokerLogin read is overwritten with zeros before login goes out of scope.
  std::fill(login.password.begin(), login.password.end(), '\0');
  if (!ok) message = CoreText(message).toStdString();
  return ok;
}

// A failed validation keeps the dialog open, shows the problem and grows the dialog so it is seen;
// a pass hides the line and closes.
void SettingsDialog::accept() {
  std::string message;
  auto* problem = findChild<QLabel*>(QStringLiteral("problem"));
  if (!Validate(message)) {
    problem->setText(QString::fromStdString(message));
    problem->show();
    GrowToFit();
    return;
  }
  problem->hide();
  QDialog::accept();
}

void SettingsDialog::SetBrokerTest(BrokerTest test) { brokerTest_ = std::move(test); }

QString SettingsDialog::TestResultText() const { return testResult_->text(); }

// Tests the dialog's current, unsaved MQTT values; testRunning_ keeps a second test from starting
// until ShowTestResult clears it.
void SettingsDialog::TestConnection() {
  if (testRunning_) return;
  testRunning_ = true;
  UpdateEnabledState();
  testResult_->setStyleSheet(QString());
  testResult_->setText(tr("正在连接…"));
  // The test runs on a thread of its own so the window keeps answering; its answer comes back to
  // this thread, and only while the dialog still exists.
  QPointer<SettingsDialog> self(this);
  // brokerTest_ is copied into the thread, so a later SetBrokerTest leaves a running test alone.
  std::thread([self, test = brokerTest_, mqtt = Settings().mqtt, path = configPath_] {
    std::string message;
    const bool ok = test(mqtt, path, message);
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app,
        [self, ok, message] {
          if (self) self->ShowTestResult(ok, CoreText(message));
        },
        Qt::QueuedConnection);
  }).detach();
}

// Runs on the application's thread; clears the running flag first so UpdateEnabledState turns the
// button back on.
void SettingsDialog::ShowTestResult(bool ok, const QString& text) {
  testRunning_ = false;
  testResult_->setStyleSheet(ok ? QStringLiteral("color: #007000;") : QStringLiteral("color: #c00000;"));
  testResult_->setText((ok ? tr("连接成功：%1") : tr("连接失败：%1")).arg(text));
  UpdateEnabledState();
  GrowToFit();
}

// Only grows, never shrinks. Height for width counts wrapped labels. Example: height 600 with a
// 500 viewport and a page needing 560 gives 660, which fits in room 688, so the dialog grows to
// 660. Without a screen room is the need itself.
void SettingsDialog::GrowToFit() {
  // The group's layout first: its activation tells the page's layout that the group's height for
  // a width has changed; the dialog grows with the page as far as the screen allows.
  testResult_->parentWidget()->layout()->activate();
  QWidget* page = scroll_->widget();
  page->layout()->activate();
  layout()->activate();
  const int pageWidth = scroll_->viewport()->width();
  const int pageNeeded = page->layout()->hasHeightForWidth() ? page->layout()->totalHeightForWidth(pageWidth)
                                                             : page->layout()->totalMinimumSize().height();
  const int needed = height() - scroll_->viewport()->height() + pageNeeded;
  const QScreen* screen = this->screen();
  const int room = screen != nullptr ? screen->availableGeometry().height() - kFrameAllowance : needed;
  const int target = std::min(needed, room);
  if (target > height()) resize(width(), target);
}

}  // namespace velmora
