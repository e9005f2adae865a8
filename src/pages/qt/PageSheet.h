#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <string>

#include "link/Channel.h"
#include "link/Settings.h"
#include "pages/PagesHost.h"
#include "pages/RefreshFrame.h"

class QWidget;

namespace veltrane {

class TargetWindows;

// What every page of the main window reads with and reports to: the link,
// the window that holds the pages (PagesHost), the refresh frame's host, and
// the windows a page opens on an object.
struct PageContext {
  Channel& channel;
  const SystemSelectors& selectors;
  PagesHost& host;
  RefreshHost& refresh;
  TargetWindows& windows;
  // Sizes every page's columns to its sheet as laid out now.
  std::function<void()> fitColumns;

  // The selected core's route: every page reads the core the core list selects.
  Route Prefix() const { return channel.link().route(); }
  // "View as PSO" and "View object" on a selector of the selected core.
  void ViewAsPso(uint32_t selector) const;
  void ViewObject(uint32_t selector) const;
};

// Why a page whose reader read fewer rows than the target holds is not whole.
inline constexpr const char* kPageCut = "the target's reply was short or missing";

// Empty when the status is good, else why it is not.
std::string WhyNot(const LinkStatus& status);

// One sheet of the page control (MainPage): its widgets, the reader that
// fills them, and the popup on them.
class PageSheet : public QObject {
 public:
  PageSheet(PageContext& context, QObject* parent) : QObject(parent), context_(context) {}

  // The widget placed in the page control.
  QWidget* Sheet() const { return sheet_; }
  // Reads the page from the selected core and shows it; says why the page
  // is not whole (empty when it is).
  virtual std::string Read() = 0;
  // The widget whose resize sizes the columns; none for a page without.
  virtual QWidget* ResizeSource() const { return nullptr; }
  // Sizes the columns to the sheet as laid out now.
  virtual void FitColumns() {}

 protected:
  // The sheet holds `content` alone, edge to edge.
  void SetContent(QWidget* content);
  void SetSheet(QWidget* sheet) { sheet_ = sheet; }
  Route Prefix() const { return context_.Prefix(); }

  PageContext& context_;

 private:
  QWidget* sheet_ = nullptr;
};

}  // namespace veltrane
