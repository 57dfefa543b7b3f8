/*
 * The install and uninstall wizard window. It builds its pages, asks the controller to load the
 * run's data, then moves through welcome, license, password, destination, installing and finish
 * pages on Next and Back. Whether the license and password pages appear depends on
 * trailer.haslicense and controller_.Enciphered(). The form is also the engine's host: the engine
 * made in StartInstallation reports progress and completion back through SetProgress and
 * InstallFinished. The form ends the program with the exit code the run produced, kept both in
 * exitCode_ and Application.ExitCode.
 */
#include "app/mainunit.h"

#include <windows.h>

#include "app/banner.h"
#include "app/choosedir.h"
#include "app/inuseprompt.h"
#include "engine/installengine.h"
#include "support/cmfunit.h"
#include "support/userlaunch.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"

namespace vantrel {

// Points at the live wizard; the constructor sets it, and the destructor clears it only while it
// still points at that form.
Tmainform* mainform = nullptr;

Tmainform::Tmainform(TInstallController& controller)
    : TForm("", 506, 357, false),
      trailer(controller.trailer),
      licensetext(controller.licensetext),
      basefolder(controller.basefolder),
      controller_(controller) {
  mainform = this;
  Application.SetMainForm(this);
  CreateControls();
  OnShow = [this] { FormShow(); };
  OnResize = [this] { FormResize(); };
  OnClose = [this] { FormClose(); };
  // Closing the window any other way is the Cancel button, question included; on a finish page,
  // where Cancel is disabled, it is Finish without starting anything.
  OnCloseQuery = [this] {
    // Closing is allowed only when Cancel is disabled and Finish is showing, which
    // ShowFinishButtons alone arranges. While Cancel is enabled the question runs instead and the
    // close itself is refused, because cancelClick calls Close itself on Yes. During a cancelled
    // installation Cancel is disabled but Finish is hidden, so the window stays until the engine's
    // completion ends the program.
    if (cancel->Enabled()) cancelClick();
    return !cancel->Enabled() && finish->Visible();
  };
  FormCreate();
}

// The engine is stopped and waited for before the controls go, since it was made with this form as
// its host and reports back into it.
Tmainform::~Tmainform() {
  StopEngine();
  if (mainform == this) mainform = nullptr;
}

void Tmainform::SetBanner(TImage& image) {
  image.SetPicture(kBannerWidth, kBannerHeight, MakeBannerPixels());
}

// Positions given here are only a start; FormResize recomputes every one from the client size.
void Tmainform::CreateControls() {
  mainback = std::make_unique<TPanel>(this, 0, 0, ClientWidth(), ClientHeight());
  pages = std::make_unique<TPageControl>(mainback.get(), 6, 5, 494, 314);
  // Finish takes Next's place and starts hidden; ShowFinishButtons swaps the two.
  finish = std::make_unique<TButton>(mainback.get(), "&Finish", 332, 325, 81, 26);
  back = std::make_unique<TButton>(mainback.get(), "<  &Back", 251, 325, 81, 26);
  next = std::make_unique<TButton>(mainback.get(), "&Next  >", 332, 325, 81, 26);
  cancel = std::make_unique<TButton>(mainback.get(), "&Cancel", 419, 325, 81, 26);
  finish->SetVisible(false);
  back->SetEnabled(false);
  finish->OnClick = [this] { finishClick(); };
  back->OnClick = [this] { BackClick(); };
  next->OnClick = [this] { NextClick(); };
  cancel->OnClick = [this] { cancelClick(); };
  DefaultButton = next.get();
  CancelButton = cancel.get();  // Escape asks the same question as the button
  pages->OnChange = [this] { pagesChange(); };

  // Helpers for what every content page shares: the banner on the left, a bold title at top 16 and
  // body text at top 64, both starting at left 166.
  auto banner = [this](TTabSheet* page) {
    auto image = std::make_unique<TImage>(page, 0, 0, kBannerWidth, page->Height());
    SetBanner(*image);
    return image;
  };
  auto title = [](TTabSheet* page, const std::string& text, bool wrap) {
    auto label = std::make_unique<TLabel>(page, text, 166, 16, 312, wrap);
    label->SetBold(true);
    return label;
  };
  auto text = [](TTabSheet* page, const std::string& s, bool wrap) {
    return std::make_unique<TLabel>(page, s, 166, 64, 312, wrap);
  };

  // Pages are reached only through ShowPage, so their creation order, with the password page last,
  // does not set the wizard's sequence.
  welcomepage = std::make_unique<TTabSheet>(pages.get());
  Image3 = banner(welcomepage.get());
  welcometitle = title(welcomepage.get(), "", true);
  welcomelabel = text(welcomepage.get(), "", true);
  closeall = text(welcomepage.get(), "It is recommended that you close all other applications before continuing.",
                  true);
  clicknext1 = text(welcomepage.get(), "Click 'Next' to continue.", false);

  licensepage = std::make_unique<TTabSheet>(pages.get());
  licensetitle = title(licensepage.get(), "License Agreement", false);
  licenselabel = text(licensepage.get(), "Please read the following license agreement carefully.", false);
  license = std::make_unique<TMemo>(licensepage.get(), 16, 56, 462, 200);
  agree = std::make_unique<TCheckBox>(licensepage.get(),
                                      "I have read and agree to the terms of the license agreement.", 16, 272, 420, 17);
  agree->OnClick = [this] { agreeClick(); };

  destinationpage = std::make_unique<TTabSheet>(pages.get());
  Image4 = banner(destinationpage.get());
  destinationtitle = title(destinationpage.get(), "Destination", false);
  installpathlabel = text(destinationpage.get(), "", true);
  installpath = std::make_unique<TEdit>(destinationpage.get(), 166, 88, 239, 21);
  change = std::make_unique<TButton>(destinationpage.get(), "Change...", 413, 88, 65, 22);
  change->OnClick = [this] { changeClick(); };
  clicknext2 = text(destinationpage.get(), "", true);

  installingpage = std::make_unique<TTabSheet>(pages.get());
  Image1 = banner(installingpage.get());
  installingtitle = title(installingpage.get(), "Installation in Progress", false);
  installinglabel = text(installingpage.get(), "", true);
  installprogress = std::make_unique<TProgressBar>(installingpage.get(), 166, 88, 312, 25);

  finishpage = std::make_unique<TTabSheet>(pages.get());
  Image2 = banner(finishpage.get());
  finishtitle = title(finishpage.get(), "Installation Completed!", false);
  finishlabel = text(finishpage.get(), "", true);
  // Running the program is offered ticked; the readme is left unticked.
  launch = std::make_unique<TCheckBox>(finishpage.get(), "", 190, 120, 312, 17);
  launch->SetChecked(true);
  readme = std::make_unique<TCheckBox>(finishpage.get(), "View the readme file.", 190, 152, 312, 17);
  clickfinish = text(finishpage.get(), "Click 'Finish' to exit Vantrel.", false);

  uninstallfinishpage = std::make_unique<TTabSheet>(pages.get());
  Image5 = banner(uninstallfinishpage.get());
  uninstallfinishtitle = title(uninstallfinishpage.get(), "Uninstall Complete!", false);
  uninstallfinishlabel = text(uninstallfinishpage.get(), "", true);
  clickfinish2 = text(uninstallfinishpage.get(), "Click 'Finish' to exit Vantrel.", false);

  // Shown between the license and the destination when the archive is enciphered.
  passwordpage = std::make_unique<TTabSheet>(pages.get());
  Image6 = banner(passwordpage.get());
  passwordtitle = title(passwordpage.get(), "Password", false);
  passwordlabel = text(passwordpage.get(), "This installation is protected by a password.", true);
  password = std::make_unique<TEdit>(passwordpage.get(), 166, 88, 239, 21, true);
  password->OnChange = [this] { passwordChange(); };
  clicknext3 = text(passwordpage.get(), "Enter the password, then click 'Next' to continue.", true);

  pages->SetActivePage(welcomepage.get());
}

// ---- start

void Tmainform::FormCreate() {
  uninstallmode = controller_.Uninstalling();
  FormResize();
  // A failed Load shows its message only when it has one, then ends with its exit code. The
  // recovery notice is shown only after a successful load.
  const TStartResult start = controller_.Load();
  if (!start.ok()) {
    if (!start.message.empty()) Message(start.message);
    EndProgram(start.exitCode);
    return;
  }
  if (!controller_.RecoveryNotice().empty())
    MessageDlg(controller_.RecoveryNotice(), TMsgIcon::Information, TMsgButtons::Ok);
}

void Tmainform::Message(const std::string& text) { MessageDlg(text, TMsgIcon::Error, TMsgButtons::Ok); }

// The code is kept on the form and on the application before Terminate, so either holds the run's
// result.
void Tmainform::EndProgram(int exitCode) {
  exitCode_ = exitCode;
  Application.ExitCode = exitCode;
  Application.Terminate();
}

IPackageReader& Tmainform::Package() { return controller_.Package(); }

// ---- texts and layout

void Tmainform::FormShow() {
  // Texts are filled here from the loaded trailer, by mode. With appname "Foo" and version "1.2",
  // the welcome reads "Vantrel will install Foo 1.2 on your computer."
  const std::string a = trailer.appname.get();
  if (uninstallmode) {
    SetText(a + " Uninstaller - Vantrel");
    welcometitle->SetText("Welcome to the " + a + " Uninstaller!");
    welcomelabel->SetText("Vantrel will uninstall " + a + " from your computer.");
    clicknext1->SetText("Click 'Next' to begin uninstalling " + a + ".");
    uninstallfinishlabel->SetText(a + " was successfully removed from your computer.");
  } else {
    const std::string v = trailer.version.get();
    SetText(a + " Installer - Vantrel");
    welcometitle->SetText("Welcome to the " + a + " installer!");
    welcomelabel->SetText("Vantrel will install " + a + " " + v + " on your computer.");
    license->SetText(licensetext);
    installpathlabel->SetText("Install " + a + " to:");
    installpath->SetText(controller_.DefaultDestination());
    clicknext2->SetText("Click 'Next' to begin installing " + a + ".");
    installinglabel->SetText("Installing " + a + "...");
    finishlabel->SetText(a + " was successfully installed on your computer.");
    launch->SetText("Run " + a + ".");
  }
  FormResize();
}

// Returns early until CreateControls has made the pages, since resizing can happen before that.
// The buttons line up from the right edge. With a client width of 506 and 81-pixel buttons,
// Cancel's left is 506−81−6=419, Next's is 419−81−6=332, Back touches Next at 251, and Finish
// covers Next. These match the starting coordinates.
void Tmainform::FormResize() {
  if (!pages) return;
  const int pw = mainback->ClientWidth(), ph = mainback->ClientHeight();
  // The page control leaves the button height plus 17 pixels at the bottom: 6 above the buttons
  // and the rest below them.
  pages->SetBounds(6, 5, pw - 12, ph - cancel->Height() - 17);
  cancel->SetBounds(pw - cancel->Width() - 6, pages->Bottom() + 6, cancel->Width(), cancel->Height());
  next->SetBounds(cancel->Left() - next->Width() - 6, cancel->Top(), next->Width(), next->Height());
  back->SetBounds(next->Left() - back->Width(), next->Top(), back->Width(), back->Height());
  finish->SetBounds(next->Left(), next->Top(), finish->Width(), finish->Height());

  // Every page has the page control's client size, so welcomepage's size serves for all of them;
  // text starts 16 pixels right of the banner.
  const int W = welcomepage->Width(), H = welcomepage->Height();
  for (TImage* image : {Image1.get(), Image2.get(), Image3.get(), Image4.get(), Image5.get(), Image6.get()})
    image->SetBounds(0, 0, kBannerWidth, H);
  auto place = [](TControl& c, int left, int top) { c.SetBounds(left, top, c.Width(), c.Height()); };
  auto placeW = [](TControl& c, int left, int top, int width) { c.SetBounds(left, top, width, c.Height()); };

  const int L = Image3->Right() + 16;
  placeW(*welcometitle, L, 16, W - L - 16);
  placeW(*welcomelabel, welcometitle->Left(), 64, W - welcometitle->Left() - 16);
  placeW(*closeall, welcometitle->Left(), welcomelabel->Bottom() + 32, welcometitle->Width());
  place(*clicknext1, welcometitle->Left(), H - clicknext1->Height() - 16);

  place(*licensetitle, 16, 16);
  place(*licenselabel, licensetitle->Left(), licensetitle->Bottom() + 16);
  {
    const int top = licenselabel->Bottom() + 8;
    // The memo takes the height that is left after the checkbox and 32 pixels, 16 above it and 16
    // below it.
    license->SetBounds(licensetitle->Left(), top, W - licensetitle->Left() - 16, H - top - agree->Height() - 32);
  }
  place(*agree, license->Left(), license->Bottom() + 16);

  place(*destinationtitle, welcometitle->Left(), 16);
  // The label is aligned with welcomelabel's top, so the body text starts at the same height on
  // each page.
  placeW(*installpathlabel, destinationtitle->Left(), welcomelabel->Top(), W - destinationtitle->Left() - 16);
  // When there is no Change button, the edit still leaves the 65 pixels the button is created
  // with.
  const int changeWidth = change ? change->Width() : 65;
  placeW(*installpath, installpathlabel->Left(), installpathlabel->Bottom() + 8,
         W - installpathlabel->Left() - changeWidth - 24);
  if (change) place(*change, installpath->Right() + 8, installpath->Top());
  // This takes clicknext1's place, so clicknext1 must already be placed above; the bottom lines of
  // all pages then match.
  placeW(*clicknext2, clicknext1->Left(), clicknext1->Top(), installpathlabel->Width());

  place(*passwordtitle, welcometitle->Left(), 16);
  placeW(*passwordlabel, passwordtitle->Left(), welcomelabel->Top(), W - passwordtitle->Left() - 16);
  // It reuses installpath's width, so installpath must be laid out before this line.
  placeW(*password, passwordlabel->Left(), passwordlabel->Bottom() + 8, installpath->Width());
  placeW(*clicknext3, clicknext1->Left(), clicknext1->Top(), passwordlabel->Width());

  place(*installingtitle, welcometitle->Left(), 16);
  placeW(*installinglabel, installingtitle->Left(), installpathlabel->Top(), W - installingtitle->Left() - 16);
  placeW(*installprogress, installingtitle->Left(), installinglabel->Bottom() + 8, W - installingtitle->Left() - 16);

  place(*finishtitle, welcometitle->Left(), 16);
  placeW(*finishlabel, finishtitle->Left(), 64, W - finishtitle->Left() - 16);
  placeW(*launch, finishlabel->Left() + 24, finishlabel->Bottom() + 32, finishlabel->Width());
  placeW(*readme, launch->Left(), launch->Top() + 32, launch->Width());
  place(*clickfinish, clicknext2->Left(), clicknext2->Top());

  place(*uninstallfinishtitle, welcometitle->Left(), 16);
  placeW(*uninstallfinishlabel, uninstallfinishtitle->Left(), 64, W - uninstallfinishtitle->Left() - 16);
  place(*clickfinish2, clicknext1->Left(), clicknext1->Top());
}

void Tmainform::pagesChange() { FormResize(); }

void Tmainform::ShowPage(TTabSheet* page) { pages->SetActivePage(page); }

// ---- navigation

void Tmainform::NextClick() {
  // In uninstall mode only the welcome page reacts. The finish page follows only when
  // UninstallFiles removed something; otherwise its message was shown and the welcome page stays.
  TTabSheet* page = pages->ActivePage();
  if (uninstallmode) {
    if (page == welcomepage.get() && UninstallFiles()) {
      ShowPage(uninstallfinishpage.get());
      FormResize();
      ShowFinishButtons();
    }
    return;
  }
  if (page == welcomepage.get()) {
    back->SetEnabled(true);
    if (trailer.haslicense != 0) {
      ShowPage(licensepage.get());
      // Arriving at the license, Next stays enabled only if the box was ticked on an earlier
      // visit.
      if (!agree->Checked()) next->SetEnabled(false);
    } else {
      ShowPasswordOrDestination();
    }
    FormResize();
  } else if (page == licensepage.get()) {
    ShowPasswordOrDestination();
    FormResize();
  } else if (page == passwordpage.get()) {
    // Checked here, before anything is written; a wrong one keeps the page.
    if (!controller_.AcceptPassword(password->Text())) {
      Message("The password is not correct.");
      password->SetFocus();
      return;
    }
    ShowPage(destinationpage.get());
    FormResize();
  } else if (page == destinationpage.get()) {
    // CheckDestination may rewrite dest to its long canonical form. That form, not the typed text,
    // goes to the engine and to installedFolder_.
    std::string dest = installpath->Text();
    const std::string refusal = controller_.CheckDestination(dest);
    if (!refusal.empty()) {
      Message(refusal);
      return;
    }
    StartInstallation(dest);
  }
}

// This mirrors NextClick. The destination page goes back to the password page only for an
// enciphered archive, otherwise to the license or the welcome page. Back is disabled only on the
// welcome page.
void Tmainform::BackClick() {
  TTabSheet* page = pages->ActivePage();
  if (page == licensepage.get()) {
    next->SetEnabled(true);
    back->SetEnabled(false);
    ShowPage(welcomepage.get());
  } else if (page == passwordpage.get() || (page == destinationpage.get() && !controller_.Enciphered())) {
    if (trailer.haslicense != 0) {
      ShowPage(licensepage.get());
      next->SetEnabled(agree->Checked());
    } else {
      ShowPage(welcomepage.get());
      next->SetEnabled(true);
      back->SetEnabled(false);
    }
  } else if (page == destinationpage.get()) {
    ShowPage(passwordpage.get());
    // The typed password is kept, so Next follows the same rule as passwordChange: enabled only
    // when the field is not empty.
    next->SetEnabled(!password->Text().empty());
  }
}

// This acts only while the password page shows, so Next keeps its own state on the other pages.
void Tmainform::passwordChange() {
  if (pages->ActivePage() == passwordpage.get()) next->SetEnabled(!password->Text().empty());
}

void Tmainform::ShowPasswordOrDestination() {
  if (!controller_.Enciphered()) {
    ShowPage(destinationpage.get());
    return;
  }
  ShowPage(passwordpage.get());
  next->SetEnabled(!password->Text().empty());
  password->SetFocus();
}

void Tmainform::agreeClick() { next->SetEnabled(agree->Checked()); }

void Tmainform::changeClick() {
  if (!dir) return;
  // basefolder holds the last folder chosen, so the dialog reopens there. The path built below
  // replaces any typed text.
  dir->directory->SelectPath(basefolder);
  if (dir->ShowModal() != TModalResult::Ok) return;
  // The destination is checked like a typed one when Next is pressed.
  basefolder = dir->directory->GetSelectedPath();
  installpath->SetText(RemoveTrailingBackslash(basefolder) + trailer.installsubfolder.get());
}

// The page and buttons change before the engine exists, so nothing can be pressed twice. If the
// user cancels the question about programs in use, the engine, never started, is dropped and the
// destination page returns. installedFolder_ keeps dest for finishClick.
void Tmainform::StartInstallation(const std::string& dest) {
  ShowPage(installingpage.get());
  next->SetEnabled(false);
  back->SetEnabled(false);
  FormResize();
  installedFolder_ = dest;
  engine = controller_.MakeEngine(*this, dest);
  if (!ProgramsClosed(*engine)) {
    engine.reset();
    ShowPage(destinationpage.get());
    next->SetEnabled(true);
    back->SetEnabled(true);
    FormResize();
    return;
  }
  // A file still held after that is replaced at the next restart.
  engine->SetStageLockedFiles(true);
  // The engine comes from MakeEngine not running; only this call starts it.
  engine->Resume();
}

// Asks again until no program holds a file or the user cancels. Retry simply asks once more. Close
// them asks the file holders to close, then asks once more.
bool Tmainform::ProgramsClosed(const tinstallengine& engine) {
  for (;;) {
    const std::vector<TFileHolder> holders = controller_.HoldersOf(engine);
    if (holders.empty()) return true;
    std::vector<std::string> names;
    for (const TFileHolder& h : holders) names.push_back(h.name);
    switch (AskFilesInUse(Handle(), names)) {
      case TInUseChoice::Retry:
        break;
      case TInUseChoice::CloseThem:
        // The call comes first in the expression, so it runs every round. The OR keeps one success
        // remembered across rounds, so InstallCompleted later restarts what was closed.
        closedPrograms_ = controller_.FileHolders().CloseHolders() || closedPrograms_;
        break;
      case TInUseChoice::Cancel:
        return false;
    }
  }
}

// ---- completion and cancellation

void Tmainform::SetProgress(int position) { installprogress->SetPosition(position); }

void Tmainform::InstallFinished() { InstallCompleted(); }

// installDone_ is set first, so StopEngine then only waits and does not terminate a finished
// engine. When the form is already stopping, nobody is told. Programs that were closed are
// restarted whatever the outcome. A failed or cancelled run shows the engine's failure text and
// ends the program. A successful one keeps its exit code and shows the finish page, with other
// wording when a restart is required.
void Tmainform::InstallCompleted() {
  installDone_ = true;
  if (stopping_) return;
  if (closedPrograms_) controller_.FileHolders().RestartClosed();
  const int code = TInstallController::InstallExitCode(*engine);
  if (engine->Failed() || engine->Cancelled()) {
    // Rolled back by now: the message says whether everything is as it was.
    MessageDlg(TInstallController::FailureText(*engine), engine->Cancelled() ? TMsgIcon::Information : TMsgIcon::Error,
               TMsgButtons::Ok);
    EndProgram(code);
    return;
  }
  exitCode_ = code;
  Application.ExitCode = code;
  if (code == kExitRestartRequired)
    finishlabel->SetText(trailer.appname.get() +
                         " was installed on your computer. Some of its files are in use and are replaced when the "
                         "computer restarts.");
  ShowPage(finishpage.get());
  FormResize();
  ShowFinishButtons();
}

// Cancel disabled together with Finish visible is what OnCloseQuery reads as the finish page.
void Tmainform::ShowFinishButtons() {
  back->SetEnabled(false);
  next->SetVisible(false);
  finish->SetVisible(true);
  cancel->SetEnabled(false);
  DefaultButton = finish.get();
  finish->SetFocus();
}

// Launching happens only after an install. With installedFolder_ "C:\Apps\Foo" and mainexe
// "foo.exe", the program started is "C:\Apps\Foo\foo.exe".
void Tmainform::finishClick() {
  if (!uninstallmode) {
    const std::string folder = AddTrailingBackslash(installedFolder_);
    std::string notStarted;
    // With the desktop user's rights, never with the administrator's this program may have.
    auto start = [&](const std::string& path) {
      const TLaunch result = RunProgramAsUser(path);
      controller_.Log().Line("Start " + path + (result == TLaunch::Started ? ": started" : ": not started"));
      // Only a refusal to run as the desktop user is reported to the user; every result is written
      // to the log.
      if (result == TLaunch::NotAsDesktopUser) notStarted += "\n" + path;
    };
    if (launch->Checked()) start(folder + trailer.mainexe.get());
    if (readme->Checked()) start(folder + "readme.txt");
    if (!notStarted.empty())
      MessageDlg("Not started, as the desktop user's shell could not start them:" + notStarted,
                 TMsgIcon::Information, TMsgButtons::Ok);
  }
  Close();
}

// During the installation the engine is paused while the question is open and resumes on No.
// Elsewhere, Yes ends the run with kExitCancelled.
void Tmainform::cancelClick() {
  if (pages->ActivePage() == installingpage.get() && engine) {
    engine->Pause();
    const TModalResult answer =
        MessageDlg("Are you sure you want to cancel this installation?", TMsgIcon::Warning, TMsgButtons::YesNo);
    if (answer != TModalResult::Yes) {
      engine->Unpause();
      return;
    }
    // The engine stops after the file in progress and undoes what the run did; its completion
    // notice then tells the user and ends the program.
    installinglabel->SetText("Cancelling installation...");
    installprogress->SetPosition(0);
    cancel->SetEnabled(false);
    engine->Terminate();
    // The stop request is placed before the paused engine is let go, so it is already there when
    // the engine resumes.
    engine->Unpause();
    controller_.Log().Line("Cancelled by the user during the installation");
    return;
  }
  const char* question = uninstallmode ? "Are you sure you want to cancel this uninstall?"
                                       : "Are you sure you want to cancel this installation?";
  if (MessageDlg(question, TMsgIcon::Warning, TMsgButtons::YesNo) == TModalResult::Yes) {
    controller_.Log().Line("Cancelled by the user");
    exitCode_ = kExitCancelled;
    Application.ExitCode = kExitCancelled;
    Close();
  }
}

void Tmainform::FormClose() {}

// stopping_ makes InstallCompleted skip its dialogs. WaitFor runs in every case, so the engine has
// ended before the form it reports to is destroyed.
void Tmainform::StopEngine() {
  if (!engine) return;
  // The program is ending: the engine stops after the file in progress and rolls back, with no
  // one left to tell.
  stopping_ = true;
  if (!installDone_) engine->Terminate();
  engine->WaitFor();
}

// ---- uninstall

bool Tmainform::UninstallFiles() {
  // Returns false, keeping the welcome page, only when nothing at all was removed. Otherwise the
  // exit code comes from the result. For example, with one file pending and none left, the text
  // says removal was incomplete and lists that file under the restart note.
  const TUninstallResult result = controller_.Uninstall(Handle());
  if (!result.removed) {
    Message(result.message);
    return false;
  }
  exitCode_ = result.exitCode;
  Application.ExitCode = result.exitCode;
  const std::string name = trailer.appname.get();
  std::string text;
  if (result.pending.empty() && result.left.empty()) {
    text = name + " was successfully removed from your computer.";
  } else {
    // Truthfully: what is still there, and whether a restart takes care of it.
    text = name + " was not removed completely.";
    if (!result.pending.empty()) {
      text += "\n\nThese files are in use and will be removed when the computer restarts:";
      for (const std::string& f : result.pending) text += "\n" + f;
    }
    if (!result.left.empty()) {
      text += "\n\nThese files could not be removed; close the programs using them and uninstall again:";
      for (const std::string& f : result.left) text += "\n" + f;
    }
  }
  // Kept folders are listed even after a complete removal, since they held files the installation
  // did not put there.
  for (const std::string& folder : result.keptFolders)
    text += "\n\nThe folder \"" + folder + "\" holds other files and was not removed.";
  uninstallfinishlabel->SetText(text);
  return true;
}

}  // namespace vantrel
