#include "shell/devicechange.h"

#include <memory>

#include "support/error.h"
#include "support/shortcuts.h"

namespace vantrel {

namespace {

const char kWindowClass[] = "TPTDeviceChangeHandlerWindow";

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&ThisModule), &module);
  return module;
}

bool SameMethod(const DeviceChangeMethod& a, const DeviceChangeMethod& b) {
  return a.code == b.code && a.object == b.object;
}

std::unique_ptr<TPTDeviceChangeHandler>& Instance() {
  static std::unique_ptr<TPTDeviceChangeHandler> instance;
  return instance;
}

}  // namespace

TPTDeviceChangeHandler::TPTDeviceChangeHandler()
    : reporter_([](const std::exception& e) { ShowErrorMessage(e.what()); }) {
  const HINSTANCE module = ThisModule();
  WNDCLASSA wc{};
  wc.lpfnWndProc = &TPTDeviceChangeHandler::WindowProc;
  wc.hInstance = module;
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    throw TError("The device change window cannot be created");
  // A top-level window, never shown: message-only windows do not receive broadcasts.
  window_ = CreateWindowExA(0, kWindowClass, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, module, this);
  if (!window_) throw TError("The device change window cannot be created");
}

TPTDeviceChangeHandler::~TPTDeviceChangeHandler() {
  SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
  DestroyWindow(window_);
}

int TPTDeviceChangeHandler::RegisterHandler(DeviceChangeMethod method) {
  registrations_.push_back(method);
  return static_cast<int>(registrations_.size()) - 1;
}

void TPTDeviceChangeHandler::UnregisterHandler(DeviceChangeMethod method) {
  for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
    if (SameMethod(*it, method)) {
      registrations_.erase(it);
      return;
    }
  }
}

bool TPTDeviceChangeHandler::Registered(const DeviceChangeMethod& method) const {
  for (const DeviceChangeMethod& r : registrations_)
    if (SameMethod(r, method)) return true;
  return false;
}

void TPTDeviceChangeHandler::Dispatch(const DeviceChangeMessage& message) {
  // A method may unregister itself or others (a tree being destroyed): call from a snapshot, but
  // only those still registered when their turn comes.
  const std::vector<DeviceChangeMethod> snapshot = registrations_;
  for (const DeviceChangeMethod& m : snapshot) {
    if (freeRequested_) return;
    if (!Registered(m)) continue;
    try {
      m.code(m.object, *this, message);
    } catch (const std::exception& e) {
      reporter_(e);
    } catch (...) {
      // Nothing may unwind through the system's dispatch.
      reporter_(TError("The device change could not be handled"));
    }
  }
}

LRESULT CALLBACK TPTDeviceChangeHandler::WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<TPTDeviceChangeHandler*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (self && msg == WM_DEVICECHANGE) {
    // Never react inside the system's broadcast call; the data block of lParam dies with it.
    PostMessageA(window, WM_PT_DEVICECHANGE, wParam, 0);
  } else if (self && msg == WM_PT_DEVICECHANGE) {
    ++self->dispatching_;
    try {
      self->Dispatch(DeviceChangeMessage{msg, wParam, 0});
    } catch (...) {
      // Only a failing error report gets here; it must not unwind through the system's dispatch.
    }
    // A method freed the handler meanwhile: it was kept alive for this dispatch only.
    if (--self->dispatching_ == 0 && self->freeRequested_) delete self;
    return 0;
  }
  return DefWindowProcA(window, msg, wParam, lParam);
}

TPTDeviceChangeHandler& GetDeviceChangeHandler() {
  auto& instance = Instance();
  if (!instance) instance = std::make_unique<TPTDeviceChangeHandler>();
  return *instance;
}

TPTDeviceChangeHandler* FindDeviceChangeHandler() { return Instance().get(); }

void FreeDeviceChangeHandler() {
  auto& instance = Instance();
  if (instance && instance->dispatching_ > 0) {
    instance->freeRequested_ = true;
    instance->registrations_.clear();
    instance.release();  // deleted by its window procedure when the dispatch returns
    return;
  }
  instance.reset();
}

}  // namespace vantrel
