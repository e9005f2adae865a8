/*
 * Shows the performance monitor's window: a grid of settings and measured values beside one graph
 * picture per core. A timer drives it: each tick has the monitor sample, the monitor draws back
 * into the graphs through the form's Clear and XorSegments, and the grid model then reads the
 * values again. Edits travel the other way, from the grid or its combo box through the form into
 * the monitor, which writes changed parameters to the target. Opening builds the graphs before the
 * monitor opens, since the monitor draws into them; closing stops the timer before it deletes
 * them. The flag open_ spans that time and keeps late edits out.
 */
#include "pmon/qt/PMon.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <chrono>
#include <cstdlib>

#include "common/qt/LocalNumbers.h"
#include "common/qt/StringGrid.h"

namespace veltrane {

namespace {

constexpr const char* kCaption = "Performance monitor";
constexpr const char* kStoppedCaption = "Performance monitor /stopped/";
constexpr int kPanelWidth = 640;
constexpr QSize kDesignedSize{960, 560};
// Left-aligned labels start 2 pixels into the cell, so 8 of these 10 stay free to the right of the
// widest one.
constexpr int kLabelMargin = 10;
// Values are centred in their column, so the widest one gets 10 pixels on each side.
constexpr int kValueMargin = 20;
// Performance rows in the colours of their traces' appearance.
constexpr QRgb kPerformanceTextColours[3] = {qRgb(255, 63, 0), qRgb(63, 255, 31), qRgb(0, 127, 255)};

QColor Colour(Rgb rgb) { return QColor(rgb.r, rgb.g, rgb.b); }

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

// A steady clock, so that setting the system time cannot move the sample times backwards or make
// them jump.
int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Narrows the locale's separator to the two characters the accumulation parser is given; a locale
// with neither a comma nor a point gets the point.
char LocaleDecimalSeparator() { return QLocale().decimalPoint() == QStringLiteral(",") ? ',' : '.'; }

// The widest label of the first column, the core rows in their bold.
int LabelColumnWidth(const QFont& font) {
  // Rows 0 to kMinimum cover the window's two rows and one core's block. The label depends on the
  // kind of row alone, so further cores need no measuring. This relies on kMinimum being the last
  // enumerator.
  QFont bold = font;
  bold.setBold(true);
  int widest = 0;
  for (int row = 0; row <= static_cast<int>(PMonRow::kMinimum); ++row) {
    const auto kind = static_cast<PMonRow>(row);
    const QFontMetrics metrics(kind == PMonRow::kCore ? bold : font);
    widest = std::max(widest, metrics.horizontalAdvance(QString::fromUtf8(RowLabel(kind))));
  }
  return widest;
}

// The rows typed into. The other changeable rows go through a double click or the combo box, so
// they must not open a text editor.
bool EditableRow(PMonRow row) {
  return row == PMonRow::kAccumulation || row == PMonRow::kProcessSelector || row == PMonRow::kCodeSelector;
}

}  // namespace

// --- Grid model ---

PMonGridModel::PMonGridModel(const PerformanceMonitor& monitor, EditHandler onEdit, QObject* parent)
    : QAbstractTableModel(parent), monitor_(monitor), onEdit_(std::move(onEdit)) {}

// Needed whenever the set of cores may have changed, as the row count comes from the monitor.
// Emptying shown_ makes the next Refresh find a different row count and repaint both columns.
void PMonGridModel::Reset() {
  beginResetModel();
  refreshText_.reset();
  shown_.clear();
  endResetModel();
}

void PMonGridModel::Refresh() {
  // Only values whose text changed are repainted: drawing every cell of the
  // grid on each tick would cost more than the sampling itself.
  const int rows = rowCount();
  // After a reset or a change in the number of cores the stored texts no longer match the rows.
  // The loop then only stores the new texts, and one signal for the whole grid follows instead of
  // one per row.
  const bool resized = static_cast<int>(shown_.size()) != rows;
  shown_.resize(static_cast<size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    const QModelIndex value = index(row, 1);
    QString text = data(value, Qt::DisplayRole).toString();
    if (!resized && text == shown_[static_cast<size_t>(row)]) continue;
    shown_[static_cast<size_t>(row)] = std::move(text);
    if (!resized) emit dataChanged(value, value);
  }
  if (resized && rows > 0) emit dataChanged(index(0, 0), index(rows - 1, 1));
}

// Puts a text in place of the sampling period in row 1, or with nullopt gives the row back to
// ValueText. Row 1 belongs to the window, so the index holds even without cores.
void PMonGridModel::SetRefreshText(std::optional<QString> text) {
  refreshText_ = std::move(text);
  emit dataChanged(index(1, 1), index(1, 1));
}

// A table has no child rows: a valid parent must report 0, or a view could take each cell for the
// root of another table.
int PMonGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : GridRowCount(monitor_.CoreCount());
}

int PMonGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant PMonGridModel::data(const QModelIndex& index, int role) const {
  // The edit role gets the same text as the display role, so an editor opens with the value the
  // cell shows.
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  const int row = index.row();
  if (index.column() == 0) return Utf8(RowLabel(PlaceOfRow(row).row));
  if (row == RowOf(PMonRow::kRefresh, 0) && refreshText_)
    return LocalNumbersText(refreshText_->toStdString());
  return LocalNumbersText(ValueText(monitor_, row));
}

Qt::ItemFlags PMonGridModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (index.column() == 1 && EditableRow(PlaceOfRow(index.row()).row)) f |= Qt::ItemIsEditable;
  return f;
}

// Hands the text to the form and reports success even when the form ignores or refuses it. The
// handler has finished by the time dataChanged goes out, so the view reads the monitor's value
// again and a refused text gives way to the old one.
bool PMonGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
  onEdit_(index.row(), value.toString());
  emit dataChanged(index, index);
  return true;
}

// --- Graph ---

PMonGraph::PMonGraph(QWidget* parent)
    : QWidget(parent), picture_(kGraphWidth, kGraphHeight, QImage::Format_RGB32) {
  // The picture covers the whole widget: nothing beneath it needs painting.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // An image created from a size alone has undefined pixels; this gives it its first contents.
  Clear();
}

// Wipes the traces as well as restoring the lines. A caller must forget the segments it drew
// before: XOR-ing them again now would draw them, not remove them.
void PMonGraph::Clear() {
  picture_.fill(Colour(kGraphBackground));
  QPainter painter(&picture_);
  for (const int y : kBandLineRows) painter.fillRect(0, y, kGraphWidth, 1, Colour(kGraphBandLine));
  for (const int y : kFrameRows) painter.fillRect(0, y, kGraphWidth, 2, Colour(kGraphFrame));
  update();
}

namespace {

// The picture's pixels, written directly: a scroll redraws some 1500
// segments per core, too many for a painter per line.
struct Pixels {
  // Borrowed from the image, so valid only while the image keeps its buffer. The stride counts
  // bytes, which is why the row offset is added before the cast to pixels.
  uchar* bits;
  qsizetype stride;
  int width, height;
  void Xor(int x, int y, QRgb pen) const {
    // Clips pixel by pixel, so a segment partly outside still shows its inner part, and the second
    // pixel of a line on the last row or column is dropped. Removal clips the same way as drawing.
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    reinterpret_cast<QRgb*>(bits + y * stride)[x] ^= pen;
  }
};

// One segment two pixels wide (the second pixel below a flat step, right of
// a steep one), without its last point: the next segment starts there, so a
// polyline's segments tile and drawing a segment again takes exactly its
// pixels away.
void XorLine(const Pixels& pixels, GraphPoint from, GraphPoint to, QRgb pen) {
  // Bresenham's line with dy kept negative. From (0,0) to (5,2): dx = 5, dy = -2, error starts at
  // 3, and the points drawn are (0,0), (1,0), (2,1), (3,1), (4,2), each with the pixel below it;
  // (5,2) is left to the next segment. Two equal points draw nothing.
  const int dx = std::abs(to.x - from.x);
  const int dy = -std::abs(to.y - from.y);
  const int sx = from.x < to.x ? 1 : -1;
  const int sy = from.y < to.y ? 1 : -1;
  // A flat line visits each column once and a steep one each row once, so the second pixel never
  // meets another pixel of the same segment. Placed the other way, it would hit the next point and
  // XOR it away again. A slope of exactly 45 degrees counts as flat.
  const bool flat = dx >= -dy;
  int error = dx + dy;
  for (int x = from.x, y = from.y; x != to.x || y != to.y;) {
    pixels.Xor(x, y, pen);
    pixels.Xor(flat ? x : x + 1, flat ? y + 1 : y, pen);
    // Both tests use the error from before the step, so a diagonal step can move x and y in one
    // pass.
    const int twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      x += sx;
    }
    if (twice <= dx) {
      error += dx;
      y += sy;
    }
  }
}

}  // namespace

void PMonGraph::XorSegments(PMHistory::Trace trace, const std::vector<GraphPoint>& points) {
  // One point makes no segment, and Extent below needs at least one point to start from.
  if (points.size() < 2) return;
  const Rgb rgb = kTracePens[trace];
  // qRgb sets the top byte to 255. It is masked off so that the XOR leaves the picture's own top
  // byte alone, which Format_RGB32 expects to stay 255. Over the background 96,96,96 the maximum
  // pen 191,127,95 shows as 223,31,63.
  const QRgb pen = qRgb(rgb.r, rgb.g, rgb.b) & 0x00FFFFFF;
  // Taken anew on each call: bits() makes a private copy of an image that is shared, which moves
  // the pixels.
  const Pixels pixels{picture_.bits(), picture_.bytesPerLine(), picture_.width(), picture_.height()};
  for (size_t i = 1; i < points.size(); ++i) XorLine(pixels, points[i - 1], points[i], pen);
  update(ShownArea(Extent(points)));
}

// The points must not be empty. They may come in any order, as all four sides are searched.
QRect PMonGraph::Extent(const std::vector<GraphPoint>& points) {
  int left = points.front().x, right = left, top = points.front().y, bottom = top;
  for (const GraphPoint& point : points) {
    left = std::min(left, point.x);
    right = std::max(right, point.x);
    top = std::min(top, point.y);
    bottom = std::max(bottom, point.y);
  }
  // Each segment is two pixels wide: the second lies right of or below it.
  return QRect(QPoint(left, top), QPoint(right + 1, bottom + 1));
}

// The widget's pixels that show a part of the picture, with a pixel to
// spare on every side for the stretch's rounding. Repainting only these
// keeps a tick's cost to the traces that moved, not the whole graph.
QRect PMonGraph::ShownArea(const QRect& part) const {
  // Widened to 64 bits before multiplying, so that the product cannot overflow. With a widget 640
  // wide, picture columns 100 to 105 give 50 and 53, and with the spare pixel 49 to 54. The right
  // and bottom sides of a QRect are its last pixels, hence the + 1 before scaling.
  const auto scale = [](int at, int from, int to) { return static_cast<int>(int64_t{at} * to / from); };
  const QRect shown(
      QPoint(scale(part.left(), kGraphWidth, width()) - 1, scale(part.top(), kGraphHeight, height()) - 1),
      QPoint(scale(part.right() + 1, kGraphWidth, width()) + 1,
             scale(part.bottom() + 1, kGraphHeight, height()) + 1));
  return shown & rect();
}

void PMonGraph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Draws the whole picture stretched to the widget, yet Qt clips painting to the updated region,
  // so only the area passed to update is touched.
  painter.drawImage(rect(), picture_);
}

void PMonGraph::mouseDoubleClickEvent(QMouseEvent*) { emit DoubleClicked(); }

// --- Window ---

TPMonForm::TPMonForm(Channel& channel, QWidget* parent)
    : QWidget(parent, Qt::Window), channel_(channel), monitor_(channel, SteadyMs) {
  setObjectName("PMonForm");
  setWindowTitle(kCaption);
  resize(kDesignedSize);
  // Gives an empty name when the user cancels, which the save methods take as the sign to do
  // nothing.
  saveDialog_ = [this](const QString& caption, const QString& filter) {
    return QFileDialog::getSaveFileName(this, caption, QString(), filter);
  };
  errorBox_ = WindowBoxes(this).error;

  // The model sees the monitor as const; its edits come back here, so that parsing, messages and
  // writing to the target stay in the form.
  model_ = new PMonGridModel(
      monitor_, [this](int row, const QString& text) { PMonGridSetEditText(row, text); }, this);
  grid_ = new StringGrid(model_, 0);
  grid_->setObjectName("PMonGrid");
  grid_->setSelectionBehavior(QAbstractItemView::SelectItems);
  grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::AnyKeyPressed);
  grid_->horizontalHeader()->setStretchLastSection(false);
  grid_->SetDrawHook([this](QPainter* painter, const QStyleOptionViewItem& option, int row, int column) {
    return PMonGridDrawCell(painter, option, row, column);
  });
  connect(grid_, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& index) { PMonGridDblClick(index.row()); });
  // Follows the current cell rather than the mouse, so moving by keyboard opens and closes the
  // combo box too.
  connect(grid_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (current.isValid()) PMonGridSelectCell(current.row(), current.column());
          });

  // A child of the viewport, because visualRect gives viewport coordinates and the box is placed
  // with them directly.
  comb_ = new QComboBox(grid_->viewport());
  comb_->setObjectName("Comb");
  comb_->setEditable(false);
  comb_->hide();
  // activated fires only for the user's choice. With currentIndexChanged, filling the list in
  // ShowComb would already count as a choice and write parameters.
  connect(comb_, &QComboBox::activated, this, [this](int index) { CombExit(index); });

  // Has no layout: FormResize places the graphs in it by hand.
  graphPanel_ = new QWidget;
  graphPanel_->setObjectName("GraphPanel");
  graphPanel_->setMinimumWidth(kPanelWidth / 4);
  graphPopup_ = new QMenu(this);
  graphPopup_->setObjectName("GraphPopup");
  graphPopup_->addAction("Save to file", this, &TPMonForm::Savetofile1Click)->setObjectName("Savetofile1");
  graphPopup_->addAction("Save data...", this, &TPMonForm::Savedata1Click)->setObjectName("Savedata1");

  auto* splitter = new QSplitter(Qt::Horizontal);
  splitter->setObjectName("PMonSplitter");
  splitter->setChildrenCollapsible(false);
  splitter->addWidget(grid_);
  splitter->addWidget(graphPanel_);
  splitter->setStretchFactor(1, 1);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(splitter);

  // Left idle here; FormShow sets the interval from the loaded rate and starts it.
  timer_ = new QTimer(this);
  timer_->setObjectName("PMonTimer");
  connect(timer_, &QTimer::timeout, this, [this] { PMonTimerTimer(); });
}

TPMonForm::~TPMonForm() = default;

// Call this before the window opens, as FormShow takes the timer's interval from the loaded rate.
// After a failed load settingsFiles_ stays empty, so closing will not overwrite a file that could
// not be read.
void TPMonForm::UseSettings(const SettingsFiles& files) {
  IniFile file(files.read);
  // The main window has told that the file could not be read.
  if (file.Load().ok()) {
    settingsFiles_ = files;
  } else {
    settingsFiles_.reset();
  }
  monitor_.Load(ReadPMonSettings(file));
}

void TPMonForm::PMonItemClick() {
  show();
  raise();
  activateWindow();
}

bool TPMonForm::SamplingRunning() const { return timer_->isActive(); }

// Starting needs a visible window, while stopping works in any state. A window that is opened
// later starts its timer in FormShow.
void TPMonForm::SetSampling(bool running) {
  if (running && isVisible()) {
    timer_->start();
  } else {
    timer_->stop();
  }
}

void TPMonForm::showEvent(QShowEvent* event) {
  // Spontaneous events come from the window system, for example when a minimised window is
  // restored; they must not clear the histories.
  QWidget::showEvent(event);
  // Stacking changes re-show the window; only a closed window starts afresh.
  if (!event->spontaneous() && !open_) FormShow();
}

// The order matters: graphs first, so that the monitor's drawing in Open finds them; then Open,
// which sets the core count; then the model's reset, which reads that count; and FormResize last,
// as the new graphs have no geometry yet and the columns are measured from the new values.
void TPMonForm::FormShow() {
  open_ = true;
  DestroyGraphs();
  const size_t cores = CoreIdsOf(channel_.link().coreList()).size();
  for (size_t k = 0; k < cores; ++k) {
    auto* graph = new PMonGraph(graphPanel_);
    graph->setObjectName(QString("Graph%1").arg(k));
    graph->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(graph, &QWidget::customContextMenuRequested, this,
            [this, graph](const QPoint& at) { graphPopup_->popup(graph->mapToGlobal(at)); });
    connect(graph, &PMonGraph::DoubleClicked, this, [this] { GraphDblClick(); });
    // A child added to a window that is already visible stays hidden until it is shown explicitly.
    graph->show();
    graphs_.push_back(graph);
  }
  monitor_.Open(channel_.link().coreList(), *this);
  model_->Reset();
  setWindowTitle(kCaption);
  timer_->setInterval(SamplingPeriodMs(monitor_.rate()));
  timer_->start();
  FormResize();
  if (!widenedOnce_) WidenGridToItsColumns();
}

// The splitter starts with the grid as wide as its two columns, so that the
// values show whole at the window's first size; later the user's splitter
// position stands.
void TPMonForm::WidenGridToItsColumns() {
  auto* splitter = findChild<QSplitter*>("PMonSplitter");
  // Without a width there is nothing to share out yet; widenedOnce_ stays false, so the next
  // opening tries again.
  if (splitter == nullptr || splitter->width() <= 0) return;
  widenedOnce_ = true;
  // Besides the columns the grid needs its frame on both sides and room for a vertical scroll bar.
  const int needed = grid_->columnWidth(0) + grid_->columnWidth(1) + 2 * grid_->frameWidth() +
                     grid_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  QList<int> sizes = splitter->sizes();
  if (sizes.size() != 2 || sizes[0] >= needed) return;
  const int total = sizes[0] + sizes[1];
  // Never squeezes the graph panel below its minimum of 160. With a total of 900, a need of 400
  // gives 400 and 500, while a need of 800 gives 740 and 160.
  sizes[0] = std::min(needed, total - graphPanel_->minimumWidth());
  sizes[1] = total - sizes[0];
  splitter->setSizes(sizes);
}

// Writing any core's parameters restarts all graphs and histories, which reaches the pictures
// through this form's Clear. The refresh follows so that the grid shows the state after the write
// without waiting for a tick, which may not come while sampling is stopped.
void TPMonForm::WriteParams() {
  monitor_.UpdateParams(*this);
  model_->Refresh();
}

void TPMonForm::ApplyStayOnTop() {
  // PMonTimerTimer calls this on each tick, so without the comparison the window would be hidden
  // and shown again every period.
  if (appliedStayOnTop_ == monitor_.stayOnTop()) return;
  appliedStayOnTop_ = monitor_.stayOnTop();
  // Read beforehand, because changing a window flag hides the window.
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, appliedStayOnTop_);
  if (visible) show();
}

// A tick that took no sample needs no handling here: the next one simply tries again.
void TPMonForm::PMonTimerTimer() {
  ApplyStayOnTop();
  monitor_.Tick(*this);
  model_->Refresh();
}

// The window's rows carry core -1, so the index is checked before it is cast to an unsigned type.
void TPMonForm::PMonGridDblClick(int row) {
  const GridPlace place = PlaceOfRow(row);
  if (place.row == PMonRow::kStayOnTop) {
    monitor_.SetStayOnTop(!monitor_.stayOnTop());
    ApplyStayOnTop();
    FormResize();
  } else if (place.row == PMonRow::kSwitchTime && place.core >= 0) {
    monitor_.ToggleSwitchTime(static_cast<size_t>(place.core));
    WriteParams();
  }
}

void TPMonForm::PMonGridSelectCell(int row, int) {
  // Closed and detached first, so that a box left from another row cannot apply its choice to the
  // new one.
  comb_->hide();
  combRow_ = -1;
  const GridPlace place = PlaceOfRow(row);
  if (place.row == PMonRow::kRefresh) {
    ShowComb(row, kRateTexts, kRateChoices, monitor_.rate());
  } else if (place.row == PMonRow::kState && place.core >= 0) {
    // The state mask doubles as the index into kStateTexts, and CombExit stores the chosen index
    // back the same way.
    ShowComb(row, kStateTexts, kStateChoices,
             static_cast<int>(monitor_.CoreSettings(static_cast<size_t>(place.core)).stateMask));
  }
}

void TPMonForm::ShowComb(int row, const char* const* texts, int count, int current) {
  comb_->clear();
  for (int i = 0; i < count; ++i) comb_->addItem(LocalNumbersText(texts[i]));
  comb_->setCurrentIndex(current);
  // Lies over the value column even when the label was selected.
  comb_->setGeometry(grid_->visualRect(model_->index(row, 1)));
  combRow_ = row;
  comb_->show();
}

void TPMonForm::CombExit(int index) {
  const GridPlace place = PlaceOfRow(combRow_);
  if (index < 0 || combRow_ < 0) return;
  if (place.row == PMonRow::kRefresh) {
    // The index is the rate itself: index 4 gives (4 + 1) x 200 = 1000 ms. Setting the interval
    // does not start a stopped timer. Row 1 then shows the list's text until the next FormResize
    // returns it to the monitor's own.
    monitor_.SetRate(index);
    timer_->setInterval(SamplingPeriodMs(monitor_.rate()));
    model_->SetRefreshText(QString(kRateTexts[index]));
  } else if (place.row == PMonRow::kState && place.core >= 0) {
    monitor_.SetStateMask(static_cast<size_t>(place.core), index);
    WriteParams();
  }
}

// A value reaches the target as soon as its editor commits it: the scale of
// the rates and graphs follows the accumulation time at once, so the target
// must count with it from then on. An editor that commits after the window
// closed (its focus went with the window) belongs to cores that may be gone.
void TPMonForm::PMonGridSetEditText(int row, const QString& text) {
  if (!open_) return;
  const GridPlace place = PlaceOfRow(row);
  // Turns away the window's rows, whose core is -1, and cores beyond the present list.
  if (place.core < 0 || static_cast<size_t>(place.core) >= monitor_.CoreCount()) return;
  const auto core = static_cast<size_t>(place.core);
  const std::string typed = text.toStdString();
  // The model lets only three rows be edited, so whatever is not the accumulation time is a
  // selector, and the final else below is the code selector.
  const CellEdit edit = place.row == PMonRow::kAccumulation
                            ? ParseAccumulationEdit(typed, LocaleDecimalSeparator())
                            : ParseSelectorEdit(typed);
  if (edit.kind == CellEdit::kRefused) {
    errorBox_(Utf8(edit.message));
    return;
  }
  // Leaves before WriteParams, so an empty text does not cost the user the collected history.
  if (edit.kind == CellEdit::kIgnored) return;
  if (place.row == PMonRow::kAccumulation) {
    monitor_.SetAccumulation(core, edit.value);
  } else if (place.row == PMonRow::kProcessSelector) {
    monitor_.SetProcessSelector(core, edit.value);
  } else {
    monitor_.SetCodeSelector(core, edit.value);
  }
  WriteParams();
}

// Stopping halts the timer alone: pictures and histories stay, and sampling continues after them
// when it is started again. Parameters can still be changed while stopped, and writing them clears
// the graphs.
void TPMonForm::GraphDblClick() {
  if (timer_->isActive()) {
    timer_->stop();
    setWindowTitle(kStoppedCaption);
  } else {
    timer_->start();
    setWindowTitle(kCaption);
  }
}

// Asks once and appends each core's number to the whole name: "run.bmp" for core 1 becomes
// "run.bmp1". An empty name means the user cancelled.
void TPMonForm::SavePerCore(const QString& caption, const QString& filter,
                            const std::function<void(size_t, const QString&)>& save) {
  const QString name = saveDialog_(caption, filter);
  if (name.isEmpty()) return;
  for (size_t k = 0; k < monitor_.CoreCount(); ++k) save(k, name + QString::number(monitor_.CoreNumber(k)));
}

void TPMonForm::Savetofile1Click() {
  SavePerCore("Save graphs", "Bitmaps (*.bmp)", [this](size_t k, const QString& name) {
    // The format is named because the suffix with the number appended does not tell it. The
    // picture is saved at its own 1280 x 420, whatever size the widget has.
    if (k < graphs_.size()) graphs_[k]->picture().save(name, "BMP");
  });
}

// One file for every core, which a spreadsheet opens as it is.
void TPMonForm::Savedata1Click() {
  const QString name = saveDialog_("Save data", "CSV files (*.csv)");
  if (name.isEmpty()) return;
  QFile file(name);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  const QByteArray csv = QByteArray::fromStdString(MonitorCsv(monitor_));
  // QFile buffers its writes, so a full disk may show only at the flush; both steps are checked.
  if (file.write(csv) != csv.size() || !file.flush()) {
    errorBox_(QString("%1 was not written whole: %2").arg(name, file.errorString()));
  }
}

void TPMonForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
}

void TPMonForm::FormResize() {
  // Guards the division below, as this also runs before any graph exists.
  if (!graphs_.empty()) {
    // Rounded down: a panel 500 high with 3 graphs gives each 166 and leaves 2 rows free at the
    // bottom.
    const int height = graphPanel_->height() / static_cast<int>(graphs_.size());
    for (size_t k = 0; k < graphs_.size(); ++k) {
      graphs_[k]->setGeometry(0, static_cast<int>(k) * height, graphPanel_->width(), height);
    }
  }
  // Dropped before the values are measured, so that the column is sized for the text row 1 will
  // show.
  model_->SetRefreshText(std::nullopt);
  const QFontMetrics metrics(grid_->font());
  grid_->verticalHeader()->setDefaultSectionSize(metrics.boundingRect("W!|").height() + 2);
  grid_->setColumnWidth(0, LabelColumnWidth(grid_->font()) + kLabelMargin);
  int widest = 0;
  // Ticks do not come through here, so the column keeps its width while values change and does not
  // jitter.
  for (int row = 0; row < model_->rowCount(); ++row) {
    widest = std::max(widest, metrics.horizontalAdvance(model_->index(row, 1).data().toString()));
  }
  grid_->setColumnWidth(1, widest + kValueMargin);
  // The new column widths move the cell, so an open combo box is moved along with it.
  if (combRow_ >= 0) comb_->setGeometry(grid_->visualRect(model_->index(combRow_, 1)));
}

bool TPMonForm::PMonGridDrawCell(QPainter* painter, const QStyleOptionViewItem& option, int row,
                                 int column) const {
  const GridPlace place = PlaceOfRow(row);
  const bool coreRow = place.row == PMonRow::kCore;
  const QString text = model_->index(row, column).data().toString();
  QFont font = option.font;
  font.setBold(coreRow);
  const QFontMetrics metrics(font);
  const QRect cell = option.rect;
  // Labels read down the column; only the core rows are centred there.
  const int left = column == 0 && !coreRow ? 2 : (cell.width() - metrics.horizontalAdvance(text)) / 2;
  // drawText takes the baseline, not the top edge: in a cell 20 high with text 14 high and an
  // ascent of 11 it lies at 3 + 11 = 14.
  const int baseline = (cell.height() - metrics.boundingRect("W|").height()) / 2 + metrics.ascent();
  const bool selected = option.state & QStyle::State_Selected;
  QColor ink = option.palette.windowText().color();
  // Performance values keep their colour even when selected. The comparison and the index rely on
  // kMaximum, kAverage and kMinimum being the last enumerators in that order, giving 0, 1 and 2.
  if (column == 1 && place.row >= PMonRow::kMaximum) {
    ink = QColor(kPerformanceTextColours[static_cast<int>(place.row) - static_cast<int>(PMonRow::kMaximum)]);
  } else if (selected) {
    ink = option.palette.highlightedText().color();
  }
  // The clip keeps a text wider than its cell out of the neighbours, and the restore returns the
  // painter to the grid unchanged.
  painter->save();
  painter->setClipRect(cell);
  painter->fillRect(cell, selected ? option.palette.highlight() : option.palette.button());
  painter->setFont(font);
  painter->setPen(ink);
  painter->drawText(cell.left() + left, cell.top() + baseline, text);
  painter->restore();
  return true;
}

void TPMonForm::closeEvent(QCloseEvent* event) {
  const bool wasShown = open_;
  // Cleared before anything is hidden, so that an editor committing as it loses focus is turned
  // away by PMonGridSetEditText.
  open_ = false;
  timer_->stop();
  comb_->hide();
  if (wasShown && settingsFiles_) {
    IniFile file(settingsFiles_->write);
    // The file is loaded again before the monitor's settings go into it; if that fails, it is left
    // unwritten.
    if (LoadForWriting(file, *settingsFiles_).ok()) {
      WritePMonSettings(file, monitor_.Settings());
      file.Save();
    }
  }
  // Comes after the timer has stopped, so no tick can draw while the graphs are being deleted.
  DestroyGraphs();
  event->accept();
}

void TPMonForm::DestroyGraphs() {
  for (PMonGraph* graph : graphs_) delete graph;
  graphs_.clear();
}

void TPMonForm::Clear(size_t core) {
  // Cores without a graph are passed over, as is the case for all of them once the window has
  // closed.
  if (core < graphs_.size()) graphs_[core]->Clear();
}

void TPMonForm::XorSegments(size_t core, PMHistory::Trace trace, const std::vector<GraphPoint>& points) {
  if (core < graphs_.size()) graphs_[core]->XorSegments(trace, points);
}

}  // namespace veltrane
