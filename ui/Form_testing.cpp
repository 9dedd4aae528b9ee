// Linked only into unit tests and the test build of the plug-in, in place of ui/Run_guarded.cpp: RunGuarded first
// uses up a fault planted for the element, then runs the handler as the product does.
#include "ui/Form_testing.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "ui/Form.h"

namespace ui {
namespace {

std::mutex g_fault_mutex;
std::vector<std::string> g_faults;  // elements whose next event throws
std::atomic<bool> g_any_fault{false};

// Whether the element's event must fail; the fault is used up by the event.
bool TakeFault(const std::string& element) {
  if (!g_any_fault) return false;
  std::lock_guard lock(g_fault_mutex);
  const auto it = std::find(g_faults.begin(), g_faults.end(), element);
  if (it == g_faults.end()) return false;
  g_faults.erase(it);
  g_any_fault = !g_faults.empty();
  return true;
}

}  // namespace

void RunGuarded(const std::string& element, const std::function<void()>& handler) {
  RunCatchingErrors(element, [&] {
    if (TakeFault(element)) throw std::runtime_error("test fault");
    handler();
  });
}

namespace testing {

void PlantFault(const std::string& element) {
  std::lock_guard lock(g_fault_mutex);
  g_faults.push_back(element);
  g_any_fault = true;
}

void ClearFaults() {
  std::lock_guard lock(g_fault_mutex);
  g_faults.clear();
  g_any_fault = false;
}

}  // namespace testing
}  // namespace ui
