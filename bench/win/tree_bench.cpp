// The shell folder tree on a wide and deep folder: the whole-tree fill, SelectPath of a folder 30
// levels deep whose parent holds 5,000 sibling folders, and RefreshTree of the loaded tree after 10
// changes next to a plain enumeration of the same loaded folders.
// Usage: tree_bench [siblings, default 5000] [rounds, default 5]. Times are the best of the rounds.
#include <windows.h>
#include <ole2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/UPTShellControls.h"
#include "shell/UPTShellUtils.h"
#include "tests/support/winsupport.h"
#include "toolkit/application.h"
#include "toolkit/forms.h"

using namespace vantrel;
using vantrel_test::RemoveTree;
constexpr auto Now = &vantrel_test::SecondsNow;

namespace {

constexpr int kDepth = 30;

double Best(int rounds, const std::function<void()>& prepare, const std::function<void()>& run) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    prepare();
    const double t0 = Now();
    run();
    best = std::min(best, Now() - t0);
  }
  return best;
}

std::string Sibling(int i) {
  char name[32];
  snprintf(name, sizeof name, "s%05d", i);
  return name;
}

// Items of one folder through the shell, as the tree enumerates it.
int EnumerateFolder(IShellFolder* folder) {
  ComPtr<IEnumIDList> items;
  if (FAILED(folder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_INCLUDEHIDDEN, items.put())) || !items) return 0;
  int n = 0;
  for (;;) {
    PidlPtr item;
    ULONG fetched = 0;
    if (items->Next(1, item.put(), &fetched) != S_OK || fetched == 0) break;
    ++n;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int siblings = argc > 1 ? std::max(1, atoi(argv[1])) : 5000;
  const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
  OleInitialize(nullptr);
  Application.Initialize();

  char tempDir[MAX_PATH];
  GetTempPathA(MAX_PATH, tempDir);
  char longDir[MAX_PATH];
  if (GetLongPathNameA(tempDir, longDir, MAX_PATH)) strcpy(tempDir, longDir);
  const std::string root = std::string(tempDir) + "vantrel_tree_bench";
  RemoveTree(root);
  CreateDirectoryA(root.c_str(), nullptr);
  std::string parent = root;
  for (int i = 1; i < kDepth; ++i) {
    parent += "\\d" + std::to_string(i);  // short names keep the path below MAX_PATH
    CreateDirectoryA(parent.c_str(), nullptr);
  }
  for (int i = 0; i < siblings; ++i) CreateDirectoryA((parent + "\\" + Sibling(i)).c_str(), nullptr);
  const std::string target = parent + "\\" + Sibling(siblings / 2);
  std::printf("folder %d levels deep among %d siblings: %s\n", kDepth, siblings, target.c_str());

  TForm form("Bench", 300, 400, true);
  auto tree = std::make_unique<TPTShellTree>(&form, 0, 0, 300, 400);
  tree->SetOptions(555 & ~OptionBit(ptstoDynamicRefresh));  // the chooser's, without the watches
  tree->SetReadOnly(true);

  const double fill = Best(rounds, [] {}, [&] { tree->FillTree(); });
  std::printf("FillTree (desktop down):            %8.1f ms\n", fill * 1000);

  const double select = Best(
      rounds,
      [&] {
        tree->CurrentFolder().Clear();  // or the fill itself would select the target
        tree->FillTree();
      },
      [&] { tree->SelectPath(target); });
  std::printf("SelectPath (fresh tree):            %8.1f ms\n", select * 1000);
  if (tree->GetSelectedPath() != target) std::printf("  selection is wrong: %s\n", tree->GetSelectedPath().c_str());

  // The parent of the target stays loaded with all its siblings.
  tree->FillTree();
  tree->SelectPath(target);
  std::printf("loaded nodes: %d\n", tree->NodeCount());

  // The same loaded folders, enumerated plainly: every node whose children are loaded.
  std::vector<IShellFolder*> loaded;
  for (TTreeNode* n : tree->AllNodes())
    if (n->HasChildNodes()) loaded.push_back(TPTCustomShellTree::ShData(n)->GetFolder());
  int counted = 0;
  const double plain = Best(rounds, [&] { counted = 0; }, [&] {
    for (IShellFolder* f : loaded) counted += EnumerateFolder(f);
  });
  std::printf("plain EnumObjects of %zu loaded folders (%d items): %8.1f ms\n", loaded.size(), counted, plain * 1000);

  const double unchanged = Best(rounds, [] {}, [&] { tree->RefreshTree(); });
  std::printf("RefreshTree with nothing changed:   %8.1f ms\n", unchanged * 1000);

  int change = 0;
  const double refresh = Best(
      rounds,
      [&] {
        // 10 changes: five folders made, five removed, in the wide folder.
        for (int i = 0; i < 5; ++i) {
          CreateDirectoryA((parent + "\\new" + std::to_string(change) + "_" + std::to_string(i)).c_str(), nullptr);
          RemoveDirectoryA((parent + "\\" + Sibling(change * 5 + i)).c_str());
        }
        ++change;
      },
      [&] { tree->RefreshTree(); });
  std::printf("RefreshTree after 10 changes:       %8.1f ms (%d nodes)\n", refresh * 1000, tree->NodeCount());
  std::printf("ratio refresh / plain enumeration:  %8.2f\n", refresh / plain);

  tree.reset();
  RemoveTree(root);
  OleUninitialize();
  return 0;
}
