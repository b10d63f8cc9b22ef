#pragma once

#include <algorithm>

#include <QList>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

namespace velmora::test {

// The visible push buttons of a window's top row (its own children that share the top of its first
// button), left to right.
inline QList<QPushButton*> TopRowButtons(QWidget* window) {
  QList<QPushButton*> buttons;
  for (QPushButton* button : window->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
    if (button->isVisibleTo(window)) buttons << button;
  }
  if (buttons.isEmpty()) return buttons;
  const int top = std::min_element(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) {
                    return a->geometry().top() < b->geometry().top();
                  }).operator*()->geometry().top();
  buttons.removeIf([top](QPushButton* b) { return b->geometry().top() != top; });
  std::sort(buttons.begin(), buttons.end(),
            [](QPushButton* a, QPushButton* b) { return a->geometry().left() < b->geometry().left(); });
  return buttons;
}

// What is wrong with a window's top row: two buttons that overlap, or a button with no width.
inline QStringList ButtonRowProblems(QWidget* window) {
  QStringList problems;
  const QList<QPushButton*> row = TopRowButtons(window);
  for (int i = 0; i < row.size(); ++i) {
    if (row[i]->width() <= 0) problems << QStringLiteral("%1 has no width").arg(row[i]->objectName());
    for (int j = i + 1; j < row.size(); ++j) {
      if (row[i]->geometry().intersects(row[j]->geometry())) {
        problems << QStringLiteral("%1 (%2-%3) overlaps %4 (%5-%6) at width %7")
                        .arg(row[i]->objectName())
                        .arg(row[i]->geometry().left())
                        .arg(row[i]->geometry().right())
                        .arg(row[j]->objectName())
                        .arg(row[j]->geometry().left())
                        .arg(row[j]->geometry().right())
                        .arg(window->width());
      }
    }
  }
  return problems;
}

}  // namespace velmora::test
