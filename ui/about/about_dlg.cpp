/*
 * Builds the About dialog in code. CreateControls creates the labels, the contact group and the
 * buttons, tags most of them with an object name and a numeric controlId, lays them out and sizes
 * the window. The web and mail labels are plain labels made clickable by installing the dialog as
 * their event filter. On a left-button release over one of them, eventFilter opens WebSiteUrl or
 * MailUrl through the desktop. The dialog's own texts translate through tr, and the product texts
 * through ProductText.
 */
#include "about/about_dlg.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "about/product_info.h"
#include "about/ui_fonts.h"

namespace velmora {
namespace {

// Body size in points; the title keeps this size's font but overrides it with kTitlePixels pixels.
constexpr double kBodyPoints = 10.5;
constexpr int kTitlePixels = 18;
const QColor kTitleColour(20, 70, 130);
const QColor kLinkColour(0, 102, 204);

// The product paragraph of the introduction; the maker paragraph follows it.
constexpr const char* kProductParagraph =
    QT_TRANSLATE_NOOP("velmora::CAboutDlg",
                      "本软件服务于本公司系列多通道电流、电压采集模块，支持 RS485 与以太网两种接入方式，"
                      "可同时对多台设备进行实时采集、状态监测与报警提示，并便于接入现场自动化及组态系统。");

// A product text of product_info.h in the window's language.
QString ProductText(const char* text) { return QCoreApplication::translate("velmora::ProductInfo", text); }

// Sets an object name and a "controlId" property so a widget can be found by either. Returning the
// widget lets creation and tagging share one expression.
template <typename Widget>
Widget* Numbered(Widget* widget, int controlId, const char* objectName) {
  widget->setObjectName(QString::fromLatin1(objectName));
  widget->setProperty("controlId", controlId);
  return widget;
}

// Changes only the WindowText role, the one labels draw their text with.
void SetTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent, const QString& configPath) : QDialog(parent) {
  setWindowTitle(tr("应用介绍"));
  CreateControls(configPath);
}

QUrl CAboutDlg::WebSiteUrl() {
  return QUrl(QString::fromUtf8(kMakerWebSite));
}

QUrl CAboutDlg::MailUrl() {
  return QUrl(QStringLiteral("mailto:") + QString::fromUtf8(kMakerEmail));
}

void CAboutDlg::CreateControls(const QString& configPath) {
  const QFont bodyFont = VelmoraFont(kBodyPoints);
  QFont titleFont = VelmoraFont(kBodyPoints, QFont::Bold);
  titleFont.setPixelSize(kTitlePixels);
  QFont linkFont = bodyFont;
  linkFont.setUnderline(true);
  // Set on the dialog, so every child without its own font uses the body font.
  setFont(bodyFont);

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("appIcon"));
  QIcon appIcon = QApplication::windowIcon();
  // Falls back to a standard computer icon when the application sets none; the icon is drawn at 32
  // by 32 pixels.
  if (appIcon.isNull()) appIcon = style()->standardIcon(QStyle::SP_ComputerIcon);
  icon->setPixmap(appIcon.pixmap(32, 32));

  // The controlIds run from 1500 to 1516, and OK takes 1.
  auto* title = Numbered(new QLabel(ProductText(kProductTitle), this), 1500, "titleLabel");
  title->setFont(titleFont);
  SetTextColour(title, kTitleColour);

  auto* version =
      Numbered(new QLabel(tr("版本 %1").arg(QString::fromUtf8(kProductVersion)), this), 1501, "versionLabel");

  auto* separator = Numbered(new QFrame(this), 1502, "separatorLine");
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);

  // Two paragraphs separated by an empty line.
  auto* intro = Numbered(
      new QLabel(tr(kProductParagraph) + QStringLiteral("\n\n") + ProductText(kMakerParagraph), this), 1503,
      "introLabel");
  intro->setWordWrap(true);
  intro->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  auto* contact = Numbered(new QGroupBox(tr("联系我们"), this), 1504, "contactGroup");
  auto* companyCaption = Numbered(new QLabel(tr("公司"), contact), 1505, "companyCaption");
  auto* company = Numbered(new QLabel(QString::fromUtf8(kMakerCompany), contact), 1506, "companyLabel");
  auto* webCaption = Numbered(new QLabel(tr("官网"), contact), 1507, "webCaption");
  webLink_ = Numbered(new QLabel(QString::fromUtf8(kMakerWebSite), contact), 1508, "webLink");
  auto* mailCaption = Numbered(new QLabel(tr("邮箱"), contact), 1509, "mailCaption");
  mailLink_ = Numbered(new QLabel(QString::fromUtf8(kMakerEmail), contact), 1510, "mailLink");
  // The filter installed here is what routes the links' mouse releases to eventFilter.
  for (QLabel* link : {webLink_, mailLink_}) {
    link->setFont(linkFont);
    SetTextColour(link, kLinkColour);
    link->setCursor(Qt::PointingHandCursor);
    link->installEventFilter(this);
  }
  auto* contactGrid = new QGridLayout(contact);
  // Column 1 takes the spare width. The links are left-aligned in it, so each label, and the area
  // eventFilter tests, stays about the size of its text.
  contactGrid->setColumnStretch(1, 1);
  contactGrid->addWidget(companyCaption, 0, 0);
  contactGrid->addWidget(company, 0, 1);
  contactGrid->addWidget(webCaption, 1, 0);
  contactGrid->addWidget(webLink_, 1, 1, Qt::AlignLeft);
  contactGrid->addWidget(mailCaption, 2, 0);
  contactGrid->addWidget(mailLink_, 2, 1, Qt::AlignLeft);

  auto* legal = Numbered(new QLabel(ProductText(kMakerLegalLine), this), 1515, "legalLabel");
  legal->setWordWrap(true);  // the licence line shares its row with the buttons

  auto* visit = Numbered(new QPushButton(tr("访问官网"), this), 1516, "visitButton");
  // Not auto-default, so focusing this button never takes Enter away from OK.
  visit->setAutoDefault(false);
  auto* ok = Numbered(new QPushButton(tr("确定"), this), 1, "okButton");
  ok->setDefault(true);
  connect(visit, &QPushButton::clicked, this, [] { QDesktopServices::openUrl(WebSiteUrl()); });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* heading = new QVBoxLayout;
  heading->addWidget(title);
  heading->addWidget(version);
  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addSpacing(8);
  top->addLayout(heading, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(legal, 1);
  buttons->addWidget(visit);
  buttons->addWidget(ok);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->addLayout(top);
  layout->addWidget(separator);
  layout->addWidget(intro);
  layout->addWidget(contact);
  // Shown only when a path is given; the text can be selected so it can be copied.
  if (!configPath.isEmpty()) {
    // Which file the program reads and writes: beside the executable or in the user's folder.
    auto* config = new QLabel(tr("配置文件：%1").arg(QDir::toNativeSeparators(configPath)), this);
    config->setObjectName(QStringLiteral("configPathLabel"));
    config->setWordWrap(true);
    config->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(config);
  }
  // What this build holds: a part left out is named, so nobody looks for its window in vain.
  const QString has = tr("有");
  const QString lacks = tr("此版本不含");
  // The trend window is in every build; reports and notifications need libraries a build may lack.
  const QString features = tr("本版本的功能：趋势图 %1；报表 %2；通知 %3")
                               .arg(has, VELMORA_WITH_REPORTS ? has : lacks,
                                    VELMORA_WITH_NOTIFY ? has : lacks);
  auto* featureLabel = new QLabel(features, this);
  featureLabel->setObjectName(QStringLiteral("featuresLabel"));
  featureLabel->setWordWrap(true);
  layout->addWidget(featureLabel);
  layout->addStretch(1);
  layout->addLayout(buttons);

  // The dialog's 420 by 250 template units, at 1.5 and 1.625 pixels per unit; taller when the
  // fonts need it.
  layout->activate();
  // 420 × 1.5 gives 630, and 250 × 1.625 gives about 406. The layout is activated first so that
  // totalHeightForWidth reflects the finished layout.
  const int width = 630;
  resize(width, qMax(406, layout->totalHeightForWidth(width)));
  // OK gets the initial focus.
  ok->setFocus();
}

bool CAboutDlg::eventFilter(QObject* watched, QEvent* event) {
  // Reacting to the release rather than the press lets a user press, drag off the label and
  // cancel.
  if ((watched == webLink_ || watched == mailLink_) && event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    auto* label = static_cast<QLabel*>(watched);
    // The click counts only if the button is released inside the label. The event is then
    // consumed; everything else goes on to QDialog.
    if (mouse->button() == Qt::LeftButton && label->rect().contains(mouse->position().toPoint())) {
      // Failures of the desktop's handler are ignored: there is nothing the operator could do.
      QDesktopServices::openUrl(watched == webLink_ ? WebSiteUrl() : MailUrl());
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace velmora
