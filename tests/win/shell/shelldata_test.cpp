// Node data and folder locator: change callback, equality, the byte layout, and the node's lists.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <vector>

#include "shell/UPTShellControls.h"
#include "shell/UPTShellUtils.h"
#include "tests/win/shell/testenv.h"

using namespace vantrel;
using vantrel_test::AsPidl;
using vantrel_test::BytesOf;
using vantrel_test::Lower;
using vantrel_test::PidlOf;
using vantrel_test::TempFolder;

namespace {

// Splits the list into its items and copies the last one as a one-item relative list. The list
// must hold at least one item.
PidlPtr LastId(LPCITEMIDLIST pidl) {
  TPTIdListArray items(pidl);
  return CopyPidl(items.ItemAt(items.Count() - 1));
}

}  // namespace

// OnChange fires only when the held list really changes. Setting the same folder twice, or going
// from one unresolvable path to another, fires nothing.
TEST(ShellLocator, ChangeCallbackOnlyOnEffectiveChanges) {
  TempFolder temp("vantrel_locator_change");
  const std::string a = temp.Make("a"), b = temp.Make("b");
  TPTShellLocator loc;
  int changes = 0;
  loc.OnChange = [&] { ++changes; };
  const std::vector<BYTE> empty = {0, 0};
  // Two zero bytes are only the terminator, that is, an empty list. A new locator already holds
  // none, so no change is counted.
  loc.SetIdList(AsPidl(empty));
  EXPECT_EQ(loc.IdList(), nullptr) << "an empty list is held as none";
  EXPECT_EQ(changes, 0);
  loc.SetPath(a);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(ComparePidls(loc.IdList(), PidlOf(a).get()), 0);
  loc.SetPath(a);
  EXPECT_EQ(changes, 1) << "the same folder again";
  loc.SetPath(b);
  EXPECT_EQ(changes, 2);
  // A path that does not resolve leaves no list, and going from b to none counts as a change.
  loc.SetPath(temp.path() + "\\missing");
  EXPECT_EQ(loc.IdList(), nullptr);
  EXPECT_EQ(changes, 3);
  loc.SetPath(temp.path() + "\\missing too");
  EXPECT_EQ(changes, 3) << "none to none";
  loc.SetSpecialFolder(CSIDL_DRIVES);
  EXPECT_EQ(changes, 4);
  loc.SetIdList(nullptr);
  EXPECT_EQ(changes, 5) << "from a special folder to none is a change";
}

// The later IdList call returns the same pointer, so the list is resolved when the folder is set
// and kept, not built again on each call.
TEST(ShellLocator, SpecialFolderListIsResolvedOnceAndKept) {
  TPTShellLocator loc;
  loc.SetSpecialFolder(CSIDL_DRIVES);
  LPCITEMIDLIST first = loc.IdList();
  ASSERT_NE(first, nullptr);
  PidlPtr drives;
  ASSERT_HRESULT_SUCCEEDED(GetSpecialFolderPidl(nullptr, CSIDL_DRIVES, drives));
  EXPECT_EQ(ComparePidls(first, drives.get()), 0);
  EXPECT_EQ(loc.IdList(), first);
  EXPECT_EQ(loc.GetKind(), TPTShellLocator::bySpecialFolder);
}

// Equals compares the kind as well as the list, so a by-list copy of the Drives list is not equal
// to the special-folder locator.
TEST(ShellLocator, EqualityAndAssignment) {
  TempFolder temp("vantrel_locator_equal");
  const std::string a = temp.Make("a");
  TPTShellLocator x, y, z;
  EXPECT_TRUE(x.Equals(x));
  EXPECT_TRUE(x.Equals(y)) << "both none";
  x.SetSpecialFolder(CSIDL_DRIVES);
  y.SetSpecialFolder(CSIDL_DRIVES);
  z.SetSpecialFolder(CSIDL_PERSONAL);
  EXPECT_TRUE(x.Equals(y));
  EXPECT_FALSE(x.Equals(z));
  TPTShellLocator byList;
  byList.SetIdList(x.IdList());
  EXPECT_FALSE(byList.Equals(x)) << "a different kind";

  TPTShellLocator target;
  int changes = 0;
  target.OnChange = [&] { ++changes; };
  TPTShellLocator source;
  source.SetPath(a);
  // Assign copies the source's list into new memory and fires OnChange only if the result differs.
  // Assign(nullptr) resets to byIdList with no list.
  target.Assign(&source);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(target.Equals(source));
  EXPECT_NE(target.IdList(), source.IdList()) << "a copy, not the same list";
  target.Assign(&source);
  EXPECT_EQ(changes, 1) << "equal: nothing happens";
  target.Assign(&z);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(target.SpecialFolder(), CSIDL_PERSONAL);
  target.Assign(nullptr);
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(target.GetKind(), TPTShellLocator::byIdList);
  EXPECT_EQ(target.IdList(), nullptr);
  target.Assign(nullptr);
  EXPECT_EQ(changes, 3);
}

// A record is one kind byte. Kind 0 is followed by a 4-byte little-endian length and the list
// bytes, kind 1 by a single folder-number byte. A 30-byte list thus writes 35 bytes. WriteData
// appends, so the second record lands after the first.
TEST(ShellLocator, ByteLayoutRoundTrips) {
  TempFolder temp("vantrel_locator_stream");
  const std::string a = temp.Make("a");
  std::vector<std::uint8_t> out;

  TPTShellLocator none;
  none.WriteData(out);
  EXPECT_TRUE(out.empty()) << "nothing to store";

  TPTShellLocator byList;
  byList.SetPath(a);
  byList.WriteData(out);
  const std::vector<BYTE> listBytes = BytesOf(byList.IdList());
  ASSERT_EQ(out.size(), 5 + listBytes.size());
  EXPECT_EQ(out[0], 0);
  // The length is rebuilt from four little-endian bytes, lowest first.
  EXPECT_EQ(out[1] | out[2] << 8 | out[3] << 16 | out[4] << 24, static_cast<int>(listBytes.size()));
  EXPECT_TRUE(std::equal(listBytes.begin(), listBytes.end(), out.begin() + 5));

  TPTShellLocator special;
  special.SetSpecialFolder(CSIDL_DRIVES);
  special.WriteData(out);
  ASSERT_EQ(out.size(), 7 + listBytes.size());
  EXPECT_EQ(out[5 + listBytes.size()], 1);
  EXPECT_EQ(out[6 + listBytes.size()], CSIDL_DRIVES);

  // Both records read back, one after the other; reading runs no callback.
  TPTShellLocator r1, r2;
  int changes = 0;
  r1.OnChange = [&] { ++changes; };
  std::size_t used = 0;
  // used reports the bytes consumed, so the caller can step to the next record in the same buffer.
  ASSERT_TRUE(r1.ReadData(out.data(), out.size(), used));
  EXPECT_EQ(used, 5 + listBytes.size());
  EXPECT_TRUE(r1.Equals(byList));
  std::size_t used2 = 0;
  ASSERT_TRUE(r2.ReadData(out.data() + used, out.size() - used, used2));
  EXPECT_EQ(used2, 2u);
  EXPECT_TRUE(r2.Equals(special));
  EXPECT_EQ(changes, 0);

  // Kind 0 with length 0 is the desktop by number; any nonzero kind byte reads as 1.
  TPTShellLocator desk;
  const std::uint8_t zero[] = {0, 0, 0, 0, 0};
  ASSERT_TRUE(desk.ReadData(zero, sizeof zero, used));
  EXPECT_EQ(used, 5u);
  EXPECT_EQ(desk.GetKind(), TPTShellLocator::bySpecialFolder);
  EXPECT_EQ(desk.SpecialFolder(), 0);
  // Unlike SetIdList with an empty list, this read leaves a non-null empty list.
  ASSERT_NE(desk.IdList(), nullptr);
  EXPECT_TRUE(PidlIsEmpty(desk.IdList()));
  // Kind byte 7 is read as kind 1, and the number byte 5 equals CSIDL_PERSONAL.
  const std::uint8_t odd[] = {7, 5};
  ASSERT_TRUE(desk.ReadData(odd, sizeof odd, used));
  EXPECT_EQ(desk.GetKind(), TPTShellLocator::bySpecialFolder);
  EXPECT_EQ(desk.SpecialFolder(), CSIDL_PERSONAL);
}

TEST(ShellLocator, DamagedRecordsAreRefused) {
  TempFolder temp("vantrel_locator_damage");
  TPTShellLocator good;
  good.SetPath(temp.Make("kept"));
  std::vector<std::uint8_t> record;
  good.WriteData(record);
  const std::vector<std::vector<std::uint8_t>> bad = {
      {},
      {1},                                  // kind 1 without its number
      {0, 4, 0},                            // length cut short
      {0, 200, 0, 0, 0, 4, 0, 1, 2},        // length beyond the data
      {0, 6, 0, 0, 0, 9, 0, 1, 2, 0, 0},    // an item running past the list
      {0, 4, 0, 0, 0, 4, 0, 1, 2},          // no terminator within the length
      {0, 6, 0, 0, 0, 1, 0, 1, 2, 0, 0},    // an item shorter than its own size field
  };
  // Each damaged record fails, and used drops to 0 from its 99. The locator keeps the folder it
  // held before the read.
  for (const auto& b : bad) {
    TPTShellLocator loc;
    loc.SetPath(temp.path() + "\\kept");
    std::size_t used = 99;
    EXPECT_FALSE(loc.ReadData(b.data(), b.size(), used)) << b.size();
    EXPECT_EQ(used, 0u);
    EXPECT_TRUE(loc.Equals(good)) << "left as it was";
  }
}

TEST(ShellTreeData, ListsFoldersAndPaths) {
  TempFolder temp("vantrel_treedata");
  const std::string a = temp.Make("a"), ab = temp.Make("a\\b"), c = temp.Make("c");
  temp.Make("c\\b");
  PidlPtr rootList = PidlOf(temp.path());
  // A node without a parent takes the given list as its absolute list. Its relative list is the
  // last item of that list.
  TPTShTreeData root(nullptr, nullptr, rootList.get());
  EXPECT_EQ(ComparePidls(root.GetAbsIdList(), rootList.get()), 0);
  EXPECT_NE(root.GetAbsIdList(), rootList.get()) << "an owned copy";
  EXPECT_EQ(BytesOf(root.RelIdList()), BytesOf(LastId(rootList.get()).get()));
  ASSERT_NE(root.GetFolder(), nullptr);
  ASSERT_NE(root.GetParentFolder(), nullptr);
  EXPECT_EQ(Lower(root.GetPath()), Lower(temp.path()));
  EXPECT_FALSE(root.CanRename()) << "never the root";

  PidlPtr aList = PidlOf(a), abList = PidlOf(ab), cList = PidlOf(c);
  // A child gets a one-item relative list and builds its absolute list by appending it to its
  // parent's. Its parent folder is the parent's own folder.
  TPTShTreeData child(nullptr, &root, LastId(aList.get()).get());
  TPTShTreeData grandchild(nullptr, &child, LastId(abList.get()).get());
  EXPECT_EQ(ComparePidls(child.GetAbsIdList(), aList.get()), 0);
  EXPECT_EQ(Lower(grandchild.GetPath()), Lower(ab));
  EXPECT_EQ(child.GetParentFolder(), root.GetFolder());
  ASSERT_NE(grandchild.GetParentFolder(), nullptr);
  EXPECT_EQ(grandchild.GetParentFolder(), child.GetFolder());
  EXPECT_TRUE(child.CanRename());

  // A new name for the child: its own lists follow at once, its children's after their caches go.
  child.SetRelIdList(LastId(cList.get()).get());
  EXPECT_EQ(Lower(child.GetPath()), Lower(c));
  EXPECT_EQ(Lower(grandchild.GetPath()), Lower(ab)) << "still the cached list";
  // This drops the cached absolute list, so the next GetPath rebuilds it from the parent's current
  // list.
  grandchild.InvalidateCache();
  EXPECT_EQ(Lower(grandchild.GetPath()), Lower(c + "\\b"));
  ComPtr<IDropTarget> target;
  EXPECT_HRESULT_SUCCEEDED(child.GetDropTarget(nullptr, target));
  EXPECT_TRUE(target);
}

TEST(ShellTreeData, DesktopRoot) {
  // The desktop root is a node with no parent and no list. Its absolute list stays null even after
  // InvalidateCache, yet it still binds a folder.
  TPTShTreeData desktop(nullptr, nullptr, nullptr);
  EXPECT_EQ(desktop.GetAbsIdList(), nullptr);
  ASSERT_NE(desktop.GetFolder(), nullptr);
  EXPECT_EQ(Lower(desktop.GetPath()), Lower(PidlToPath(nullptr)));
  EXPECT_FALSE(desktop.CanRename());
  desktop.InvalidateCache();
  EXPECT_EQ(desktop.GetAbsIdList(), nullptr);
  EXPECT_NE(desktop.GetFolder(), nullptr);
}
