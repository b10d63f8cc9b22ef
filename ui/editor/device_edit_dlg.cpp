/*
 * Creates or edits one device record in a fixed-size dialog whose controls are placed by hand and
 * scaled to the font. The constructor copies the existing record, or a new default one, into
 * device_ and keeps the original as baseline_. It then builds the controls, fills the lists, loads
 * the form from device_ and lays everything out, in that order. Channel cells are edited through
 * one floating line edit laid over the clicked cell, and each committed edit is written to the
 * table and to device_. OK and the communication test both rebuild a record from the controls and
 * the cells with CollectDevice, which checks ranges and asks the host about shared ports, server
 * units and identical addresses.
 */
#include "editor/device_edit_dlg.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QStyle>

#include "about/ui_fonts.h"
#include "about/ui_language.h"
#include "editor/channel_table.h"
#include "editor/comm_test_text.h"
#include "editor/device_editor_host.h"
#include "editor/editor_message.h"
#include "editor/whole_character_validator.h"
#include "l10n/message_patterns.h"
#include "modbus/device_read.h"
#include "modbus/device_reading.h"
#include "model/channel_rules.h"
#include "model/model_catalogue.h"
#include "model/text_units.h"
#include "platform/com_ports.h"
#include "model/server_units.h"

namespace velmora {
namespace {

// The point size of the dialog's font; LayoutControls derives its scale from the control heights
// this font produces.
constexpr double kDialogPoints = 9.0;
constexpr int kBaudDefaultPosition = 3;  // 9600
// Rows the channel table has room for: one more than the most channels a model has.
constexpr int kTableRows = 17;
// The dialog's client width before scaling to the font.
constexpr int kClientWidth = 880;

// The serial formats in list order, with the record fields each position stands for.
struct LineFormat {
  const char* text;
  int parity;
  int stopBits;
};
// FormatPosition finds a position by comparing LineFormatText's result with these strings, so they
// must be spelled the same way; a parity and stop-bit pair with no matching entry falls back to
// position 0.
constexpr LineFormat kLineFormats[] = {
    {"N,8,1", 0, 0}, {"E,8,1", 2, 0}, {"O,8,1", 1, 0}, {"N,8,2", 0, 2}};

// Gives a control its object name and a "controlId" property, and returns the same pointer so that
// it can wrap a new-expression.
template <typename Widget>
Widget* Numbered(Widget* widget, int controlId, const char* objectName) {
  widget->setObjectName(QString::fromLatin1(objectName));
  widget->setProperty("controlId", controlId);
  return widget;
}

QString FromStd(const std::string& text) { return QString::fromStdString(text); }

// An unsigned decimal number made only of digits. Values too large for an int read as INT_MAX,
// which every range check refuses.
bool ReadUnsigned(const QString& text, int& value) {
  // Examples: " 42 " reads as 42; "4a" and "" are refused; "99999999999" passes the digit check
  // and reads as INT_MAX.
  const QString digits = text.trimmed();
  if (digits.isEmpty()) return false;
  for (QChar c : digits) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  }
  bool ok = false;
  const qulonglong number = digits.toULongLong(&ok);
  // toULongLong fails only for numbers past the 64-bit range, and those read as INT_MAX too.
  value = (!ok || number > static_cast<qulonglong>(INT_MAX)) ? INT_MAX : static_cast<int>(number);
  return true;
}

// The number of a COM list entry: the text trimmed, every "COM" and "com" removed, and the
// leading decimal number of the rest ("COM33  (ttyUSB0)" is 33); 0 when there is none.
int ParseComPortText(const QString& text) {
  QString rest = text.trimmed();
  rest.remove(QStringLiteral("COM"));
  rest.remove(QStringLiteral("com"));
  rest = rest.trimmed();
  int pos = 0;
  bool negative = false;
  // A sign is accepted, so "-3" gives -3; callers refuse it through their own checks (port <= 0,
  // kComPortMin).
  if (pos < rest.size() && (rest[pos] == QLatin1Char('+') || rest[pos] == QLatin1Char('-'))) {
    negative = rest[pos] == QLatin1Char('-');
    ++pos;
  }
  long long number = 0;
  // isDigit alone would also accept digits of other scripts; the ASCII bound keeps digitValue
  // within 0-9.
  for (; pos < rest.size() && rest[pos].isDigit() && rest[pos].unicode() < 128; ++pos) {
    // Clamping at every step keeps the value at most INT_MAX, so the cast below cannot overflow:
    // "99999999999" gives INT_MAX.
    number = std::min<long long>(number * 10 + rest[pos].digitValue(), INT_MAX);
  }
  return static_cast<int>(negative ? -number : number);
}

int FormatPosition(int parity, int stopBits) {
  const std::string text = LineFormatText(parity, stopBits);
  for (int position = 0; position < static_cast<int>(std::size(kLineFormats)); ++position) {
    if (text == kLineFormats[position].text) return position;
  }
  return 0;
}

bool IsListedBaud(int baud) {
  return std::find(kBaudRates.begin(), kBaudRates.end(), baud) != kBaudRates.end();
}

// The name the program gives a channel without one, in the window's language.
std::string LocalDefaultChannelName(int channel, int modelId) {
  return TranslateMessage(DefaultChannelName(channel, modelId));
}

// The names the core gives a new record, in the window's language (unchanged in Chinese).
void LocaliseDefaultNames(DeviceConfig& device) {
  // Only names that still equal the core's default are translated, so a name that was typed in
  // stays as it is; an empty channel name is also left alone.
  if (device.Name == kDefaultDeviceName) device.Name = TranslateMessage(device.Name);
  for (int channel = 0; channel < kMaxChannels; ++channel) {
    std::string& name = device.Channels[static_cast<std::size_t>(channel)].ChName;
    if (!name.empty() && name == DefaultChannelName(channel, device.Model))
      name = LocalDefaultChannelName(channel, device.Model);
  }
}

DeviceConfig NewDevice() {
  DeviceConfig device = MakeDefaultDevice();
  LocaliseDefaultNames(device);
  return device;
}

// Keeps the wait cursor up for the life of the guard.
class WaitCursor {
 public:
  // The override cursor is pushed here and popped in the destructor, so it comes back on every
  // path out of the guarded block.
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

// baseline_ is a blank record for a new device, but unchanged() never compares against it then,
// because isEdit_ is false. FillForm needs the lists that FillCombos fills, and LayoutControls
// reads the row height of the table that FillForm has just filled.
CDeviceEditDlg::CDeviceEditDlg(QWidget* parent, DeviceEditorHost* host, const DeviceConfig* existing)
    : QDialog(parent),
      host_(host),
      device_(existing ? *existing : NewDevice()),
      baseline_(existing ? *existing : DeviceConfig{}),
      isEdit_(existing != nullptr) {
  setWindowTitle(tr("设备组态"));
  setFont(VelmoraFont(kDialogPoints));
  CreateControls();
  FillCombos();
  FillForm();
  LayoutControls();
  nameEdit_->setFocus();
}

CDeviceEditDlg::~CDeviceEditDlg() = default;

// The record stored by the last successful accept, otherwise the start record with any committed
// cell edits.
const DeviceConfig& CDeviceEditDlg::device() const { return device_; }

// Set only by accept; it is true only for an edited device whose collected settings equal the
// baseline.
bool CDeviceEditDlg::unchanged() const { return unchanged_; }

void CDeviceEditDlg::CreateControls() {
  // The group boxes come first so that the controls placed over them stay on top.
  serialGroup_ = Numbered(new QGroupBox(tr("RS485 参数"), this), 1212, "serialGroup");
  ethernetGroup_ = Numbered(new QGroupBox(tr("以太网参数"), this), 1213, "ethernetGroup");

  // Every label is left-aligned and vertically centred, so its text lines up with the control in
  // the same row.
  const auto label = [this](const QString& text, int controlId, const char* objectName) {
    auto* created = Numbered(new QLabel(text, this), controlId, objectName);
    created->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return created;
  };
  // The validator admits the empty string, so an empty field gets through typing and is refused or
  // defaulted when the record is collected.
  const auto digitsOnly = [](QLineEdit* edit, int maxLength) {
    edit->setMaxLength(maxLength);
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
  };
  const auto selectionOnly = [this](int controlId, const char* objectName) {
    auto* combo = Numbered(new QComboBox(this), controlId, objectName);
    combo->setEditable(false);
    // A wheel turn over a list that the operator is not working in must not change it (a new
    // model wipes the channel table, a new port switches baud and format): the lists take the
    // wheel only while they have the focus, and the wheel does not give it to them.
    combo->setFocusPolicy(Qt::StrongFocus);
    // The dialog filters each list's events, so eventFilter can drop wheel turns over unfocused
    // lists.
    combo->installEventFilter(this);
    return combo;
  };

  nameLabel_ = label(tr("设备名称"), 1216, "nameLabel");
  nameEdit_ = Numbered(new QLineEdit(this), 1200, "nameEdit");
  nameEdit_->setMaxLength(kNameMaxUnits);
  nameEdit_->setValidator(new WholeCharacterValidator(nameEdit_));
  enabledCheck_ = Numbered(new QCheckBox(tr("启用"), this), 1205, "enabledCheck");
  modelLabel_ = label(tr("模块型号"), 1217, "modelLabel");
  modelCombo_ = selectionOnly(1201, "modelCombo");
  interfaceLabel_ = label(tr("接入方式"), 1218, "interfaceLabel");
  interfaceCombo_ = selectionOnly(1202, "interfaceCombo");
  slaveLabel_ = label(tr("从站地址"), 1219, "slaveLabel");
  slaveEdit_ = Numbered(new QLineEdit(this), 1203, "slaveEdit");
  digitsOnly(slaveEdit_, 3);
  intervalLabel_ = label(tr("周期(ms)"), 1220, "intervalLabel");
  intervalEdit_ = Numbered(new QLineEdit(this), 1204, "intervalEdit");
  digitsOnly(intervalEdit_, 4);
  serverUnitLabel_ = label(tr("服务单元"), 1232, "serverUnitLabel");
  serverUnitEdit_ = Numbered(new QLineEdit(this), 1231, "serverUnitEdit");
  digitsOnly(serverUnitEdit_, 3);
  serverUnitEdit_->setToolTip(tr("Modbus 服务中本设备的单元标识（1-247）；留空按设备顺序"));

  comPortLabel_ = label(tr("串口"), 1221, "comPortLabel");
  comPortCombo_ = selectionOnly(1206, "comPortCombo");
  baudLabel_ = label(tr("波特率"), 1222, "baudLabel");
  baudCombo_ = selectionOnly(1207, "baudCombo");
  formatLabel_ = label(tr("格式"), 1223, "formatLabel");
  formatCombo_ = selectionOnly(1208, "formatCombo");
  stopBitsLabel_ = label(tr("停止位"), 1224, "stopBitsLabel");
  stopBitsCombo_ = selectionOnly(1209, "stopBitsCombo");

  ipLabel_ = label(QStringLiteral("IP"), 1225, "ipLabel");
  ipEdit_ = Numbered(new QLineEdit(this), 1210, "ipEdit");
  ipEdit_->setMaxLength(15);
  tcpPortLabel_ = label(tr("端口"), 1226, "tcpPortLabel");
  tcpPortEdit_ = Numbered(new QLineEdit(this), 1211, "tcpPortEdit");
  digitsOnly(tcpPortEdit_, 5);

  channelLabel_ = label(tr("通道配置"), 1227, "channelLabel");
  channelTable_ = Numbered(new ChannelTable(this), 1214, "channelTable");
  hintLabel_ = label(tr("名称/别名最多 12 字，点击单元格可直接修改，限值留空=不报警"), 1230, "hintLabel");
  testButton_ = Numbered(new QPushButton(tr("通信测试"), this), 1215, "commTestButton");
  okButton_ = Numbered(new QPushButton(tr("确定"), this), 1, "okButton");
  // Enter anywhere in the dialog presses OK; eventFilter claims Enter for the cell editor while it
  // is open.
  okButton_->setDefault(true);
  cancelButton_ = Numbered(new QPushButton(tr("取消"), this), 2, "cancelButton");

  // One editor serves every cell. It is a child of the dialog rather than the table, so
  // BeginCellEdit maps the cell rectangle into dialog coordinates.
  cellEditor_ = Numbered(new QLineEdit(this), 1400, "cellEditor");
  cellEditor_->setMaxLength(kNameMaxUnits);
  cellEditor_->setValidator(new WholeCharacterValidator(cellEditor_));
  cellEditor_->hide();
  // The filter gives eventFilter the editor's key presses, shortcut overrides and focus loss.
  cellEditor_->installEventFilter(this);

  SetTabOrder();

  // The signals are connected before FillCombos and FillForm run, so both block them; otherwise
  // loading the form would reset the channels or change the line settings.
  connect(modelCombo_, &QComboBox::currentIndexChanged, this, &CDeviceEditDlg::OnModelChanged);
  connect(interfaceCombo_, &QComboBox::currentIndexChanged, this,
          &CDeviceEditDlg::UpdateInterfaceControls);
  connect(comPortCombo_, &QComboBox::currentIndexChanged, this, &CDeviceEditDlg::OnComPortChanged);
  connect(channelTable_, &QTableWidget::cellClicked, this, &CDeviceEditDlg::OnCellClicked);
  // A double click repeats the single click's request; BeginCellEdit ignores a request for the
  // cell that is already open.
  connect(channelTable_, &QTableWidget::cellDoubleClicked, this, &CDeviceEditDlg::OnCellClicked);
  connect(testButton_, &QPushButton::clicked, this, &CDeviceEditDlg::RunCommTest);
  connect(okButton_, &QPushButton::clicked, this, &CDeviceEditDlg::accept);
  connect(cancelButton_, &QPushButton::clicked, this, &CDeviceEditDlg::reject);
}

void CDeviceEditDlg::SetTabOrder() {
  // The cell editor is left out of the chain; it handles Tab itself through HandleEditorKey.
  const QWidget* order[] = {nameEdit_,     enabledCheck_,  modelCombo_,    interfaceCombo_,
                            slaveEdit_,    intervalEdit_,  serverUnitEdit_, comPortCombo_, baudCombo_,
                            formatCombo_,  stopBitsCombo_, ipEdit_,        tcpPortEdit_,
                            channelTable_, testButton_,    okButton_,      cancelButton_};
  for (std::size_t i = 1; i < std::size(order); ++i) {
    setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));
  }
}

void CDeviceEditDlg::FillCombos() {
  // Clearing and refilling a list emits currentIndexChanged; without the blockers, OnModelChanged
  // would wipe device_'s channels and OnComPortChanged would overwrite baud and format.
  const QSignalBlocker blockModel(modelCombo_);
  const QSignalBlocker blockInterface(interfaceCombo_);
  const QSignalBlocker blockComPort(comPortCombo_);

  modelCombo_->clear();
  for (const ModelInfo& model : ModelCatalogue()) {
    // One entry per catalogue model, in catalogue order; ModelRowOfId and ModelByRow translate
    // between a record's model id and this row.
    modelCombo_->addItem(QString::fromUtf8(model.modelName.data(), int(model.modelName.size())) +
                         QStringLiteral("  ") +
                         (model.ethernet == 1 ? tr("以太网") : QStringLiteral("RS485")));
  }

  interfaceCombo_->clear();
  // RS485 at index 0 and Ethernet at index 1; every other method reads the interface from this
  // index.
  interfaceCombo_->addItem(QStringLiteral("RS485"));
  interfaceCombo_->addItem(tr("以太网"));

  // The node of each port is shown beside its number unless the node is already called COMn.
  comPortCombo_->clear();
  std::vector<int> ports;
  ListComPorts(ports);
  const std::string deviceDirectory = DeviceDirectory();
  for (int port : ports) {
    QString text = QStringLiteral("COM%1").arg(port);
    const QString node = FromStd(ComPortNodeName(port, deviceDirectory));
    // For example, port 3 on node "ttyUSB0" shows "COM3  (ttyUSB0)", while a node named "com3"
    // leaves the plain "COM3".
    if (!node.isEmpty() && node.compare(text, Qt::CaseInsensitive) != 0) {
      text += QStringLiteral("  (%1)").arg(node);
    }
    comPortCombo_->addItem(text);
  }
  // A stored port that is absent from this computer is still shown for an existing device.
  if (std::find(ports.begin(), ports.end(), device_.ComPort) == ports.end() && device_.ComPort > 0 &&
      !device_.Id.empty()) {
    comPortCombo_->addItem(QStringLiteral("COM%1").arg(device_.ComPort));
  }

  baudCombo_->clear();
  // The baud list follows kBaudRates, which kBaudDefaultPosition indexes.
  for (int baud : kBaudRates) baudCombo_->addItem(QString::number(baud));

  formatCombo_->clear();
  for (const LineFormat& format : kLineFormats) formatCombo_->addItem(QString::fromLatin1(format.text));

  // Stop bits are chosen through the format list, so this list and its label stay hidden.
  stopBitsLabel_->hide();
  stopBitsCombo_->hide();
}

void CDeviceEditDlg::FillForm() {
  const QSignalBlocker blockModel(modelCombo_);
  const QSignalBlocker blockInterface(interfaceCombo_);
  const QSignalBlocker blockComPort(comPortCombo_);

  nameEdit_->setText(FromStd(CleanName(device_.Name)));
  enabledCheck_->setChecked(device_.Enabled != 0);
  modelCombo_->setCurrentIndex(ModelRowOfId(device_.Model));
  interfaceCombo_->setCurrentIndex(device_.Interface == kInterfaceEthernet ? 1 : 0);
  slaveEdit_->setText(QString::number(device_.Slave));
  intervalEdit_->setText(QString::number(device_.Interval));
  // ServerUnit 0 means no fixed unit, shown as an empty field.
  serverUnitEdit_->setText(device_.ServerUnit != 0 ? QString::number(device_.ServerUnit) : QString());
  {
    // Without a fixed unit the field shows the unit the device's place gives it.
    const int index = HostIndex();
    std::vector<DeviceConfig> devices = host_ != nullptr ? host_->ConfiguredDevices() : std::vector<DeviceConfig>{};
    // A device that the host does not list yet is appended, so it gets the unit it would have at
    // the end of the list.
    if (index < 0) devices.push_back(device_);
    const std::vector<int> units = AssignServerUnits(devices);
    // With three configured devices and a new one appended, the unit is units[3]. An edited device
    // found at host index 1 uses units[1].
    const int unit = units[index < 0 ? units.size() - 1 : static_cast<std::size_t>(index)];
    // A unit of 0 shows a separate placeholder instead of a number.
    serverUnitEdit_->setPlaceholderText(unit != 0 ? tr("顺序 %1").arg(unit) : tr("无"));
  }

  // The first entry is the fallback, or no selection when the list is empty. Matching by parsed
  // number lets stored port 3 find "COM3  (ttyUSB0)".
  int comPosition = comPortCombo_->count() > 0 ? 0 : -1;
  for (int position = 0; position < comPortCombo_->count(); ++position) {
    if (ParseComPortText(comPortCombo_->itemText(position)) == device_.ComPort) {
      comPosition = position;
      break;
    }
  }
  comPortCombo_->setCurrentIndex(comPosition);

  const int baudPosition = baudCombo_->findText(QString::number(device_.Baud));
  // A stored baud rate that is not in the list selects the default entry.
  baudCombo_->setCurrentIndex(baudPosition >= 0 ? baudPosition : kBaudDefaultPosition);
  formatCombo_->setCurrentIndex(FormatPosition(device_.Parity, device_.StopBits));
  ipEdit_->setText(FromStd(device_.Ip));
  tcpPortEdit_->setText(QString::number(device_.TcpPort));

  FillChannelTable();
  // The interface index was set while its signal was blocked, so the controls are enabled and
  // disabled here explicitly.
  UpdateInterfaceControls();
}

void CDeviceEditDlg::UpdateInterfaceControls() {
  const bool ethernet = interfaceCombo_->currentIndex() == 1;
  comPortCombo_->setEnabled(!ethernet);
  baudCombo_->setEnabled(!ethernet);
  formatCombo_->setEnabled(!ethernet);
  ipEdit_->setEnabled(ethernet);
  tcpPortEdit_->setEnabled(ethernet);
}

void CDeviceEditDlg::LayoutControls() {
  // Pixel values are those of a 24-pixel control row; a font that needs taller controls scales
  // every position and size alike.
  const int controlHeight = std::max({modelCombo_->sizeHint().height(), nameEdit_->sizeHint().height(),
                                      okButton_->sizeHint().height() * 24 / 28});
  // The layout never shrinks below its base size.
  const double scale = std::max(1.0, controlHeight / 24.0);
  const auto S = [scale](int pixels) { return static_cast<int>(std::lround(pixels * scale)); };

  // The first row's height is used when the table has rows (FillForm has filled it); without rows
  // it is estimated from the font.
  const int rowHeight = channelTable_->rowCount() > 0
                            ? channelTable_->rowHeight(0)
                            : std::max(18, channelTable_->fontMetrics().lineSpacing() + 8);
  const int headerHeight = channelTable_->horizontalHeader()->isHidden()
                               ? 24
                               : channelTable_->horizontalHeader()->sizeHint().height();
  // The table is sized for kTableRows rows whatever the model, so the dialog's height does not
  // change with the model.
  const int tableHeight = headerHeight + kTableRows * rowHeight + 2 * channelTable_->frameWidth();

  const int clientWidth = S(kClientWidth);
  const int tableTop = S(246);
  const int hintTop = tableTop + tableHeight + S(8);
  const int buttonTop = hintTop + S(26);
  // From the table down: the hint 8 pixels below it, the buttons 26 pixels below the hint, 28
  // tall, then a 16-pixel bottom margin, all scaled.
  const int clientHeight = buttonTop + S(28) + S(16);
  setFixedSize(clientWidth, clientHeight);

  // d is the right edge of the content, e the width of each group box, g half a group's inner
  // width and w a list width. At scale 1: d = 864, e = (864 - 28) / 2 = 418, g = (418 - 40) / 2 =
  // 189, w = 189 - 48 = 141; when g falls below 104, w is fixed at 56.
  const int d = clientWidth - S(16);
  // The check box is at least 48 wide and grows with its text; it sits against the right edge d,
  // and the name field takes the rest of the row.
  const int f = std::max(S(48), enabledCheck_->sizeHint().width() + S(10));
  const int e = (d - S(28)) / 2;
  const int g = (e - S(40)) / 2;
  const int w = g < S(104) ? S(56) : g - S(48);

  // A label shares the row of the control beside it and is centred on it.
  const auto placeLabel = [&](QLabel* label, int x, int rowTop, int width) {
    // placeLabel takes base-layout values and scales them all. placeRow scales only the row,
    // because its x and width are often already computed in pixels (d - f, w) and must not be
    // scaled twice.
    label->setGeometry(S(x), S(rowTop), S(width), S(24));
  };
  const auto placeRow = [&](QWidget* widget, int x, int rowTop, int width) {
    widget->setGeometry(x, S(rowTop), width, S(24));
  };

  placeLabel(nameLabel_, 16, 16, 76);
  placeLabel(modelLabel_, 16, 48, 76);
  placeLabel(interfaceLabel_, 16, 80, 76);
  enabledCheck_->setGeometry(d - f, S(16), f, S(24));
  placeRow(nameEdit_, S(102), 16, d - f - S(110));
  placeRow(modelCombo_, S(102), 48, d - S(102));
  placeRow(interfaceCombo_, S(102), 80, S(150));
  placeLabel(slaveLabel_, 268, 80, 72);
  placeRow(slaveEdit_, S(340), 80, S(64));
  placeLabel(intervalLabel_, 420, 80, 68);
  placeRow(intervalEdit_, S(488), 80, S(64));
  placeLabel(serverUnitLabel_, 568, 80, 72);
  placeRow(serverUnitEdit_, S(640), 80, S(72));

  serialGroup_->setGeometry(S(16), S(120), e, S(92));
  // The Ethernet group starts 28 scaled pixels past e, which leaves a 12-pixel gap after the
  // serial group that begins at 16.
  ethernetGroup_->setGeometry(e + S(28), S(120), e, S(92));
  placeLabel(comPortLabel_, 30, 144, 44);
  placeRow(comPortCombo_, S(78), 144, w);
  baudLabel_->setGeometry(g + S(42), S(144), S(48), S(24));
  placeRow(baudCombo_, g + S(90), 144, w);
  placeLabel(formatLabel_, 30, 176, 44);
  placeRow(formatCombo_, S(78), 176, e - S(76));
  ipLabel_->setGeometry(e + S(42), S(144), S(44), S(24));
  placeRow(ipEdit_, e + S(94), 144, e - S(80));
  tcpPortLabel_->setGeometry(e + S(42), S(176), S(44), S(24));
  placeRow(tcpPortEdit_, e + S(94), 176, S(100));

  channelLabel_->setGeometry(S(16), S(222), S(200), S(22));
  channelTable_->setGeometry(S(16), tableTop, d - S(16), tableHeight);
  hintLabel_->setGeometry(S(16), hintTop, d - S(16), S(20));
  testButton_->setGeometry(S(16), buttonTop, S(106), S(28));
  okButton_->setGeometry(d - S(188), buttonTop, S(90), S(28));
  cancelButton_->setGeometry(d - S(90), buttonTop, S(90), S(28));
  // The stop-bit controls get no geometry and stay hidden.
  stopBitsLabel_->hide();
  stopBitsCombo_->hide();

  // The viewport has its final width only once the table's own layout has run.
  channelTable_->updateGeometry();
  // The viewport is resized by hand so that SetColumnWidths sees the final client width; otherwise
  // the name column would be sized from the old viewport width.
  channelTable_->viewport()->resize(channelTable_->width() - 2 * channelTable_->frameWidth(),
                                    channelTable_->viewport()->height());
  channelTable_->SetColumnWidths();
}

// A negative index arrives when the list is cleared or has no selection, and changes nothing.
void CDeviceEditDlg::OnModelChanged(int index) {
  if (index < 0) return;
  // A running cell edit belongs to the old model's channels; it is stored before they are reset.
  EndCellEdit(true);
  const ModelInfo& model = ModelByRow(index);
  device_.Model = model.modelId;
  // A new model discards every channel's name and alarm limits; the names are rebuilt for the new
  // model and then localised.
  for (ChannelConfig& channel : device_.Channels) channel = ChannelConfig{};
  InitChannelNames(device_);
  LocaliseDefaultNames(device_);
  {
    // The interface follows the model. Its signal is blocked so that UpdateInterfaceControls runs
    // once, below.
    const QSignalBlocker blockInterface(interfaceCombo_);
    interfaceCombo_->setCurrentIndex(model.ethernet == 1 ? 1 : 0);
  }
  UpdateInterfaceControls();
  FillChannelTable();
}

// Choosing a port that another configured device already uses copies that device's baud and
// format, so CollectDevice's same-bus check will pass. Nothing happens for an unparsable port,
// without a host, or when the device found is this one.
void CDeviceEditDlg::OnComPortChanged() {
  const int port = ParseComPortText(comPortCombo_->currentText());
  if (port <= 0 || host_ == nullptr) return;
  const std::optional<DeviceConfig> found = FindSerialDeviceOnPort(*host_, port);
  if (!found || !IsOtherDevice(*found)) return;
  const int baudPosition = baudCombo_->findText(QString::number(found->Baud));
  baudCombo_->setCurrentIndex(baudPosition >= 0 ? baudPosition : kBaudDefaultPosition);
  formatCombo_->setCurrentIndex(FormatPosition(found->Parity, found->StopBits));
}

bool CDeviceEditDlg::IsOtherDevice(const DeviceConfig& found) const {
  // A new device (empty Id) counts every device found as another one; otherwise the ids are
  // compared ignoring ASCII case.
  return device_.Id.empty() || !EqualsIgnoreAsciiCase(found.Id, device_.Id);
}

bool CDeviceEditDlg::CollectDevice(DeviceConfig& collected, QString& message) const {
  // The copy of device_ keeps the fields the form does not show, such as Id.
  collected = device_;

  collected.Name = CleanName(nameEdit_->text().toStdString());
  if (collected.Name.empty()) {
    message = tr("请输入设备名称");
    return false;
  }
  collected.Enabled = enabledCheck_->isChecked() ? 1 : 0;
  const ModelInfo& model = ModelByRow(modelCombo_->currentIndex());
  collected.Model = model.modelId;
  collected.Interface = interfaceCombo_->currentIndex() == 1 ? kInterfaceEthernet : kInterfaceRs485;
  const bool ethernet = collected.Interface == kInterfaceEthernet;

  // An oversized entry reads as INT_MAX and fails the upper bound, as every range check here does.
  if (!ReadUnsigned(slaveEdit_->text(), collected.Slave) || collected.Slave < kSlaveMin ||
      collected.Slave > kSlaveMax) {
    message = tr("从站地址应为 1-247");
    return false;
  }
  if (!ReadUnsigned(intervalEdit_->text(), collected.Interval) || collected.Interval < kIntervalMin ||
      collected.Interval > kIntervalMax) {
    message = tr("采集周期应为 80-5000 毫秒");
    return false;
  }
  if (!CollectServerUnit(collected, message)) return false;

  // An Ethernet device with a port outside the range gets kComPortMin instead of an error, so the
  // stored record stays in range.
  collected.ComPort = ParseComPortText(comPortCombo_->currentText());
  if (collected.ComPort < kComPortMin || collected.ComPort > kComPortMax) {
    if (!ethernet) {
      message = tr("串口号无效");
      return false;
    }
    collected.ComPort = kComPortMin;
  }
  collected.Baud = baudCombo_->currentText().toInt();
  // An entry that is not a listed rate falls back to kDefaultBaud.
  if (!IsListedBaud(collected.Baud)) collected.Baud = kDefaultBaud;
  // The format list has no selection (-1) only when it is empty; clamping to 0 keeps the table
  // index valid.
  const int formatPosition = std::max(0, formatCombo_->currentIndex());
  collected.Parity = kLineFormats[formatPosition].parity;
  collected.StopBits = kLineFormats[formatPosition].stopBits;

  // Devices on one COM port share one bus: the first device on the port sets its line settings.
  if (!ethernet && host_ != nullptr) {
    const std::optional<DeviceConfig> found = FindSerialDeviceOnPort(*host_, collected.ComPort);
    if (found && IsOtherDevice(*found) &&
        (found->Baud != collected.Baud || found->Parity != collected.Parity ||
         found->StopBits != collected.StopBits)) {
      message =
          tr("COM%1 已由设备 \"%2\" 使用，波特率与串口格式须与其一致（%3 %4）")
              .arg(QString::number(collected.ComPort), FromStd(found->Name), QString::number(found->Baud),
                   FromStd(LineFormatText(found->Parity, found->StopBits)));
      return false;
    }
  }

  collected.Ip = Trim(ipEdit_->text().toStdString());
  int tcpPort = 0;
  const bool tcpPortRead = ReadUnsigned(tcpPortEdit_->text(), tcpPort);
  const bool tcpPortValid = tcpPortRead && tcpPort >= 1 && tcpPort <= kTcpPortMax;
  // Only the active interface's address and port can refuse the record.
  if (ethernet) {
    if (!IsValidIpv4(collected.Ip)) {
      message = tr("请输入有效的 IPv4 地址");
      return false;
    }
    if (!tcpPortValid) {
      message = tr("端口应为 1-65535");
      return false;
    }
    collected.TcpPort = tcpPort;
  } else {
    // Settings of the other interface are repaired rather than refused.
    if (!IsValidIpv4(collected.Ip)) collected.Ip = kDefaultIp;
    collected.TcpPort = tcpPortValid ? tcpPort : kDefaultTcpPort;
  }

  // The cells, not the working record, are the source of the channel data.
  const int channelCount = FindModelById(collected.Model).channels;
  for (int index = 0; index < kMaxChannels; ++index) {
    ChannelConfig& channel = collected.Channels[index];
    if (index >= channelCount) {
      channel = ChannelConfig{};
      continue;
    }
    channel.ChName = CleanName(channelTable_->CellText(index, ChannelTable::Name).toStdString());
    // An empty or blank name cell gets the localised default name.
    if (channel.ChName.empty()) channel.ChName = LocalDefaultChannelName(index, collected.Model);
    AlarmLimit* limits[] = {&channel.IMin, &channel.IMax, &channel.UMin, &channel.UMax};
    for (int column = ChannelTable::CurrentMin; column <= ChannelTable::VoltageMax; ++column) {
      const std::string text = channelTable_->CellText(index, column).toStdString();
      // The columns CurrentMin through VoltageMax are in the same order as IMin, IMax, UMin and
      // UMax, so column - CurrentMin picks the field.
      if (!ParseLimit(text, *limits[column - ChannelTable::CurrentMin])) {
        message = tr("通道 %1 报警限值无效").arg(index + 1);
        return false;
      }
    }
    // The order check applies only when both limits are set, and equal limits pass: IMin 5 with
    // IMax 3 is refused, 5 with 5 is accepted.
    if (channel.IMin.set && channel.IMax.set && channel.IMax.value < channel.IMin.value) {
      message = tr("通道 %1 电流下限不能大于上限").arg(index + 1);
      return false;
    }
    if (channel.UMin.set && channel.UMax.set && channel.UMax.value < channel.UMin.value) {
      message = tr("通道 %1 电压下限不能大于上限").arg(index + 1);
      return false;
    }
  }
  return true;
}

// The position of this device in the host's list, comparing ids ignoring ASCII case; -1 for a new
// device or one the host does not list.
int CDeviceEditDlg::HostIndex() const {
  if (host_ == nullptr || device_.Id.empty()) return -1;
  const std::vector<DeviceConfig> devices = host_->ConfiguredDevices();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (EqualsIgnoreAsciiCase(devices[i].Id, device_.Id)) return static_cast<int>(i);
  }
  return -1;
}

bool CDeviceEditDlg::CollectServerUnit(DeviceConfig& collected, QString& message) const {
  collected.ServerUnit = 0;
  // Because the validator admits only digits, an empty field is the only way to ask for an
  // order-based unit.
  if (serverUnitEdit_->text().isEmpty()) return true;
  if (!ReadUnsigned(serverUnitEdit_->text(), collected.ServerUnit) || collected.ServerUnit < 1 ||
      collected.ServerUnit > kServerUnitMax) {
    message = tr("服务单元应为 1-247，或留空按设备顺序");
    return false;
  }
  if (host_ == nullptr) return true;
  const std::vector<DeviceConfig> devices = host_->ConfiguredDevices();
  // HostIndex lets ServerUnitConflict pass over this device's own entry. A non-empty result is the
  // other device's id.
  const std::string other = ServerUnitConflict(devices, HostIndex(), collected.ServerUnit);
  if (other.empty()) return true;
  QString name = FromStd(other);
  // The message uses the name of the device with that id, or the id itself when no device carries
  // it.
  for (const DeviceConfig& device : devices) {
    if (device.Id == other) name = FromStd(device.Name);
  }
  message = tr("服务单元 %1 已由设备 \"%2\" 使用").arg(collected.ServerUnit).arg(name);
  return false;
}

bool CDeviceEditDlg::CollectOrWarn(DeviceConfig& collected) {
  // Committing the open cell edit first puts its text into the table that CollectDevice reads.
  EndCellEdit(true);
  QString message;
  if (CollectDevice(collected, message)) return true;
  ShowEditorMessage(this, QMessageBox::Warning, tr("提示"), message);
  return false;
}

// On invalid input the dialog stays open after the warning, and device_ keeps its previous
// content.
void CDeviceEditDlg::accept() {
  DeviceConfig collected;
  if (!CollectOrWarn(collected)) return;
  device_ = collected;
  // A new device is never counted as unchanged.
  unchanged_ = isEdit_ && SameDeviceSettings(baseline_, collected);
  // A device at the same address only draws a warning; the dialog is still accepted.
  if (!unchanged_) WarnOfSameAddress(collected);
  QDialog::accept();
}

void CDeviceEditDlg::WarnOfSameAddress(const DeviceConfig& collected) {
  if (host_ == nullptr) return;
  const std::optional<DeviceConfig> other = FindDeviceAtSameAddress(*host_, collected);
  if (!other) return;
  const QString address =
      collected.Interface == kInterfaceEthernet
          ? tr("%1:%2 单元标识 %3").arg(FromStd(Trim(collected.Ip))).arg(collected.TcpPort).arg(collected.Slave)
          : tr("COM%1 从站地址 %2").arg(collected.ComPort).arg(collected.Slave);
  ShowEditorMessage(this, QMessageBox::Warning, tr("提示"),
                    tr("设备 \"%1\" 也使用 %2，两台设备将读取同一模块。").arg(FromStd(other->Name), address));
}

// The test reads with a collected record and leaves device_ unchanged, apart from the cell edit
// that CollectOrWarn commits.
void CDeviceEditDlg::RunCommTest() {
  DeviceConfig probe;
  if (!CollectOrWarn(probe)) return;
  // A port held by running acquisition is not opened a second time.
  if (probe.Interface != kInterfaceEthernet && host_ != nullptr && IsPortBusy(*host_, probe.ComPort)) {
    ShowEditorMessage(this, QMessageBox::Information, tr("通信测试"),
                      tr("当前COM%1正被采集所占用，请先停止采集再进行通讯测试。").arg(probe.ComPort));
    return;
  }

  DeviceReading reading;
  std::string readMessage;
  bool ok = false;
  {
    // The wait cursor is restored at the end of this block, before any message box opens.
    const WaitCursor waitCursor;
    ok = TestReadDevice(probe, reading, readMessage);
  }
  if (!ok) {
    ShowEditorMessage(this, QMessageBox::Critical, tr("通信测试失败"), CoreText(readMessage));
    return;
  }
  ShowEditorMessage(this, QMessageBox::Information, tr("通信测试"),
                    FormatCommTestListing(FindModelById(probe.Model), reading));
}

void CDeviceEditDlg::FillChannelTable() {
  EndCellEdit(true);
  // clearContents keeps the header items and deletes only the cells; SetCellText below creates new
  // ones.
  channelTable_->clearContents();
  const int channelCount = FindModelById(device_.Model).channels;
  // The table shows exactly the model's channels; entries past that count stay in device_ until
  // CollectDevice clears them.
  channelTable_->setRowCount(channelCount);
  for (int index = 0; index < channelCount; ++index) {
    const ChannelConfig& channel = device_.Channels[index];
    channelTable_->SetCellText(index, ChannelTable::Number, QString::number(index + 1));
    channelTable_->SetCellText(index, ChannelTable::Name, FromStd(CleanName(ChannelDisplayName(device_, index))));
    channelTable_->SetCellText(index, ChannelTable::CurrentMin, FromStd(FormatLimit(channel.IMin)));
    channelTable_->SetCellText(index, ChannelTable::CurrentMax, FromStd(FormatLimit(channel.IMax)));
    channelTable_->SetCellText(index, ChannelTable::VoltageMin, FromStd(FormatLimit(channel.UMin)));
    channelTable_->SetCellText(index, ChannelTable::VoltageMax, FromStd(FormatLimit(channel.UMax)));
  }
  if (channelCount > 0) {
    channelTable_->setCurrentCell(0, ChannelTable::Number);
    channelTable_->selectRow(0);
  }
  // The column widths are recomputed from the current viewport width after the rows are rebuilt.
  channelTable_->SetColumnWidths();
}

void CDeviceEditDlg::OnCellClicked(int row, int column) {
  // The number column cannot be edited, and neither can a click outside the rows.
  if (row < 0 || column < ChannelTable::Name || column > ChannelTable::VoltageMax) return;
  // The edit opens once the click has been fully handled by the table.
  QMetaObject::invokeMethod(
      this, [this, row, column] { BeginCellEdit(row, column); }, Qt::QueuedConnection);
}

void CDeviceEditDlg::BeginCellEdit(int row, int column) {
  if (row < 0 || row >= channelTable_->rowCount() || column < ChannelTable::Name ||
      column > ChannelTable::VoltageMax) {
    return;
  }
  // A second request for the open cell, such as a double click after its click, leaves the edit
  // running.
  if (!cellEditor_->isHidden() && editRow_ == row && editColumn_ == column) return;
  // Any other open cell is committed before the new one opens.
  EndCellEdit(true);

  const QModelIndex index = channelTable_->model()->index(row, column);
  // Scrolling first makes visualRect describe the cell where it is now visible.
  channelTable_->scrollTo(index);
  // The one-pixel inset leaves the grid lines around the cell visible.
  const QRect cell = channelTable_->visualRect(index).adjusted(1, 1, -1, -1);
  // A cell squeezed to 8 by 6 pixels or less gets no editor.
  if (cell.width() <= 8 || cell.height() <= 6) return;
  const QRect onDialog(channelTable_->viewport()->mapTo(this, cell.topLeft()), cell.size());

  channelTable_->setCurrentCell(row, column);
  channelTable_->selectRow(row);
  editRow_ = row;
  editColumn_ = column;
  // The name limit applies to limit cells as well; ApplyCellText refuses text that is not a limit.
  cellEditor_->setMaxLength(kNameMaxUnits);
  cellEditor_->setGeometry(onDialog);
  cellEditor_->setText(channelTable_->CellText(row, column));
  cellEditor_->raise();
  cellEditor_->show();
  cellEditor_->setFocus(Qt::OtherFocusReason);
  // Everything is selected, so typing replaces the cell's text.
  cellEditor_->selectAll();
}

void CDeviceEditDlg::EndCellEdit(bool commit) {
  // Hiding the editor takes its focus away, which asks for another end: that one is ignored.
  if (endingEdit_) return;
  // Nothing is open, so nothing is committed.
  if (cellEditor_ == nullptr || cellEditor_->isHidden()) return;
  endingEdit_ = true;
  if (commit && editRow_ >= 0 && editColumn_ >= ChannelTable::Name) {
    ApplyCellText(editRow_, editColumn_, cellEditor_->text());
  }
  editRow_ = -1;
  editColumn_ = -1;
  // Focus goes to the table before the editor is hidden, so it does not move to another control.
  // The FocusOut this sends comes back here and is stopped by endingEdit_.
  if (cellEditor_->hasFocus()) channelTable_->setFocus(Qt::OtherFocusReason);
  cellEditor_->hide();
  endingEdit_ = false;
}

void CDeviceEditDlg::ApplyCellText(int row, int column, const QString& text) {
  // The row is checked again because the table may have fewer rows than when the edit began.
  if (row < 0 || row >= channelTable_->rowCount()) return;
  const std::string trimmed = Trim(text.toStdString());
  ChannelConfig& channel = device_.Channels[row];
  if (column == ChannelTable::Name) {
    std::string name = CleanName(trimmed);
    if (name.empty()) name = LocalDefaultChannelName(row, device_.Model);
    channelTable_->SetCellText(row, column, FromStd(name));
    channel.ChName = name;
    return;
  }
  AlarmLimit* limits[] = {&channel.IMin, &channel.IMax, &channel.UMin, &channel.UMax};
  if (column < ChannelTable::CurrentMin || column > ChannelTable::VoltageMax) return;
  AlarmLimit parsed;
  // A text that is not a limit is dropped: the cell and the record keep their previous limit.
  if (!ParseLimit(trimmed, parsed)) return;
  // The cell is rewritten as FormatLimit prints the parsed limit, so the table shows the form that
  // is stored.
  channelTable_->SetCellText(row, column, FromStd(FormatLimit(parsed)));
  *limits[column - ChannelTable::CurrentMin] = parsed;
}

// Returns true when the key was used and must not reach the editor.
bool CDeviceEditDlg::HandleEditorKey(const QKeyEvent& key) {
  switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      EndCellEdit(true);
      return true;
    case Qt::Key_Escape:
      EndCellEdit(false);
      return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
      // Shift+Tab can arrive as Backtab or as Tab with Shift held.
      const bool backwards = key.key() == Qt::Key_Backtab || (key.modifiers() & Qt::ShiftModifier);
      // The position is read before EndCellEdit resets it to -1.
      int row = editRow_;
      int column = editColumn_ + (backwards ? -1 : 1);
      EndCellEdit(true);
      // Tab on row 2's last limit column moves to row 3's name. Shift+Tab on row 0's name gives
      // row -1, and the edit just ends.
      if (column < ChannelTable::Name) {
        column = ChannelTable::VoltageMax;
        --row;
      } else if (column > ChannelTable::VoltageMax) {
        column = ChannelTable::Name;
        ++row;
      }
      // No wrap past the first or the last cell: editing simply ends there.
      if (row >= 0 && row < channelTable_->rowCount()) {
        channelTable_->setCurrentCell(row, column);
        channelTable_->selectRow(row);
        BeginCellEdit(row, column);
      }
      return true;
    }
    default:
      return false;
  }
}

bool CDeviceEditDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel) {
    // A wheel turn over a list without focus is swallowed, so the list keeps its selection.
    if (auto* combo = qobject_cast<QComboBox*>(watched); combo != nullptr && !combo->hasFocus()) {
      event->ignore();
      return true;
    }
  }
  if (watched == cellEditor_ && !cellEditor_->isHidden()) {
    if (event->type() == QEvent::KeyPress) {
      if (HandleEditorKey(*static_cast<QKeyEvent*>(event))) return true;
    } else if (event->type() == QEvent::ShortcutOverride) {
      // Enter and Escape belong to the editor while it is open, not to the dialog's buttons.
      const int key = static_cast<QKeyEvent*>(event)->key();
      // Accepting the override delivers these keys to the editor as key presses, instead of
      // letting them trigger the default OK button or close the dialog.
      if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
        event->accept();
        return true;
      }
    } else if (event->type() == QEvent::FocusOut) {
      // The editor's own context menu takes the focus for a moment without ending the edit.
      if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) EndCellEdit(true);
    }
  }
  // All other events, and keys the editor does not handle, go through the normal dialog filtering.
  return QDialog::eventFilter(watched, event);
}

}  // namespace velmora
