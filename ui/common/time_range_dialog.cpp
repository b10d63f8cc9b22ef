/*
 * Asks the operator for a start and end time in a modal dialog. The dialog's two date-time editors
 * start at the caller's millisecond values. The caller's values are written back only when the
 * dialog is accepted and the end falls after the start. The editors and the button box are
 * children of a dialog on the stack, so they stay readable after exec returns and are destroyed
 * with the dialog when the function ends.
 */
#include "common/time_range_dialog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QMessageBox>
#include <QPushButton>

// The dialog's texts, in the window's language.
class TimeRangeTexts {
  Q_DECLARE_TR_FUNCTIONS(TimeRangeTexts)
};

namespace velmora {

bool AskTimeRange(QWidget* parent, const QString& messageTitle, std::int64_t& fromMs, std::int64_t& toMs) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("timeRangeDialog"));
  dialog.setWindowTitle(TimeRangeTexts::tr("自定义时间范围"));
  // fromMSecsSinceEpoch gives a local-time QDateTime, so the editors show and edit local time,
  // while toMSecsSinceEpoch below turns the result back into milliseconds since the epoch.
  auto* from = new QDateTimeEdit(QDateTime::fromMSecsSinceEpoch(fromMs), &dialog);
  auto* to = new QDateTimeEdit(QDateTime::fromMSecsSinceEpoch(toMs), &dialog);
  from->setObjectName(QStringLiteral("fromEdit"));
  to->setObjectName(QStringLiteral("toEdit"));
  for (QDateTimeEdit* edit : {from, to}) {
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    edit->setCalendarPopup(true);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setText(TimeRangeTexts::tr("确定"));
  buttons->button(QDialogButtonBox::Cancel)->setText(TimeRangeTexts::tr("取消"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* form = new QFormLayout(&dialog);
  form->addRow(TimeRangeTexts::tr("开始时间"), from);
  form->addRow(TimeRangeTexts::tr("结束时间"), to);
  form->addRow(buttons);
  // Cancel, Escape or closing the window all return before the caller's values are touched.
  if (dialog.exec() != QDialog::Accepted) return false;
  const std::int64_t a = from->dateTime().toMSecsSinceEpoch();
  const std::int64_t b = to->dateTime().toMSecsSinceEpoch();
  // Equal times are refused as well: a start and an end both at 1000 ms give false, and fromMs and
  // toMs keep their old values.
  if (b <= a) {
    QMessageBox::information(parent, messageTitle, TimeRangeTexts::tr("结束时间必须晚于开始时间"));
    return false;
  }
  fromMs = a;
  toMs = b;
  return true;
}

}  // namespace velmora
