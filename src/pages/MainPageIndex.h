#pragma once

namespace veltrane {

// Page indexes of the main window's page control, in tab order.
enum MainPageIndex {
  kRegistersPage = 0,
  kStatusPage,
  kActivePsoPage,
  kDescriptorPage,
  kInterruptsPage,
  kExceptionsPage,
  kProcessesPage,
  kFilesPage,
  kMainPageCount
};

struct MainPageEntry {
  const char* name;  // object name of the sheet
  const char* caption;
};

inline constexpr MainPageEntry kMainPages[kMainPageCount] = {
    {"RegSheet", "System registers"}, {"StatSheet", "System status"}, {"PSOSheet", "Active PSO"},
    {"DTSheet", "Descriptor Table"},  {"IntTab", "Interrupts"},       {"ErrorTab", "Exceptions"},
    {"ProcTab", "Processes"},         {"FilesSheet", "Files"},
};

}  // namespace veltrane
