/*
 * Turns the sample histories of chosen watch entries into lines on a chart and keeps them in step
 * with the sampler. Show binds a sampler and builds the lines; Append then brings them up to date,
 * so it does nothing until Show has run with the same sampler. Both go through Follow, which hands
 * new samples to AddSample and lets old points go through DropOldestPoint. The zoomed_ flag links
 * the input handlers to the ticks: once a user zooms or pans, Append adds points but leaves the
 * axes alone until FitAll clears it.
 */
#include "watch/qt/WatchGraph.h"

#include <QChart>
#include <QCursor>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QKeyEvent>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QToolTip>
#include <QValueAxis>
#include <QWheelEvent>
#include <cmath>
#include <tuple>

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
  // The arrow keys reach keyPressEvent only while the view has the keyboard focus, which this lets
  // it take by click as well as by Tab.
  setFocusPolicy(Qt::StrongFocus);
}

// The sampler is kept by pointer, since Append and the tooltips read it later, so it must outlive
// its use here.
void WatchGraph::Show(const WatchSampler& sampler, const std::vector<size_t>& graphed) {
  sampler_ = &sampler;
  // This deletes the series, so the pointers in lines_ dangle until the clear that follows.
  chart()->removeAllSeries();
  lines_.clear();
  any_ = false;
  for (const size_t entry : graphed) {
    // A place past the list is skipped, so line numbers can differ from positions in `graphed`:
    // with three entries, {9, 0} gives one line, number 0, for entry 0.
    if (entry >= sampler.entries().size()) continue;
    lines_.emplace_back().entry = entry;
    // The first piece must exist before Follow, as AddSample calls back() on the pieces without a
    // check.
    AddPiece(lines_.size() - 1);
    Follow(lines_.size() - 1, sampler.State(entry).history);
  }
  FitAll();
}

void WatchGraph::Append(const WatchSampler& sampler) {
  if (sampler_ != &sampler) return;
  for (size_t line = 0; line < lines_.size(); ++line) Follow(line, sampler.State(lines_[line].entry).history);
  if (!zoomed_) FitAll();
}

QLineSeries* WatchGraph::AddPiece(size_t line) {
  Line& l = lines_[line];
  auto* series = new QLineSeries();
  series->setName(QString::fromStdString(sampler_->entries()[l.entry].name));
  // The chart takes ownership of the series. Axes can be attached and legend markers found only
  // once it is in the chart.
  chart()->addSeries(series);
  series->attachAxis(time_);
  series->attachAxis(values_);
  if (!l.pieces.empty()) {
    series->setPen(l.pieces.front()->pen());
    for (QLegendMarker* marker : chart()->legend()->markers(series)) marker->setVisible(false);
  }
  // The line is captured by number, not by reference, because lines_ can move its elements as it
  // grows.
  connect(series, &QLineSeries::hovered, this, [this, line](const QPointF& point, bool entered) {
    if (entered) QToolTip::showText(QCursor::pos(), PointText(line, point), this);
  });
  l.pieces.push_back(series);
  return series;
}

// With seen 10, added 13 and 5 samples held, 3 are fresh and the loop starts at index 2. With
// added 20, ten are new but only the 5 still held can be taken in.
void WatchGraph::Follow(size_t line, const WatchHistory& history) {
  Line& l = lines_[line];
  // A write's read-back adds a sample between ticks; a cleared history starts again.
  const uint64_t fresh = history.added() >= l.seen
                             ? std::min<uint64_t>(history.added() - l.seen, history.size())
                             : history.size();
  for (size_t i = history.size() - static_cast<size_t>(fresh); i < history.size(); ++i)
    AddSample(line, history.at(i));
  l.seen = history.added();
  // The graph holds what the history holds.
  while (l.drawn.size() > history.size()) {
    // A sample that was never drawn has no point in the front piece; dropping one for it would
    // remove a newer sample's point.
    if (l.drawn.front()) DropOldestPoint(l);
    l.drawn.pop_front();
  }
}

void WatchGraph::AddSample(size_t line, const WatchSample& sample) {
  Line& l = lines_[line];
  std::optional<double> value;
  if (sample.value) value = WatchValueNumber(sampler_->entries()[l.entry].type, *sample.value);
  // A float that is no number has no place on the value axis either.
  const bool drawn = value && std::isfinite(*value);
  // Drawn or not, the sample gets a flag, which keeps this queue aligned with the history.
  l.drawn.push_back(drawn);
  if (!drawn) {
    // A gap before the first point needs no new piece, and several gaps in a row still start just
    // one.
    l.broken = l.pieces.back()->count() > 0;
    return;
  }
  QLineSeries* piece = l.broken ? AddPiece(line) : l.pieces.back();
  l.broken = false;
  piece->append(static_cast<double>(sample.timeMs), *value);
  // A piece of one point has no line to draw: it shows as a dot.
  if (piece->count() <= 2) piece->setPointsVisible(piece->count() == 1);
  Widen(*value);
}

// The last piece stays even when empty, which keeps `pieces` from ever being empty.
void WatchGraph::DropOldestPoint(Line& line) {
  QLineSeries* first = line.pieces.front();
  if (first->count() > 0) first->remove(0);
  if (first->count() > 0 || line.pieces.size() == 1) return;
  // The emptied piece goes; the next one shows the marker now.
  line.pieces.erase(line.pieces.begin());
  // Removing the series gives its ownership back to the caller, hence the delete.
  chart()->removeSeries(first);
  delete first;
  for (QLegendMarker* marker : chart()->legend()->markers(line.pieces.front())) marker->setVisible(true);
}

void WatchGraph::Widen(double value) {
  low_ = any_ ? std::min(low_, value) : value;
  high_ = any_ ? std::max(high_, value) : value;
  any_ = true;
}

// Pieces are in time order, so a line's span runs from its first piece's first point to its last
// piece's last point. With no points, the axis shows the ten seconds up to now.
void WatchGraph::FitAll() {
  zoomed_ = false;
  double first = 0, last = 0;
  bool timed = false;
  for (const Line& line : lines_) {
    const QLineSeries* head = line.pieces.front();
    const QLineSeries* tail = line.pieces.back();
    if (head->count() == 0 || tail->count() == 0) continue;
    const double a = head->at(0).x(), b = tail->at(tail->count() - 1).x();
    first = timed ? std::min(first, a) : a;
    last = timed ? std::max(last, b) : b;
    timed = true;
  }
  if (!timed) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    first = static_cast<double>(now - 10000);
    last = static_cast<double>(now);
  }
  // A single sample would give a range of no width, so it gets one second.
  if (last <= first) last = first + 1000;
  time_->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(first)),
                  QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(last)));
  // Values from 10 to 20 get a margin of 0.5 and show as 9.5 to 20.5; a constant 7 shows as 6 to
  // 8.
  const double margin = any_ && high_ > low_ ? (high_ - low_) * 0.05 : 1;
  values_->setRange(any_ ? low_ - margin : 0, any_ ? high_ + margin : 1);
}

std::vector<QPointF> WatchGraph::Points(size_t line) const {
  std::vector<QPointF> points;
  for (const auto& piece : Pieces(line)) points.insert(points.end(), piece.begin(), piece.end());
  return points;
}

std::vector<std::vector<QPointF>> WatchGraph::Pieces(size_t line) const {
  std::vector<std::vector<QPointF>> pieces;
  for (const QLineSeries* series : lines_[line].pieces) {
    const QList<QPointF> points = series->points();
    pieces.emplace_back(points.begin(), points.end());
  }
  return pieces;
}

// A hovered position can lie between two samples, so the nearest one by time is told, not an
// interpolated value. On a tie the earlier sample wins.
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
  // The two factors are inverses, so one step in and one step out restore the scale.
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
  // The rubber band zooms on release, a right click zooms out, as Qt Charts
  // does; a release that moved nothing (a click, a double click's last
  // release) leaves the graph following the ticks.
  const auto ranges = [this] {
    return std::tuple(time_->min(), time_->max(), values_->min(), values_->max());
  };
  // The ranges are compared around the base handler because it does not tell whether it zoomed.
  const auto before = ranges();
  QChartView::mouseReleaseEvent(event);
  if (ranges() != before) zoomed_ = true;
}

void WatchGraph::mouseDoubleClickEvent(QMouseEvent* event) {
  FitAll();
  event->accept();
}

}  // namespace veltrane
