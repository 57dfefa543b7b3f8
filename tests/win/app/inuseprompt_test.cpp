// The wizard's question about programs that hold the installation's files: the text with their
// names, and each of its three answers.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "app/inuseprompt.h"
#include "procdriver.h"
#include "toolkit/application.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// EnumWindows callback: it skips windows of other processes, hidden ones and any whose title is
// not "Vantrel", the title the test gives the application; returning FALSE on the first match
// stops the enumeration with the handle stored through found.
BOOL CALLBACK FindPrompt(HWND h, LPARAM found) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid != GetCurrentProcessId() || !IsWindowVisible(h) || WindowText(h) != "Vantrel") return TRUE;
  *reinterpret_cast<HWND*>(found) = h;
  return FALSE;
}

HWND PromptWindow() {
  HWND found = nullptr;
  EnumWindows(FindPrompt, reinterpret_cast<LPARAM>(&found));
  return found;
}

std::string AllTexts(HWND h) {
  std::string all;
  // Each control's text goes on its own line, so one substring search covers the whole prompt.
  for (HWND c : Descendants(h)) all += WindowText(c) + "\n";
  return all;
}

}  // namespace

TEST(FilesInUsePrompt, NamesTheProgramsAndReturnsEachAnswer) {
  Application.SetTitle("Vantrel");
  const struct {
    const char* button;
    TInUseChoice choice;
  } cases[] = {{"&Retry", TInUseChoice::Retry}, {kCloseThem, TInUseChoice::CloseThem}, {"Cancel", TInUseChoice::Cancel}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    std::atomic<bool> pressed{false};
    std::string texts;
    // AskFilesInUse blocks this thread until the prompt is answered, so the button is found and
    // clicked from a second thread; texts is read only after join.
    std::thread answer([&] {
      HWND prompt = nullptr;
      WaitUntil([&] { return (prompt = PromptWindow()) != nullptr; });
      if (!prompt) return;
      texts = AllTexts(prompt);
      HWND button = FindChild(prompt, "Button", c.button);
      if (!button) return;
      // The click is posted rather than sent, so the answering thread does not wait on the
      // dialog's message loop.
      PostMessageA(button, BM_CLICK, 0, 0);
      pressed = true;
    });
    const TInUseChoice got = AskFilesInUse(nullptr, {"Ravelin Viewer", "Notes"});
    answer.join();
    ASSERT_TRUE(pressed) << texts;
    EXPECT_EQ(got, c.choice);
    EXPECT_NE(texts.find(kInUseQuestion), std::string::npos) << texts;
    EXPECT_NE(texts.find("Ravelin Viewer"), std::string::npos) << texts;
    EXPECT_NE(texts.find("Notes"), std::string::npos) << texts;
  }
}
