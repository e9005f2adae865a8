#include "watch/qt/WatchGraph.h"

#include <QChart>
#include <QCursor>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QKeyEvent>
#include <QLineSeries>
#include <QToolTip>
#include <QValueAxis>
#include <QWheelEvent>
#include <cmath>

namespace veltrane {

// The view is given its chart at once: a chart set later releases the
// default one without deleting it.
WatchGraph::WatchGraph(QWidget* parent) : QChartView(new QChart(), parent) {
  setObjectName("WatchGraph");
  QChart* chart = this->chart();
  chart->legend()->setVisible(true);
  chart->legend()->setAlignment(Qt::AlignBottom);
  time_ = new QDateTimeAxis(chart);
  time_->setTitleText("Time");
  time_->setFormat("HH:mm:ss");
  values_ = new QValueAxis(chart);
  values_->setTitleText("Value");
  chart->addAxis(time_, Qt::AlignBottom);
  chart->addAxis(values_, Qt::AlignLeft);
  setRubberBand(QChartView::RectangleRubberBand);
  setFocusPolicy(Qt::StrongFocus);
}

void WatchGraph::Show(const WatchSampler& sampler, const std::vector<size_t>& graphed) {
  sampler_ = &sampler;
  chart()->removeAllSeries();
  lines_.clear();
  any_ = false;
  for (const size_t entry : graphed) {
    if (entry >= sampler.entries().size()) continue;
    auto* series = new QLineSeries();
    series->setName(QString::fromStdString(sampler.entries()[entry].name));
    const WatchHistory& history = sampler.State(entry).history;
    for (size_t i = 0; i < history.size(); ++i)
      AddPoint(series, sampler.entries()[entry].type, history.at(i));
    chart()->addSeries(series);
    series->attachAxis(time_);
    series->attachAxis(values_);
    const size_t line = lines_.size();
    connect(series, &QLineSeries::hovered, this, [this, line](const QPointF& point, bool entered) {
      if (entered) QToolTip::showText(QCursor::pos(), PointText(line, point), this);
    });
    lines_.push_back({entry, series});
  }
  FitAll();
}

void WatchGraph::Append(const WatchSampler& sampler) {
  if (sampler_ != &sampler) return;
  for (const Line& line : lines_) {
    const WatchHistory& history = sampler.State(line.entry).history;
    if (history.size() == 0) continue;
    AddPoint(line.series, sampler.entries()[line.entry].type, history.at(history.size() - 1));
    // The graph holds what the history holds.
    if (static_cast<size_t>(line.series->count()) > kWatchHistorySamples) line.series->remove(0);
  }
  if (!zoomed_) FitAll();
}

void WatchGraph::AddPoint(QLineSeries* series, const WatchType& type, const WatchSample& sample) {
  if (!sample.value) return;
  const double value = WatchValueNumber(type, *sample.value);
  if (!std::isfinite(value)) return;
  series->append(static_cast<double>(sample.timeMs), value);
  Widen(value);
}

void WatchGraph::Widen(double value) {
  low_ = any_ ? std::min(low_, value) : value;
  high_ = any_ ? std::max(high_, value) : value;
  any_ = true;
}

void WatchGraph::FitAll() {
  zoomed_ = false;
  double first = 0, last = 0;
  bool timed = false;
  for (const Line& line : lines_) {
    if (line.series->count() == 0) continue;
    const double a = line.series->at(0).x(), b = line.series->at(line.series->count() - 1).x();
    first = timed ? std::min(first, a) : a;
    last = timed ? std::max(last, b) : b;
    timed = true;
  }
  if (!timed) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    first = static_cast<double>(now - 10000);
    last = static_cast<double>(now);
  }
  if (last <= first) last = first + 1000;
  time_->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(first)),
                  QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(last)));
  const double margin = any_ && high_ > low_ ? (high_ - low_) * 0.05 : 1;
  values_->setRange(any_ ? low_ - margin : 0, any_ ? high_ + margin : 1);
}

std::vector<QPointF> WatchGraph::Points(size_t line) const {
  const QList<QPointF> points = lines_[line].series->points();
  return {points.begin(), points.end()};
}

QString WatchGraph::PointText(size_t line, const QPointF& point) const {
  if (sampler_ == nullptr || line >= lines_.size()) return {};
  const size_t entry = lines_[line].entry;
  const WatchHistory& history = sampler_->State(entry).history;
  const WatchSample* nearest = nullptr;
  for (size_t i = 0; i < history.size(); ++i) {
    const WatchSample& s = history.at(i);
    if (!s.value) continue;
    if (nearest == nullptr || std::abs(static_cast<double>(s.timeMs) - point.x()) <
                                  std::abs(static_cast<double>(nearest->timeMs) - point.x()))
      nearest = &s;
  }
  if (nearest == nullptr) return {};
  return QString::fromStdString(sampler_->entries()[entry].name + " = " +
                                WatchValueText(sampler_->entries()[entry].type, *nearest->value)) +
         " at " + QDateTime::fromMSecsSinceEpoch(nearest->timeMs).toString("HH:mm:ss.zzz");
}

void WatchGraph::wheelEvent(QWheelEvent* event) {
  zoomed_ = true;
  chart()->zoom(event->angleDelta().y() > 0 ? 1.25 : 0.8);
  event->accept();
}

void WatchGraph::keyPressEvent(QKeyEvent* event) {
  constexpr qreal kStep = 20;
  switch (event->key()) {
    case Qt::Key_Left:
      chart()->scroll(-kStep, 0);
      break;
    case Qt::Key_Right:
      chart()->scroll(kStep, 0);
      break;
    case Qt::Key_Up:
      chart()->scroll(0, kStep);
      break;
    case Qt::Key_Down:
      chart()->scroll(0, -kStep);
      break;
    default:
      QChartView::keyPressEvent(event);
      return;
  }
  zoomed_ = true;
}

void WatchGraph::mouseReleaseEvent(QMouseEvent* event) {
  // The rubber band zooms on release; a right click zooms out, as Qt Charts does.
  if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) zoomed_ = true;
  QChartView::mouseReleaseEvent(event);
}

void WatchGraph::mouseDoubleClickEvent(QMouseEvent* event) {
  FitAll();
  event->accept();
}

}  // namespace veltrane
