#pragma once

#include <QHash>
#include <QMainWindow>
#include <functional>
#include <memory>
#include <optional>

#include "app/ConsoleText.h"
#include "app/MainMenu.h"
#include "app/Session.h"
#include "link/Settings.h"

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QSplitter;
class QTabWidget;
class QTimer;

namespace veltrane {

class ConsoleEdit;
class TUartForm;

// The main window: core list, the eight pages, the console and the main menu,
// a frame that the other windows' modules fill. The device session behind it
// is Qt-free (Session); this class only moves its results into widgets.
class TMainForm final : public QMainWindow, private SessionView {
  Q_OBJECT

 public:
  // An input box: caption, prompt, initial text; none on Cancel.
  using InputBox = std::function<std::optional<QString>(const QString&, const QString&, const QString&)>;

  // settingsPath: Veltrane.ini beside the executable when empty.
  explicit TMainForm(Channel& channel, QString settingsPath = {}, QWidget* parent = nullptr);
  ~TMainForm() override;

  Session& session() { return *session_; }
  const MainSettings& settings() const { return settings_; }
  MainSettings& settings() { return settings_; }
  const QString& settingsPath() const { return settingsPath_; }

  QListWidget* CPUBox() const { return cpuBox_; }
  QTabWidget* MainPage() const { return mainPage_; }
  ConsoleEdit* MainEdit() const { return mainEdit_; }
  QStatusBar* MainStatus() const { return statusBar(); }
  QLabel* StatusPanel(int index) const { return statusPanels_[index == 0 ? 0 : 1]; }
  QMenu* EditPopup() const { return editPopup_; }
  QTimer* MainTimer() const { return mainTimer_; }
  TUartForm* UartForm() const { return uartForm_; }
  QAction* MenuItem(const QString& name) const { return menuItems_.value(name); }

  // --- Hooks for the modules that fill the frame ---
  // Replaces page `index` of MainPage, keeping its caption and object name.
  void SetPage(int index, QWidget* page);
  // The page refresh; RefreshVisiblePage() does nothing until one is set.
  void SetPageRefresh(std::function<void()> refresh) { pageRefresh_ = std::move(refresh); }
  // Connects a main menu item; an item without a handler stays disabled.
  void SetMenuHandler(const QString& name, std::function<void()> handler);
  // Selection facts the menu enabling rules ask for when a menu opens.
  void SetDescriptorRowQuery(std::function<bool()> hasLowerLimit) {
    descriptorRowQuery_ = std::move(hasLowerLimit);
  }
  void SetFileSelectedQuery(std::function<bool()> fileSelected) {
    fileSelectedQuery_ = std::move(fileSelected);
  }
  void SetProcessItemQuery(std::function<bool(const std::string&)> query) {
    processItemQuery_ = std::move(query);
  }
  // Closes the object viewer, debugger, performance monitor and PSO viewer.
  void SetCloseTargetWindows(std::function<void()> close) { closeTargetWindows_ = std::move(close); }
  void SetShowPerformanceMonitor(std::function<void()> show) { showPerformanceMonitor_ = std::move(show); }
  void SetInputBox(InputBox box) { inputBox_ = std::move(box); }

  void RefreshVisiblePage() override;
  // Appends a line of the window's own to the console (as target text).
  void ConsoleLine(std::string_view text);

  void USBItemClick();
  void BinaryItemClick();
  void RefIntItemClick();
  void AutoItemClick();
  void BlockItemClick();
  void ClearAllClick();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildLayout();
  void BuildMenu();
  void BuildStatusBar();
  void BuildEditPopup();
  void UpdateMenu(QMenu* menu);
  MenuState CurrentMenuState() const;
  void ReadSettings();
  void WriteSettings();
  void UpdateCaptions();
  void Shutdown();

  // SessionView
  void ConsoleAppend(std::string_view text) override;
  std::optional<char> ConsoleLastChar() const override;
  void ConsoleRemoveLast() override;
  void ConsoleCaretToEnd() override;
  void SetConsoleEnabled(bool enabled) override;
  void SetPageControlEnabled(bool enabled) override;
  void ShowFirstPageIfProcesses() override;
  void SetStatusText(std::string_view text) override;
  void SetCoreList(const std::vector<std::string>& entries) override;
  void CloseTargetWindows() override;
  void ShowPerformanceMonitor() override;

  QString settingsPath_;
  MainSettings settings_;
  std::unique_ptr<Session> session_;
  ConsoleLineBreaks lineBreaks_;
  bool shutDown_ = false;

  QListWidget* cpuBox_ = nullptr;
  QTabWidget* mainPage_ = nullptr;
  QSplitter* splitter_ = nullptr;
  ConsoleEdit* mainEdit_ = nullptr;
  QLabel* statusPanels_[2] = {nullptr, nullptr};
  QMenu* editPopup_ = nullptr;
  QTimer* mainTimer_ = nullptr;
  TUartForm* uartForm_ = nullptr;

  QHash<QString, QAction*> menuItems_;
  QHash<QAction*, const MenuItemEntry*> menuEntries_;
  QHash<QString, std::function<void()>> menuHandlers_;

  std::function<void()> pageRefresh_;
  std::function<bool()> descriptorRowQuery_;
  std::function<bool()> fileSelectedQuery_;
  std::function<bool(const std::string&)> processItemQuery_;
  std::function<void()> closeTargetWindows_;
  std::function<void()> showPerformanceMonitor_;
  InputBox inputBox_;
};

}  // namespace veltrane
