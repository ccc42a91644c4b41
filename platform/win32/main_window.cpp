/*
 * Keeps three process-wide values in independent atomics, so threads share them without a lock and
 * setting one implies nothing about the others.
 */
#include "platform/win32/main_window.h"

#include <atomic>

namespace netup {
namespace {

// Written by the main thread, read by the worker.
std::atomic<HWND> g_mainWindow{nullptr};
std::atomic<HINSTANCE> g_resources{nullptr};
std::atomic<WORD> g_waitBox{0};

}  // namespace

void SetMainWindow(HWND window) { g_mainWindow.store(window); }
HWND MainWindow() { return g_mainWindow.load(); }

void SetResourceInstance(HINSTANCE instance) { g_resources.store(instance); }
HINSTANCE ResourceInstance() {
  HINSTANCE h = g_resources.load();
  // Null, the initial value, falls back to the executable's own module, which is not stored.
  return h ? h : ::GetModuleHandleW(nullptr);
}

void SetWaitBoxTemplate(WORD id) { g_waitBox.store(id); }
WORD WaitBoxTemplate() { return g_waitBox.load(); }

}  // namespace netup
