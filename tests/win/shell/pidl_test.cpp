// Item ID list arithmetic, the bounded walk, the item array and the shell string record, on
// hand-made lists.
#include <gtest/gtest.h>

#include <cstring>

#include "shell/UPTShellUtils.h"
#include "tests/win/shell/testenv.h"

using namespace vantrel;
using vantrel_test::AsPidl;
using vantrel_test::BytesOf;
using vantrel_test::ListBytes;

namespace {

// Lists built from payloads: each item is a 2-byte size plus its bytes, then a 2-byte zero
// terminator, so kOne is 2+2+2 = 6 bytes and kTwo is 4+5+2 = 11.
const auto kEmpty = ListBytes({});
const auto kOne = ListBytes({"ab"});
const auto kTwo = ListBytes({"ab", "xyz"});
const auto kThree = ListBytes({"ab", "xyz", "q"});

}  // namespace

TEST(PidlArithmetic, SizesAndCounts) {
  struct Case {
    LPCITEMIDLIST pidl;
    UINT size;
    int count;
    bool empty;
  } cases[] = {
      {nullptr, 0, 0, false},
      {AsPidl(kEmpty), 2, 0, true},
      {AsPidl(kOne), 6, 1, false},
      {AsPidl(kTwo), 11, 2, false},
      {AsPidl(kThree), 14, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(PidlSize(c.pidl), c.size);
    EXPECT_EQ(PidlItemCount(c.pidl), c.count);
    EXPECT_EQ(PidlIsEmpty(c.pidl), c.empty);
  }
}

TEST(PidlArithmetic, CopiesAreExactAndNullCopiesAsEmpty) {
  PidlPtr copy = CopyPidl(AsPidl(kTwo));
  ASSERT_TRUE(copy);
  // The copy is at a new address with the same bytes.
  EXPECT_NE(static_cast<const void*>(copy.get()), static_cast<const void*>(kTwo.data()));
  EXPECT_EQ(BytesOf(copy.get()), kTwo);

  // Copying null gives a real empty list, not null.
  PidlPtr fromNull = CopyPidl(nullptr);
  ASSERT_TRUE(fromNull);
  EXPECT_EQ(BytesOf(fromNull.get()), kEmpty);

  // With the caller's allocator the caller frees with it.
  LPITEMIDLIST own = CopyPidl(GetShellMalloc(), AsPidl(kOne));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(BytesOf(own), kOne);
  GetShellMalloc()->Free(own);
}

TEST(PidlArithmetic, Concatenation) {
  const auto q = ListBytes({"q"});
  struct Case {
    LPCITEMIDLIST first, second;
    std::vector<BYTE> expected;
  } cases[] = {
      {AsPidl(kEmpty), AsPidl(kOne), kOne},
      {AsPidl(kOne), AsPidl(kEmpty), kOne},
      {AsPidl(kOne), nullptr, kOne},
      {nullptr, nullptr, kEmpty},
      {AsPidl(kTwo), AsPidl(q), kThree},
  };
  for (const Case& c : cases) {
    PidlPtr joined = ConcatPidls(c.first, c.second);
    ASSERT_TRUE(joined);
    EXPECT_EQ(BytesOf(joined.get()), c.expected);
  }
}

TEST(PidlArithmetic, ItemSizeBelowTwoEndsTheWalk) {
  // An item claiming one byte would otherwise make the walk crawl through foreign bytes.
  std::vector<BYTE> damaged = kOne;
  // Inserts an item claiming one byte just before the terminator; the walk stops there, so size
  // and count stay those of kOne and the copy drops the damaged part.
  damaged.insert(damaged.end() - 2, {1, 0, 'z', 'z'});
  EXPECT_EQ(PidlSize(AsPidl(damaged)), 6u);
  EXPECT_EQ(PidlItemCount(AsPidl(damaged)), 1);
  EXPECT_EQ(BytesOf(CopyPidl(AsPidl(damaged)).get()), kOne);
}

// The walk returns the list's size only when every item and the terminator lie within the buffer,
// and 0 otherwise; PidlFromBuffer gives a copy exactly when that size is not 0.
TEST(PidlBoundedWalk, AcceptsOnlyListsThatFitTheBuffer) {
  auto withTail = kTwo;
  withTail.push_back(0x55);  // bytes after the terminator do not matter
  auto overrun = kTwo;
  // Byte 4 is the size field of the second item, after the first item's 2-byte size and "ab".
  overrun[4] = 0x40;  // second item claims 64 bytes
  auto tiny = kOne;
  tiny[0] = 1;  // first item claims 1 byte
  auto noTerminator = kTwo;
  noTerminator.resize(noTerminator.size() - 2);
  auto halfTerminator = kTwo;
  halfTerminator.pop_back();

  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
    std::size_t expected;
  } cases[] = {
      {"empty list", kEmpty, 2},          {"two items", kTwo, 11},
      {"tail after end", withTail, 11},   {"item past the end", overrun, 0},
      {"item below 2", tiny, 0},          {"no terminator", noTerminator, 0},
      {"half terminator", halfTerminator, 0}, {"one byte", {0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidPidlSize(c.bytes.data(), c.bytes.size()), c.expected);
    PidlPtr copy = PidlFromBuffer(c.bytes.data(), c.bytes.size());
    // The copy has exactly the checked size, so trailing bytes are not copied.
    EXPECT_EQ(static_cast<bool>(copy), c.expected != 0);
    if (copy) {
      EXPECT_EQ(PidlSize(copy.get()), c.expected);
    }
  }
  // A null buffer or a zero length is refused before any read.
  EXPECT_EQ(ValidPidlSize(nullptr, 10), 0u);
  EXPECT_EQ(ValidPidlSize(kTwo.data(), 0), 0u);
}

TEST(IdListArray, ItemAtAndDropLastAtAndPastTheEnds) {
  // Splits the list into its items; each ItemAt is a one-item list with its own terminator.
  TPTIdListArray three(AsPidl(kThree));
  ASSERT_EQ(three.Count(), 3);
  struct ItemCase {
    int index;
    const char* payload;  // null: no list
  } items[] = {{-1, nullptr}, {0, "ab"}, {1, "xyz"}, {2, "q"}, {3, nullptr}, {7, nullptr}};
  for (const ItemCase& c : items) {
    SCOPED_TRACE(c.index);
    LPCITEMIDLIST item = three.ItemAt(c.index);
    if (!c.payload) {
      EXPECT_EQ(item, nullptr);
    } else {
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(BytesOf(item), ListBytes({c.payload}));
    }
  }
  struct DropCase {
    int n;
    bool present;
    std::vector<BYTE> expected;
  } drops[] = {{-1, false, {}},    {0, true, kThree}, {1, true, kTwo},
               {2, true, kOne},    {3, true, kEmpty}, {4, false, {}}};
  for (const DropCase& c : drops) {
    SCOPED_TRACE(c.n);
    LPCITEMIDLIST rest = three.DropLast(c.n);
    EXPECT_EQ(rest != nullptr, c.present);
    if (rest) {
      EXPECT_EQ(BytesOf(rest), c.expected);
    }
  }

  TPTIdListArray one(AsPidl(kOne));
  EXPECT_EQ(BytesOf(one.DropLast(1)), kEmpty);
  EXPECT_EQ(one.DropLast(2), nullptr);

  TPTIdListArray two(AsPidl(kTwo));
  EXPECT_EQ(two.ItemAt(two.Count()), nullptr);
}

TEST(IdListArray, EmptyAndNullSources) {
  TPTIdListArray empty(AsPidl(kEmpty));
  EXPECT_EQ(empty.Count(), 0);
  // An empty list still yields itself at index 0, though Count is 0.
  ASSERT_NE(empty.ItemAt(0), nullptr);
  EXPECT_EQ(BytesOf(empty.ItemAt(0)), kEmpty);
  EXPECT_EQ(empty.ItemAt(1), nullptr);  // nothing to read there
  EXPECT_EQ(BytesOf(empty.DropLast(0)), kEmpty);
  EXPECT_EQ(empty.DropLast(1), nullptr);

  // With a null source every query gives null, even index 0.
  TPTIdListArray none(nullptr);
  EXPECT_EQ(none.Count(), 0);
  EXPECT_EQ(none.ItemAt(0), nullptr);
  EXPECT_EQ(none.DropLast(0), nullptr);
}

TEST(ComparePidlsNullAndEmpty, AreToldApart) {
  const LPCITEMIDLIST empty = AsPidl(kEmpty);
  const auto otherEmptyBytes = ListBytes({});
  const LPCITEMIDLIST otherEmpty = AsPidl(otherEmptyBytes);
  const LPCITEMIDLIST item = AsPidl(kOne);
  struct Case {
    LPCITEMIDLIST a, b;
    int expected;
  } cases[] = {
      {nullptr, nullptr, 0}, {nullptr, empty, -1}, {empty, nullptr, -1}, {empty, otherEmpty, 0},
      {empty, item, -1},     {item, empty, -1},    {nullptr, item, -1},
  };
  // Equal lists give 0, anything else -1 in either order, so this tells equality only; null and
  // empty differ.
  for (const Case& c : cases) EXPECT_EQ(ComparePidls(c.a, c.b), c.expected);
}

TEST(StrRet, AllThreeFormsAndBounds) {
  // Wide text, freed with the task allocator.
  STRRET wide{};
  wide.uType = STRRET_WSTR;
  // STRRET_WSTR text must come from the task allocator, since FreeStrRet frees it there.
  wide.pOleStr = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(L"Wide name")));
  std::memcpy(wide.pOleStr, L"Wide name", sizeof(L"Wide name"));
  EXPECT_EQ(StrRetToString(nullptr, wide), "Wide name");
  FreeStrRet(wide);
  // FreeStrRet also clears the pointer, so a second free is harmless.
  EXPECT_EQ(wide.pOleStr, nullptr);

  // Text inside the item at an offset; never read past the list.
  const auto item = ListBytes({std::string("\x01name\0", 6)});
  STRRET offset{};
  offset.uType = STRRET_OFFSET;
  // The offset counts from the start of the list: 2 size bytes, then the 0x01 byte, so 3 lands on
  // "name".
  offset.uOffset = 3;
  EXPECT_EQ(StrRetToString(AsPidl(item), offset), "name");
  EXPECT_EQ(StrRetToString(nullptr, offset), "");
  offset.uOffset = 200;
  // An offset past the list end gives an empty string instead of reading beyond it.
  EXPECT_EQ(StrRetToString(AsPidl(item), offset), "");

  // Inline text, also when it fills the whole array.
  STRRET inline_{};
  inline_.uType = STRRET_CSTR;
  std::strcpy(inline_.cStr, "Inline");
  EXPECT_EQ(StrRetToString(nullptr, inline_), "Inline");
  std::memset(inline_.cStr, 'k', sizeof inline_.cStr);
  // A full array without a terminator is read up to its size and no further.
  EXPECT_EQ(StrRetToString(nullptr, inline_), std::string(sizeof inline_.cStr, 'k'));
  FreeStrRet(inline_);  // nothing to free
}
