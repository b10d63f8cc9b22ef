#include "trend/trend_chart_view.h"

#include <cmath>
#include <limits>

#include <QGraphicsLineItem>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRubberBand>
#include <QWheelEvent>
#include <QtCharts/QChart>

namespace velmora {

namespace {

constexpr double kWheelZoomIn = 0.8;
constexpr double kKeyPanShare = 0.1;
constexpr int kMinBandPixels = 4;

}  // namespace

TrendChartView::TrendChartView(QChart* chart, QWidget* parent) : QChartView(chart, parent) {
  setRubberBand(QChartView::NoRubberBand);  // the band is drawn here, so that only time zooms
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setRenderHint(QPainter::Antialiasing, false);
  cursorLine_ = new QGraphicsLineItem();
  cursorLine_->setPen(QPen(QColor(90, 90, 90), 1, Qt::DashLine));
  cursorLine_->setZValue(100);
  cursorLine_->setVisible(false);
  chart->scene()->addItem(cursorLine_);
  band_ = new QRubberBand(QRubberBand::Rectangle, viewport());
  band_->hide();
}

double TrendChartView::TimeAt(double viewportX) const {
  const QRectF plot = chart()->plotArea();
  if (plot.width() <= 0) return std::numeric_limits<double>::quiet_NaN();
  const QPointF scenePoint = mapToScene(QPoint(static_cast<int>(viewportX), static_cast<int>(plot.center().y())));
  const QPointF chartPoint = chart()->mapFromScene(scenePoint);
  return chart()->mapToValue(chartPoint).x();
}

double TrendChartView::PlotSpanMs() const {
  const QRectF plot = chart()->plotArea();
  return TimeAt(mapFromScene(chart()->mapToScene(plot.topRight())).x()) -
         TimeAt(mapFromScene(chart()->mapToScene(plot.topLeft())).x());
}

void TrendChartView::ShowCursorAt(double viewportX) {
  const QRectF plot = chart()->plotArea();
  const QPointF chartPoint = chart()->mapFromScene(mapToScene(QPoint(static_cast<int>(viewportX), 0)));
  if (chartPoint.x() < plot.left() || chartPoint.x() > plot.right()) {
    cursorLine_->setVisible(false);
    emit PointerMoved(std::numeric_limits<double>::quiet_NaN());
    return;
  }
  const QPointF top = chart()->mapToScene(QPointF(chartPoint.x(), plot.top()));
  const QPointF bottom = chart()->mapToScene(QPointF(chartPoint.x(), plot.bottom()));
  cursorLine_->setLine(QLineF(top, bottom));
  cursorLine_->setVisible(true);
  emit PointerMoved(TimeAt(viewportX));
}

void TrendChartView::wheelEvent(QWheelEvent* event) {
  const int steps = event->angleDelta().y() / 120;
  if (steps == 0) {
    event->accept();
    return;
  }
  const double factor = std::pow(kWheelZoomIn, steps);
  emit ZoomRequested(factor, TimeAt(event->position().x()));
  event->accept();
}

void TrendChartView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) {
    panning_ = true;
    panStartX_ = event->position().x();
    setCursor(Qt::ClosedHandCursor);
    event->accept();
    return;
  }
  if (event->button() == Qt::LeftButton) {
    banding_ = true;
    bandStartX_ = event->position().x();
    const QRectF plot = chart()->plotArea();
    const QPoint top = mapFromScene(chart()->mapToScene(plot.topLeft()));
    band_->setGeometry(QRect(QPoint(static_cast<int>(bandStartX_), top.y()), QSize(1, static_cast<int>(plot.height()))));
    band_->show();
    event->accept();
    return;
  }
  QChartView::mousePressEvent(event);
}

void TrendChartView::mouseMoveEvent(QMouseEvent* event) {
  const double x = event->position().x();
  if (panning_) {
    const double delta = TimeAt(panStartX_) - TimeAt(x);
    panStartX_ = x;
    if (std::isfinite(delta) && delta != 0.0) emit PanRequested(delta);
  } else if (banding_) {
    const QRectF plot = chart()->plotArea();
    const QPoint top = mapFromScene(chart()->mapToScene(plot.topLeft()));
    const int left = static_cast<int>(std::min(bandStartX_, x));
    const int width = static_cast<int>(std::abs(x - bandStartX_));
    band_->setGeometry(QRect(left, top.y(), std::max(width, 1), static_cast<int>(plot.height())));
  }
  ShowCursorAt(x);
  event->accept();
}

void TrendChartView::mouseReleaseEvent(QMouseEvent* event) {
  if (panning_ && (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton)) {
    panning_ = false;
    unsetCursor();
    event->accept();
    return;
  }
  if (banding_ && event->button() == Qt::LeftButton) {
    banding_ = false;
    band_->hide();
    const double x = event->position().x();
    if (std::abs(x - bandStartX_) >= kMinBandPixels) {
      const double a = TimeAt(std::min(bandStartX_, x));
      const double b = TimeAt(std::max(bandStartX_, x));
      if (std::isfinite(a) && std::isfinite(b) && b > a) emit RangeRequested(a, b);
    }
    event->accept();
    return;
  }
  QChartView::mouseReleaseEvent(event);
}

void TrendChartView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    emit ResetRequested();
    event->accept();
    return;
  }
  QChartView::mouseDoubleClickEvent(event);
}

void TrendChartView::keyPressEvent(QKeyEvent* event) {
  const double span = PlotSpanMs();
  const double centre = TimeAt(viewport()->width() / 2.0);
  switch (event->key()) {
    case Qt::Key_Left: emit PanRequested(-span * kKeyPanShare); break;
    case Qt::Key_Right: emit PanRequested(span * kKeyPanShare); break;
    case Qt::Key_Plus:
    case Qt::Key_Equal: emit ZoomRequested(kWheelZoomIn, centre); break;
    case Qt::Key_Minus: emit ZoomRequested(1.0 / kWheelZoomIn, centre); break;
    case Qt::Key_Home: emit ResetRequested(); break;
    default: QChartView::keyPressEvent(event); return;
  }
  event->accept();
}

void TrendChartView::leaveEvent(QEvent* event) {
  cursorLine_->setVisible(false);
  emit PointerMoved(std::numeric_limits<double>::quiet_NaN());
  QChartView::leaveEvent(event);
}

}  // namespace velmora
