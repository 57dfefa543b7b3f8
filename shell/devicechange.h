// The process-wide receiver of the system's device-change broadcast. Each broadcast is re-posted to
// its own hidden window and handed to the registered methods later, outside the system's call.
#pragma once
#include <windows.h>

#include <exception>
#include <functional>
#include <vector>

namespace vantrel {

// The handler's own deferred copy of a WM_DEVICECHANGE broadcast.
constexpr UINT WM_PT_DEVICECHANGE = WM_USER + 100;

// The message as a registered method sees it. Only msg and wParam (the event code) carry meaning:
// the block that lParam pointed to during the broadcast is gone by then, so lParam is always 0.
struct DeviceChangeMessage {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

class TPTDeviceChangeHandler;

// A method: code and object, both compared when unregistering.
struct DeviceChangeMethod {
  void (*code)(void* object, TPTDeviceChangeHandler& sender, const DeviceChangeMessage& message);
  void* object;
};

// DeviceChangeMethod for a member function: DeviceChangeMethodOf<Tree, &Tree::DeviceChanged>(this).
template <typename T, void (T::*M)(TPTDeviceChangeHandler&, const DeviceChangeMessage&)>
DeviceChangeMethod DeviceChangeMethodOf(T* object) {
  return DeviceChangeMethod{
      [](void* o, TPTDeviceChangeHandler& sender, const DeviceChangeMessage& m) { (static_cast<T*>(o)->*M)(sender, m); },
      object};
}

class TPTDeviceChangeHandler {
 public:
  using ErrorReporter = std::function<void(const std::exception&)>;

  TPTDeviceChangeHandler();
  TPTDeviceChangeHandler(const TPTDeviceChangeHandler&) = delete;
  TPTDeviceChangeHandler& operator=(const TPTDeviceChangeHandler&) = delete;
  ~TPTDeviceChangeHandler();

  // Appends a registration; returns its index.
  int RegisterHandler(DeviceChangeMethod method);
  // Removes the first registration with the same code and object; none matching is harmless.
  void UnregisterHandler(DeviceChangeMethod method);

  HWND Window() const { return window_; }
  // How an error raised by one method is shown before the others are called; by default the
  // application's error box with the error's text.
  void SetErrorReporter(ErrorReporter reporter) { reporter_ = std::move(reporter); }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
  void Dispatch(const DeviceChangeMessage& message);
  bool Registered(const DeviceChangeMethod& method) const;

  std::vector<DeviceChangeMethod> registrations_;
  ErrorReporter reporter_;
  HWND window_ = nullptr;
  int dispatching_ = 0;         // depth of Dispatch calls on the stack
  bool freeRequested_ = false;  // freed by a method: destroyed once the dispatch is over

  friend void FreeDeviceChangeHandler();
};

// The process-wide instance, made on first request.
TPTDeviceChangeHandler& GetDeviceChangeHandler();
// The instance if there is one, else null; never makes one (for unregistering after shutdown).
TPTDeviceChangeHandler* FindDeviceChangeHandler();
// Destroys the instance, if any (unit shutdown). Called from inside a registered method, the
// instance stops dispatching at once and is destroyed when the dispatch returns.
void FreeDeviceChangeHandler();

}  // namespace vantrel
