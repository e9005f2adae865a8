/*
 * Builds the tab control with its eight sheets and ties tab changes, refresh commands and resizes
 * to them. A tab change or refresh goes to the refresh frame, which works through the RefreshHost
 * methods here; RunReader then calls the sheet's Read and reports its failure text to the host.
 * The sheets share one context that refers back to this object, so the tab control is created
 * before any of them.
 */
#include "pages/qt/MainPages.h"

#include <QApplication>
#include <QEvent>
#include <QShortcut>
#include <QTabWidget>
#include <algorithm>

namespace veltrane {

MainPages::MainPages(Channel& channel, const SystemSelectors& selectors, PagesHost& host,
                     TargetWindows& windows, QObject* parent)
    : QObject(parent),
      host_(host),
      context_{channel, selectors, host, *this, windows, [this] { FormResize(); }},
      frame_(*this) {
  mainPage_ = new QTabWidget;
  mainPage_->setObjectName("MainPage");
  registers_ = Add<RegistersSheet>(kRegistersPage);
  status_ = Add<StatusSheet>(kStatusPage);
  activePso_ = Add<ActivePsoSheet>(kActivePsoPage);
  descriptors_ = Add<DescriptorSheet>(kDescriptorPage);
  interrupts_ = Add<InterruptsSheet>(kInterruptsPage);
  exceptions_ = Add<ExceptionsSheet>(kExceptionsPage);
  processes_ = Add<ProcessesSheet>(kProcessesPage);
  files_ = Add<FilesSheet>(kFilesPage);

  // Connected after the sheets are added: inserting the first tab already changes the current
  // index, and a refresh then would meet a half-filled sheet array.
  connect(mainPage_, &QTabWidget::currentChanged, this, [this] { MainPageChange(); });
  for (const PageSheet* sheet : sheets_) {
    if (QWidget* sized = sheet->ResizeSource()) {
      sized->installEventFilter(this);
      resized_.push_back(sized);
    }
  }
  FormResize();
}

MainPages::~MainPages() = default;

// Sheets are added in rising page order, so each tab lands at its own index and the array and the
// tab control agree.
template <typename SheetType>
SheetType* MainPages::Add(int index) {
  auto* sheet = new SheetType(context_, this);
  sheet->Sheet()->setObjectName(kMainPages[index].name);
  mainPage_->insertTab(index, sheet->Sheet(), kMainPages[index].caption);
  sheets_[static_cast<size_t>(index)] = sheet;
  return sheet;
}

void MainPages::AddPageShortcuts(QWidget* window) {
  QTabWidget* pages = mainPage_;
  // The window owns the shortcuts and is the context of their connections, so both end with it.
  auto add = [window](const QKeySequence& keys, std::function<void()> show) {
    auto* shortcut = new QShortcut(keys, window);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, window, std::move(show));
  };
  for (int page = 0; page < kMainPageCount; ++page) {
    // Page 0 gets Ctrl+1 and page 7 gets Ctrl+8.
    add(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + page)), [pages, page] {
      if (pages->isEnabled()) pages->setCurrentIndex(page);
    });
  }
  // Adding the page count keeps the remainder from going negative: back from page 0 is (0 - 1 + 8)
  // % 8 = 7, and on from page 7 is 16 % 8 = 0.
  auto step = [pages](int by) {
    if (pages->isEnabled())
      pages->setCurrentIndex((pages->currentIndex() + by + kMainPageCount) % kMainPageCount);
  };
  add(QKeySequence(Qt::CTRL | Qt::Key_Tab), [step] { step(1); });
  add(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), [step] { step(-1); });
  add(QKeySequence(Qt::CTRL | Qt::Key_Backtab), [step] { step(-1); });
}

void MainPages::RefreshItemClick() {
  // The old rows must go before the refresh, whose Read shows the kept history together with the
  // new records.
  if (mainPage_->currentIndex() == kExceptionsPage) exceptions_->Clear();
  MainPageChange();
}

void MainPages::RunReader(int page) {
  // A page that could not be read whole says so until a refresh reads it.
  const std::string failure = sheets_[static_cast<size_t>(page)]->Read();
  host_.ShowPageFailure(failure.empty() ? std::string()
                                        : std::string(kMainPages[page].caption) + ": " + failure);
}

void MainPages::FormResize() {
  for (PageSheet* sheet : sheets_) sheet->FitColumns();
}

bool MainPages::eventFilter(QObject* watched, QEvent* event) {
  // Compared with the pointers kept at construction: the filter also sees the
  // events of the main window's teardown, when it is no longer a TMainForm.
  if (event->type() == QEvent::Resize &&
      std::find(resized_.begin(), resized_.end(), watched) != resized_.end()) {
    // A resize of one watched widget refits every sheet, hidden ones included.
    FormResize();
  }
  return QObject::eventFilter(watched, event);
}

// --- RefreshHost ---

void MainPages::SetBusyCursor(bool busy) {
  // Override cursors form a stack, so each call with true needs one with false.
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void MainPages::StopMainTimer() { host_.StopMainTimer(); }
void MainPages::StartMainTimer() { host_.StartMainTimer(); }
bool MainPages::SamplingTimerRunning() const { return host_.SamplingTimerRunning(); }
void MainPages::SetSamplingTimer(bool running) { host_.SetSamplingTimer(running); }
void MainPages::ProcessPendingEvents() { QCoreApplication::processEvents(); }
bool MainPages::PageControlEnabled() const { return mainPage_->isEnabled(); }
int MainPages::VisiblePage() const { return mainPage_->currentIndex(); }

}  // namespace veltrane
