// The wizard form: install and uninstall pages, navigation, completion and cancellation.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/installcontroller.h"
#include "engine/installhost.h"
#include "engine/trailer.h"
#include "toolkit/forms.h"

namespace vantrel {

class tinstallengine;

class Tmainform : public TForm, public IInstallHost {
 public:
  // The controller holds the run's data and does the work; the form shows it.
  explicit Tmainform(TInstallController& controller);
  ~Tmainform() override;

  // Wizard state (the data itself lives in the controller, shared with unattended runs).
  bool uninstallmode = false;
  TInstallTrailer& trailer;
  std::string& licensetext;
  std::string& basefolder;
  std::unique_ptr<tinstallengine> engine;

  // Controls, in keyboard order within their parents.
  std::unique_ptr<TPanel> mainback;
  std::unique_ptr<TPageControl> pages;
  std::unique_ptr<TButton> finish, back, next, cancel;
  std::unique_ptr<TTabSheet> welcomepage, licensepage, destinationpage, installingpage, finishpage,
      uninstallfinishpage, passwordpage;
  std::unique_ptr<TImage> Image1, Image2, Image3, Image4, Image5, Image6;
  std::unique_ptr<TLabel> welcometitle, welcomelabel, closeall, clicknext1;
  std::unique_ptr<TLabel> licensetitle, licenselabel;
  std::unique_ptr<TMemo> license;
  std::unique_ptr<TCheckBox> agree;
  std::unique_ptr<TLabel> destinationtitle, installpathlabel, clicknext2;
  std::unique_ptr<TEdit> installpath;
  std::unique_ptr<TButton> change;
  std::unique_ptr<TLabel> installingtitle, installinglabel;
  std::unique_ptr<TProgressBar> installprogress;
  std::unique_ptr<TLabel> finishtitle, finishlabel, clickfinish;
  std::unique_ptr<TCheckBox> launch, readme;
  std::unique_ptr<TLabel> uninstallfinishtitle, uninstallfinishlabel, clickfinish2;
  std::unique_ptr<TLabel> passwordtitle, passwordlabel, clicknext3;
  std::unique_ptr<TEdit> password;

  // Handlers.
  void FormCreate();
  void FormShow();
  void FormResize();
  void pagesChange();
  void NextClick();
  void BackClick();
  void agreeClick();
  void changeClick();
  void passwordChange();
  void cancelClick();
  void finishClick();
  void FormClose();
  void InstallCompleted();  // the completion handler

  // After the message loop: let a running engine stop between files before the process ends.
  void StopEngine();

  // IInstallHost
  const TInstallTrailer& Trailer() const override { return trailer; }
  IPackageReader& Package() override;
  void SetProgress(int position) override;
  void InstallFinished() override;

  int ExitCode() const { return exitCode_; }

 private:
  void CreateControls();
  void ShowPage(TTabSheet* page);
  void ShowFinishButtons();
  void EndProgram(int exitCode);
  void Message(const std::string& text);
  void StartInstallation(const std::string& dest);
  bool ProgramsClosed(const tinstallengine& engine);  // false: the user cancelled
  void ShowPasswordOrDestination();
  bool UninstallFiles();  // the uninstall flow behind Next; false when nothing was removed
  void SetBanner(TImage& image);

  TInstallController& controller_;
  std::string installedFolder_;  // the checked destination, once installation has started
  int exitCode_ = kExitOk;
  bool installDone_ = false;
  bool stopping_ = false;       // the form is going away: the engine's notice is no longer shown
  bool closedPrograms_ = false;  // programs closed for the run, restarted after it
};

// The one wizard form of the process; the engine reaches it only through IInstallHost.
extern Tmainform* mainform;

}  // namespace vantrel
