/*
 * Turns mouse, wheel and key input on the chart into zoom, pan, range, reset and pointer signals
 * instead of changing the axes, and paints a dashed pointer line on top of the plot. Pixel
 * positions become times through TimeAt and XOf, whose time axis is in seconds, so times in
 * milliseconds are divided or multiplied by 1000 at that boundary. Only one drag runs at a time:
 * panning_ or banding_, started on press and ended on release of the same kind of button. cursorX_
 * holds the pointer line's x, NaN when none is drawn.
 */
#include "trend/trend_chart_view.h"

#include <cmath>
#include <limits>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <QWheelEvent>

namespace velmora {

namespace {

// Each wheel notch scales the span by this factor, so n notches give 0.8^n: two notches forward
// give 0.64, one back gives 1.25. The zoom keys use the same factor and its inverse, so plus then
// minus restores the span.
constexpr double kWheelZoomIn = 0.8;
// The arrow keys pan by a tenth of the visible span; a one-hour view moves by six minutes.
constexpr double kKeyPanShare = 0.1;
// A band narrower than this is taken as a click and asks for no range.
constexpr int kMinBandPixels = 4;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TrendChartView::TrendChartView(QWidget* parent) : QCustomPlot(parent), cursorX_(kNaN) {
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // The window decides every range; the plot's own dragging, zooming and selecting stay off.
  setInteractions(QCP::Interactions());
  // Lines are drawn without antialiasing: thousands of points a redraw, and crisp at one pixel.
  // Each line is stroked as one polyline (not segment by segment), so the translucent band's
  // up-and-down line does not darken where its segments meet.
  setNotAntialiasedElements(QCP::aeAll);
  setPlottingHints(QCP::phCacheLabels);
  yAxis2->setVisible(true);
  band_ = new QRubberBand(QRubberBand::Rectangle, this);
  band_->hide();
}

double TrendChartView::TimeAt(double x) const {
  // Before the plot has a width, pixelToCoord has no meaning, so NaN is returned; the pan and band
  // handlers drop non-finite times.
  if (axisRect()->width() <= 0) return kNaN;
  // The axis coordinate is in seconds, so 12.5 becomes 12500 ms.
  return xAxis->pixelToCoord(x) * 1000.0;
}

double TrendChartView::XOf(double timeMs) const { return xAxis->coordToPixel(timeMs / 1000.0); }

QRect TrendChartView::PlotArea() const { return axisRect()->rect(); }

void TrendChartView::paintEvent(QPaintEvent* event) {
  QCustomPlot::paintEvent(event);
  // NaN means the pointer is outside the plot, so only the plot is painted.
  if (std::isnan(cursorX_)) return;
  const QRect plot = PlotArea();
  QPainter painter(this);
  painter.setPen(QPen(QColor(90, 90, 90), 1, Qt::DashLine));
  // Rounding to a whole pixel keeps the one-pixel dashed line sharp.
  const int x = static_cast<int>(std::lround(cursorX_));
  painter.drawLine(x, plot.top(), x, plot.bottom());
}

void TrendChartView::ShowCursorAt(double x) {
  const QRect plot = PlotArea();
  // A pointer outside the plot rectangle counts as having left it, so the line goes and NaN is
  // emitted.
  if (x < plot.left() || x > plot.right()) {
    HideCursor();
    return;
  }
  cursorX_ = x;
  update();
  emit PointerMoved(TimeAt(x));
}

void TrendChartView::HideCursor() {
  // A repaint is needed only when a line was drawn, so the check comes before cursorX_ is cleared.
  if (!std::isnan(cursorX_)) update();
  cursorX_ = kNaN;
  emit PointerMoved(kNaN);
}

void TrendChartView::wheelEvent(QWheelEvent* event) {
  // A standard notch is 120; integer division turns smaller deltas (e.g. 60) into 0 steps, which
  // are ignored but still accepted.
  const int steps = event->angleDelta().y() / 120;
  // The zoom is centred on the time under the pointer.
  if (steps != 0) emit ZoomRequested(std::pow(kWheelZoomIn, steps), TimeAt(event->position().x()));
  event->accept();
}

void TrendChartView::mousePressEvent(QMouseEvent* event) {
  const QRect plot = PlotArea();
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
    // The band starts one pixel wide and always spans the plot's full height; only its x extent
    // follows the drag.
    band_->setGeometry(QRect(static_cast<int>(bandStartX_), plot.top(), 1, plot.height()));
    band_->show();
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void TrendChartView::mouseMoveEvent(QMouseEvent* event) {
  const double x = event->position().x();
  if (panning_) {
    // The delta is taken from the previous x, which is then reset, so each move reports only its
    // own step; dragging right gives a negative delta.
    const double delta = TimeAt(panStartX_) - TimeAt(x);
    panStartX_ = x;
    if (std::isfinite(delta) && delta != 0.0) emit PanRequested(delta);
  } else if (banding_) {
    const QRect plot = PlotArea();
    const int left = static_cast<int>(std::min(bandStartX_, x));
    const int width = static_cast<int>(std::abs(x - bandStartX_));
    band_->setGeometry(QRect(left, plot.top(), std::max(width, 1), plot.height()));
  }
  // The pointer line and time keep following the pointer during a pan or a band.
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
      // Sorting the ends lets the band be drawn in either direction and still give from < to.
      const double a = TimeAt(std::min(bandStartX_, x));
      const double b = TimeAt(std::max(bandStartX_, x));
      if (std::isfinite(a) && std::isfinite(b) && b > a) emit RangeRequested(a, b);
    }
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void TrendChartView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    emit ResetRequested();
    event->accept();
    return;
  }
  QWidget::mouseDoubleClickEvent(event);
}

void TrendChartView::keyPressEvent(QKeyEvent* event) {
  const QRect plot = PlotArea();
  const double span = TimeAt(plot.right()) - TimeAt(plot.left());
  const double centre = TimeAt(plot.center().x());
  switch (event->key()) {
    case Qt::Key_Left:
      emit PanRequested(-span * kKeyPanShare);
      break;
    case Qt::Key_Right:
      emit PanRequested(span * kKeyPanShare);
      break;
    case Qt::Key_Plus:
    // Both keys zoom in, so the key works with or without Shift where plus shares the equals key.
    case Qt::Key_Equal:
      emit ZoomRequested(kWheelZoomIn, centre);
      break;
    case Qt::Key_Minus:
      emit ZoomRequested(1.0 / kWheelZoomIn, centre);
      break;
    case Qt::Key_Home:
      emit ResetRequested();
      break;
    default:
      // Keys not handled here go to the base class and are not accepted.
      QWidget::keyPressEvent(event);
      return;
  }
  event->accept();
}

void TrendChartView::leaveEvent(QEvent* event) {
  // Leaving the widget removes the line and emits NaN.
  HideCursor();
  QWidget::leaveEvent(event);
}

}  // namespace velmora
