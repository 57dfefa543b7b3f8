// Top-level forms: a fixed dialog frame, centred, with an optional modal loop.
#pragma once
#include <functional>
#include <string>

#include "toolkit/controls.h"

namespace vantrel {

class TForm : public TWinControl {
 public:
  // Creates the window hidden. `systemMenu` false leaves out every title-bar button.
  TForm(const std::string& caption, int clientWidth, int clientHeight, bool systemMenu);
  ~TForm() override;

  void Show();   // runs OnShow before the window appears
  void Close();  // runs OnClose; the main form's close ends the application
  TModalResult ShowModal();

  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult r) { modalResult_ = r; }
  bool Showing() const { return IsWindowVisible(hwnd_) != 0; }

  // Pressed by Enter and Escape while the form is active.
  TButton* DefaultButton = nullptr;
  TButton* CancelButton = nullptr;

  TNotifyEvent OnShow;
  TNotifyEvent OnClose;
  // Asked when the user closes the window (Alt+F4, the close box); false keeps it open.
  std::function<bool()> OnCloseQuery;

  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void Center();
  bool inModal_ = false;
  TModalResult modalResult_ = TModalResult::None;
};

}  // namespace vantrel
