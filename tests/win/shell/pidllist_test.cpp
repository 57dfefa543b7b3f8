// The item ID list container: sorted and unsorted adding, the duplicate modes, searching, the byte
// order and ownership of the stored lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/UPTShellUtils.h"
#include "tests/win/shell/testenv.h"

using namespace vantrel;
using vantrel_test::AsPidl;
using vantrel_test::BytesOf;
using vantrel_test::ListBytes;

namespace {

// The shell allocator, counting what is freed through it.
class CountingMalloc : public IMalloc {
 public:
  int frees = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IMalloc) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  void* STDMETHODCALLTYPE Alloc(SIZE_T n) override { return GetShellMalloc()->Alloc(n); }
  void* STDMETHODCALLTYPE Realloc(void* p, SIZE_T n) override { return GetShellMalloc()->Realloc(p, n); }
  void STDMETHODCALLTYPE Free(void* p) override {
    ++frees;
    GetShellMalloc()->Free(p);
  }
  SIZE_T STDMETHODCALLTYPE GetSize(void* p) override { return GetShellMalloc()->GetSize(p); }
  int STDMETHODCALLTYPE DidAlloc(void* p) override { return GetShellMalloc()->DidAlloc(p); }
  void STDMETHODCALLTYPE HeapMinimize() override {}
  ULONG refs = 1;
};

// A one-item list with the payload, from the shell allocator.
LPITEMIDLIST Item(const std::string& payload) {
  const auto bytes = ListBytes({payload});
  return CopyPidl(nullptr, AsPidl(bytes));
}

std::string PayloadOf(LPCITEMIDLIST pidl) {
  const auto bytes = BytesOf(pidl);
  return std::string(bytes.begin() + 2, bytes.end() - 2);
}

std::vector<std::string> Order(const TPTPidlList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(PayloadOf(list.Pidls(i)));
  return out;
}

// Tags: the data pointer of each add, to tell equal lists apart.
void* Tag(int n) { return reinterpret_cast<void*>(static_cast<intptr_t>(n + 1)); }

}  // namespace

TEST(PidlList, ByteOrder) {
  const auto a = ListBytes({"a"}), b = ListBytes({"b"}), ab = ListBytes({"ab"}), empty = ListBytes({});
  const auto aThenB = ListBytes({"a", "b"});
  struct Case {
    const std::vector<BYTE>&x, &y;
    int sign;
  } cases[] = {
      {a, a, 0}, {a, b, -1}, {b, a, 1}, {a, ab, -1},  // the size field differs first
      {empty, a, -1}, {a, aThenB, -1},                // equal prefix: the shorter first
  };
  for (const Case& c : cases) {
    const int r = ComparePidlBytes(AsPidl(c.x), AsPidl(c.y));
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
  EXPECT_EQ(ComparePidlBytes(AsPidl(a), AsPidl(b)), 'a' - 'b');
}

TEST(PidlList, AddingByModeAndOrder) {
  struct Case {
    const char* name;
    bool sorted;
    TPTDuplicates duplicates;
    std::vector<int> indexes;             // result of each add of b, a, c, a
    std::vector<std::string> order;       // payloads afterwards
    std::vector<int> tags;                // which add sits at each position
  } cases[] = {
      {"unsorted keeps insertion order", false, dupError, {0, 1, 2, 3}, {"b", "a", "c", "a"}, {0, 1, 2, 3}},
      {"sorted ignore", true, dupIgnore, {0, 0, 2, 0}, {"a", "b", "c"}, {1, 0, 2}},
      {"sorted accept puts a new equal first", true, dupAccept, {0, 0, 2, 0}, {"a", "a", "b", "c"}, {3, 1, 0, 2}},
  };
  const char* adds[] = {"b", "a", "c", "a"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingMalloc malloc;
    TPTPidlList list;
    list.SetMalloc(&malloc);
    list.SetSorted(c.sorted);
    list.SetDuplicates(c.duplicates);
    std::vector<LPITEMIDLIST> refused;
    for (int i = 0; i < 4; ++i) {
      LPITEMIDLIST p = Item(adds[i]);
      EXPECT_EQ(list.AddObject(p, Tag(i)), c.indexes[static_cast<std::size_t>(i)]);
      bool stored = false;
      for (int k = 0; k < list.Count(); ++k) stored = stored || list.Pidls(k) == p;
      if (!stored) refused.push_back(p);
    }
    EXPECT_EQ(Order(list), c.order);
    for (std::size_t k = 0; k < c.tags.size(); ++k) EXPECT_EQ(list.Objects(static_cast<int>(k)), Tag(c.tags[k]));
    list.Clear();
    EXPECT_EQ(malloc.frees, static_cast<int>(c.order.size()));  // only stored lists are the list's
    for (LPITEMIDLIST p : refused) ShellFree(p);
  }
}

TEST(PidlList, DuplicateErrorRaisesAndKeepsTheList) {
  TPTPidlList list;
  list.SetSorted(true);
  EXPECT_EQ(list.Duplicates(), dupError);
  PidlPtr a = PidlPtr(Item("a")), b = PidlPtr(Item("b")), again = PidlPtr(Item("a"));
  list.Add(a.get());
  list.Add(b.get());
  try {
    list.Add(again.get());
    FAIL() << "no error";
  } catch (const PidlListError& e) {
    EXPECT_STREQ(e.what(), "TPTPidlList: Duplicate PIDL");
  }
  EXPECT_EQ(list.Count(), 2);
  list.Clear();  // without Malloc nothing is freed: the PidlPtrs still own theirs
}

TEST(PidlList, SearchingSortingAndDeleting) {
  CountingMalloc malloc;
  TPTPidlList list;
  list.SetMalloc(&malloc);
  list.SetDuplicates(dupAccept);
  for (const char* p : {"d", "a", "c", "a", "a"}) list.Add(Item(p));
  const auto c = ListBytes({"c"}), a = ListBytes({"a"}), z = ListBytes({"z"});

  EXPECT_EQ(list.IndexOf(AsPidl(c)), 2);  // unsorted: linear, first equal
  EXPECT_EQ(list.IndexOf(AsPidl(a)), 1);
  EXPECT_EQ(list.IndexOf(AsPidl(z)), -1);

  list.SetSorted(true);
  EXPECT_EQ(Order(list), (std::vector<std::string>{"a", "a", "a", "c", "d"}));
  int index = -1;
  EXPECT_TRUE(list.Find(AsPidl(a), index));
  EXPECT_EQ(index, 0);  // leftmost of the equals
  EXPECT_FALSE(list.Find(AsPidl(ListBytes({"b"})), index));
  EXPECT_EQ(index, 3);  // insertion point
  EXPECT_FALSE(list.Find(AsPidl(z), index));
  EXPECT_EQ(index, 5);
  EXPECT_EQ(list.IndexOf(AsPidl(c)), 3);

  list.SetDuplicates(dupIgnore);
  EXPECT_TRUE(list.Find(AsPidl(a), index));
  EXPECT_LE(index, 2);  // the first equal met
  EXPECT_EQ(PayloadOf(list.Pidls(index)), "a");

  list.Delete(0);
  EXPECT_EQ(malloc.frees, 1);
  EXPECT_EQ(list.Count(), 4);
  EXPECT_THROW(list.Delete(4), PidlListError);
  EXPECT_THROW(list.Pidls(-1), PidlListError);
  list.SetCapacity(50);
  EXPECT_GE(list.Capacity(), 50);
  EXPECT_EQ(list.Count(), 4);
  {
    TPTPidlList scoped;
    scoped.SetMalloc(&malloc);
    scoped.Add(Item("x"));
    scoped.Add(Item("y"));
  }  // destruction clears and gives the allocator back
  EXPECT_EQ(malloc.frees, 3);
  EXPECT_EQ(malloc.refs, 2u);  // the caller's and the remaining list's
  list.Clear();
  EXPECT_EQ(malloc.frees, 7);
}
