// The application object: title, main form, message loop and termination requests.
#pragma once
#include <exception>
#include <string>

namespace vantrel {

class TForm;

class TApplication {
 public:
  void Initialize();  // common controls and window classes
  void SetTitle(const std::string& title) { title_ = title; }
  const std::string& Title() const { return title_; }

  // The first form created becomes the main form; closing it ends the program.
  void SetMainForm(TForm* form);
  TForm* MainForm() const { return mainForm_; }

  // Shows the main form and runs the message loop until termination. A termination requested
  // before Run returns at once: no form is shown and no input is handled.
  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }

  // Dispatches pending messages (for loops that wait on the main thread).
  void ProcessMessages();

  // Processes one message; false when WM_QUIT arrived.
  bool HandleMessage();

  // What escaped an event handler: shown in an error box, then the program ends with code 1.
  void HandleException(std::exception_ptr error);

  int ExitCode = 0;

 private:
  std::string title_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
  bool handlingError_ = false;
};

extern TApplication Application;

}  // namespace vantrel
