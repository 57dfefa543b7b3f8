// The drag-and-drop objects in process: format lists and their enumerator, the node data object
// with its CIDA and DROPFILES blocks, the drop source, and the effects a drop allows.
#include <windows.h>
#include <shellapi.h>
#include <gtest/gtest.h>

#include <cstring>

#include "shell/UPTShellUtils.h"
#include "shell/dataobject.h"
#include "shell/dropsource.h"
#include "shell/formatetclist.h"
#include "tests/win/shell/testenv.h"

using namespace vantrel;
using namespace vantrel_test;

namespace {

std::vector<BYTE> BlockBytes(HGLOBAL block) {
  const SIZE_T size = GlobalSize(block);
  const auto* p = static_cast<const BYTE*>(GlobalLock(block));
  std::vector<BYTE> out(p, p + size);
  GlobalUnlock(block);
  return out;
}

// Appends the raw bytes of any object; AppendUint writes a UINT in the machine's byte order, which
// on Windows is little-endian, matching the header fields of CIDA and DROPFILES blocks.
void Append(std::vector<BYTE>& out, const void* data, std::size_t size) {
  const auto* p = static_cast<const BYTE*>(data);
  out.insert(out.end(), p, p + size);
}
void AppendUint(std::vector<BYTE>& out, UINT v) { Append(out, &v, sizeof v); }

// Reads the current reference count by pairing an AddRef with a Release and returning what Release
// reports, so the count ends where it started; an object held once gives 1.
ULONG RefCount(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// Builds a FORMATETC with no target device and lindex -1, meaning all of the content, which is
// what the lists and data object under test use; aspect and medium default to content in a global
// block.
FORMATETC Format(CLIPFORMAT cf, DWORD aspect = DVASPECT_CONTENT, DWORD tymed = TYMED_HGLOBAL) {
  return FORMATETC{cf, nullptr, aspect, -1, tymed};
}

// A nested test folder and the node data object of its innermost folder.
struct NestedNode {
  // Declared first so the folder tree exists before the constructor body runs and, since members
  // are destroyed in reverse order, is removed only after the COM pointers below are released.
  TempFolder temp{"vantrel_dnd"};
  std::string innerPath;
  PidlPtr parentAbsolute;  // the list of the middle folder
  PidlPtr relative;        // the innermost folder inside it
  // The shell folder that SplitPidl binds for the middle folder; the data object is created over
  // it together with the two lists.
  ComPtr<IShellFolder> parentFolder;
  ComPtr<IDataObject> data;

  // The outer folder is made before outer\leaf because the parent must exist first. The inner path
  // becomes an absolute list, which is split into the parent list and a one-item relative list.
  // Failures are only recorded with EXPECT, so construction carries on and later asserts catch an
  // unusable node.
  explicit NestedNode(const std::string& leaf = "inner") {
    temp.Make("outer");
    innerPath = temp.Make("outer\\" + leaf);
    PidlPtr inner;
    EXPECT_HRESULT_SUCCEEDED(PathToPidl(innerPath, inner));
    PidlPtr parentList;
    EXPECT_HRESULT_SUCCEEDED(SplitPidl(inner.get(), parentFolder, parentList, relative));
    parentAbsolute = std::move(parentList);
    // The created object starts with one reference, which the ComPtr adopts;
    // ReferenceCountingAndInterfaces checks that count of 1.
    data = ComPtr<IDataObject>(TDataObject_shtv::Create(parentFolder.get(), parentAbsolute.get(), relative.get()));
  }
};

}  // namespace

// Add fills in the defaults, while AddFormatEtc makes its own copy of the caller's target device
// instead of keeping the caller's pointer; Clear empties the list.
TEST(FormatEtcList, AddGivesDefaultsAndCopiesTargetDevices) {
  TPTFormatEtcList list;
  EXPECT_EQ(list.Add(CF_TEXT), 0);
  const FORMATETC& r = list.Item(0);
  EXPECT_EQ(r.cfFormat, CF_TEXT);
  EXPECT_EQ(r.ptd, nullptr);
  EXPECT_EQ(r.dwAspect, static_cast<DWORD>(DVASPECT_CONTENT));
  EXPECT_EQ(r.lindex, -1);
  EXPECT_EQ(r.tymed, static_cast<DWORD>(TYMED_HGLOBAL));

  // The device claims all 40 bytes through tdSize and carries a marker byte at 30, so the memcmp
  // shows that the copy took every tdSize byte and not just the header.
  BYTE device[40] = {};
  auto* td = reinterpret_cast<DVTARGETDEVICE*>(device);
  td->tdSize = sizeof device;
  device[30] = 0x5A;
  FORMATETC withDevice{CF_BITMAP, td, DVASPECT_ICON, 3, TYMED_GDI};
  EXPECT_EQ(list.AddFormatEtc(withDevice), 1);
  ASSERT_NE(list.Item(1).ptd, nullptr);
  EXPECT_NE(list.Item(1).ptd, td);
  EXPECT_EQ(std::memcmp(list.Item(1).ptd, device, sizeof device), 0);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(FormatEtcList, EnumeratorNextSkipResetClone) {
  TPTFormatEtcList list;
  for (CLIPFORMAT cf : {CF_TEXT, CF_BITMAP, CF_HDROP}) list.Add(cf);
  ComPtr<IEnumFORMATETC> e(TPTFormatEtcList_IEnumFormatEtc::Create(&list, nullptr));
  ASSERT_TRUE(e);
  // A freshly created enumerator hands its single reference to the caller.
  EXPECT_EQ(RefCount(e.get()), 1u);

  struct Step {
    const char* op;
    ULONG n;
    HRESULT result;
    std::vector<CLIPFORMAT> got;  // for Next
  };
  // Trace over TEXT, BITMAP, HDROP: next 1 returns TEXT; next 0 returns nothing with S_OK; skip 1
  // passes BITMAP; next 5 finds only HDROP, so S_FALSE; next 1 at the end returns none, S_FALSE.
  // After a reset, skip 4 overshoots three items (S_FALSE), and the following next shows the
  // cursor stays at the end. Skip 3 lands exactly on the end, so S_OK.
  const Step steps[] = {
      {"next", 1, S_OK, {CF_TEXT}},
      {"next", 0, S_OK, {}},
      {"skip", 1, S_OK, {}},
      {"next", 5, S_FALSE, {CF_HDROP}},
      {"next", 1, S_FALSE, {}},
      {"reset", 0, S_OK, {}},
      {"skip", 4, S_FALSE, {}},
      {"next", 1, S_FALSE, {}},
      {"reset", 0, S_OK, {}},
      {"skip", 3, S_OK, {}},
      {"reset", 0, S_OK, {}},
      {"next", 3, S_OK, {CF_TEXT, CF_BITMAP, CF_HDROP}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.op) + " " + std::to_string(s.n));
    if (std::string(s.op) == "next") {
      // Room for five records, the largest count any step asks for.
      FORMATETC out[5];
      // Starts at 99 so that a Next which never writes the fetched count fails the size check,
      // including in the zero-item case.
      ULONG fetched = 99;
      EXPECT_EQ(e->Next(s.n, out, &fetched), s.result);
      ASSERT_EQ(fetched, s.got.size());
      for (ULONG i = 0; i < fetched; ++i) {
        EXPECT_EQ(out[i].cfFormat, s.got[i]);
        EXPECT_EQ(out[i].lindex, -1);
      }
    } else if (std::string(s.op) == "skip") {
      EXPECT_EQ(e->Skip(s.n), s.result);
    } else {
      EXPECT_EQ(e->Reset(), s.result);
    }
  }

  // A clone starts where the original stands and moves on its own.
  e->Reset();
  // Moving to BITMAP first makes the clone's starting point distinguishable from a fresh start at
  // TEXT.
  e->Skip(1);
  ComPtr<IEnumFORMATETC> c;
  ASSERT_HRESULT_SUCCEEDED(e->Clone(c.put()));
  FORMATETC one{};
  // A null fetched pointer is allowed by the enumerator contract only when asking for a single
  // item.
  EXPECT_EQ(c->Next(1, &one, nullptr), S_OK);
  EXPECT_EQ(one.cfFormat, CF_BITMAP);
  EXPECT_EQ(c->Next(1, &one, nullptr), S_OK);
  EXPECT_EQ(one.cfFormat, CF_HDROP);
  // The original is still at BITMAP after the clone has moved twice, so the two cursors are
  // independent.
  EXPECT_EQ(e->Next(1, &one, nullptr), S_OK);
  EXPECT_EQ(one.cfFormat, CF_BITMAP);
}

TEST(FormatEtcList, EnumeratorHandsOutTargetDevicesTheCallerMayFree) {
  TPTFormatEtcList list;
  BYTE device[24] = {};
  reinterpret_cast<DVTARGETDEVICE*>(device)->tdSize = sizeof device;
  FORMATETC record{CF_TEXT, reinterpret_cast<DVTARGETDEVICE*>(device), DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  list.AddFormatEtc(record);
  ComPtr<IEnumFORMATETC> e(TPTFormatEtcList_IEnumFormatEtc::Create(&list, nullptr));
  // Two rounds: reading again after freeing the first copy shows that each Next allocates a
  // separate device with CoTaskMem, and that the list's own device is never the one handed out.
  for (int round = 0; round < 2; ++round) {
    FORMATETC out{};
    ASSERT_EQ(e->Next(1, &out, nullptr), S_OK);
    ASSERT_NE(out.ptd, nullptr);
    EXPECT_NE(out.ptd, list.Item(0).ptd);
    EXPECT_EQ(out.ptd->tdSize, sizeof device);
    CoTaskMemFree(out.ptd);  // what every consumer of an enumerator does
    e->Reset();
  }
  EXPECT_EQ(list.Item(0).ptd->tdSize, sizeof device);
}

// Only the shell id list format and CF_HDROP succeed, with content aspect and a tymed that
// includes HGLOBAL. A tymed without HGLOBAL gives DV_E_TYMED; a wrong aspect or an unknown format
// gives DV_E_FORMATETC. CF_TEXT with ISTREAM also gives DV_E_FORMATETC, so the format is judged
// before the medium.
TEST(DataObject, QueryGetDataCodes) {
  NestedNode node;
  ASSERT_TRUE(node.data);
  // A zero id would mean no clipboard format was obtained, and every case below would be
  // meaningless.
  const CLIPFORMAT idl = ShellIdListFormat();
  ASSERT_NE(idl, 0);
  struct Case {
    FORMATETC format;
    HRESULT result;
  } cases[] = {
      {Format(idl), S_OK},
      {Format(CF_HDROP), S_OK},
      {Format(CF_HDROP, DVASPECT_CONTENT, TYMED_HGLOBAL | TYMED_ISTREAM), S_OK},
      {Format(CF_HDROP, DVASPECT_CONTENT, TYMED_ISTREAM), DV_E_TYMED},
      {Format(idl, DVASPECT_CONTENT, TYMED_FILE), DV_E_TYMED},
      {Format(CF_HDROP, DVASPECT_ICON), DV_E_FORMATETC},
      {Format(idl, DVASPECT_THUMBNAIL), DV_E_FORMATETC},
      {Format(CF_TEXT), DV_E_FORMATETC},
      {Format(CF_TEXT, DVASPECT_CONTENT, TYMED_ISTREAM), DV_E_FORMATETC},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format.cfFormat) + "/" + std::to_string(c.format.dwAspect) + "/" +
                 std::to_string(c.format.tymed));
    EXPECT_EQ(node.data->QueryGetData(&c.format), c.result);
    STGMEDIUM m{};
    const HRESULT got = node.data->GetData(&c.format, &m);
    EXPECT_EQ(got, c.result);  // GetData asks QueryGetData first
    // Only a successful GetData fills the medium, so only then is there anything to release.
    if (SUCCEEDED(got)) ReleaseStgMedium(&m);
  }
}

// Each GetData allocates a new global block with identical contents. pUnkForRelease stays null, so
// ReleaseStgMedium frees the block itself.
TEST(DataObject, GetDataHandsOutAFreshCopyEachCall) {
  NestedNode node;
  // CF_HDROP is an integer constant, so it is cast to give the initializer list a single
  // CLIPFORMAT type.
  for (CLIPFORMAT cf : {ShellIdListFormat(), static_cast<CLIPFORMAT>(CF_HDROP)}) {
    FORMATETC f = Format(cf);
    STGMEDIUM a{}, b{};
    ASSERT_HRESULT_SUCCEEDED(node.data->GetData(&f, &a));
    ASSERT_HRESULT_SUCCEEDED(node.data->GetData(&f, &b));
    EXPECT_EQ(a.tymed, static_cast<DWORD>(TYMED_HGLOBAL));
    EXPECT_EQ(a.pUnkForRelease, nullptr);
    EXPECT_NE(a.hGlobal, b.hGlobal);
    const std::vector<BYTE> first = BlockBytes(a.hGlobal);
    EXPECT_EQ(first, BlockBytes(b.hGlobal));
    // Scribbling on and freeing a copy leaves the object's own block intact.
    std::memset(GlobalLock(a.hGlobal), 0xEE, first.size());
    GlobalUnlock(a.hGlobal);
    ReleaseStgMedium(&a);
    ReleaseStgMedium(&b);
    // A third copy taken after the first was overwritten and freed still matches, proving the
    // copies share no memory with the object's source block.
    STGMEDIUM c{};
    ASSERT_HRESULT_SUCCEEDED(node.data->GetData(&f, &c));
    EXPECT_EQ(BlockBytes(c.hGlobal), first);
    ReleaseStgMedium(&c);
  }
}

TEST(DataObject, CidaAndDropFilesLayoutForANestedFolder) {
  NestedNode node;
  // CIDA: count, offset of the parent list, offset of the item list, then both lists.
  std::vector<BYTE> cida;
  const UINT parentSize = PidlSize(node.parentAbsolute.get());
  const UINT itemSize = PidlSize(node.relative.get());
  // A parent list longer than its 2-byte terminator is not the empty desktop list, so the CIDA
  // carries a real parent path.
  ASSERT_GT(parentSize, 2u);
  ASSERT_EQ(PidlItemCount(node.relative.get()), 1);
  // With one item the header holds three UINTs, 12 bytes, so the parent list starts at 12 and the
  // item at 12 + parentSize; a 30-byte parent would put the item at 42.
  AppendUint(cida, 1);
  AppendUint(cida, 12);
  AppendUint(cida, 12 + parentSize);
  Append(cida, node.parentAbsolute.get(), parentSize);
  Append(cida, node.relative.get(), itemSize);

  FORMATETC f = Format(ShellIdListFormat());
  STGMEDIUM m{};
  ASSERT_HRESULT_SUCCEEDED(node.data->GetData(&f, &m));
  EXPECT_EQ(BlockBytes(m.hGlobal), cida);
  ReleaseStgMedium(&m);

  // DROPFILES: names at 20, point (0, 0), client area, ANSI; the path, its NUL and the closing NUL.
  std::vector<BYTE> drop;
  AppendUint(drop, 20);
  AppendUint(drop, 0);
  AppendUint(drop, 0);
  AppendUint(drop, 0);
  AppendUint(drop, 0);
  Append(drop, node.innerPath.c_str(), node.innerPath.size() + 1);
  drop.push_back(0);
  f = Format(CF_HDROP);
  ASSERT_HRESULT_SUCCEEDED(node.data->GetData(&f, &m));
  EXPECT_EQ(BlockBytes(m.hGlobal), drop);
  char name[MAX_PATH] = {};
  // Passing index 0xFFFFFFFF asks DragQueryFile for the number of names rather than for a name.
  EXPECT_EQ(DragQueryFileA(static_cast<HDROP>(m.hGlobal), 0xFFFFFFFF, nullptr, 0), 1u);
  DragQueryFileA(static_cast<HDROP>(m.hGlobal), 0, name, MAX_PATH);
  EXPECT_EQ(std::string(name), node.innerPath);
  ReleaseStgMedium(&m);
}

// A null parent becomes the empty 2-byte list: the parent sits at 12, the item at 12 + 2 = 14. The
// item "xy" is stored as a size of 4 (its 2-byte size field plus 'x' and 'y'), followed by the
// 2-byte terminator.
TEST(DataObject, CidaOfAnItemOnTheDesktopHasTheEmptyParent) {
  HGLOBAL block = MakeCidaBlock(nullptr, vantrel_test::AsPidl(ListBytes({"xy"})));
  std::vector<BYTE> expected;
  AppendUint(expected, 1);
  AppendUint(expected, 12);
  AppendUint(expected, 14);
  for (int b : {0, 0, 4, 0, int{'x'}, int{'y'}, 0, 0}) expected.push_back(static_cast<BYTE>(b));
  EXPECT_EQ(BlockBytes(block), expected);
  GlobalFree(block);
}

// Expected size is the 20-byte header plus each name with its NUL plus the closing NUL, one byte
// per char: 304 + 5 + 13 + 1 = 323 chars, so 343 bytes.
TEST(DataObject, DropFilesSizedFromTheNames) {
  const std::wstring longName = L"C:\\" + std::wstring(300, L'a');  // past any 260-byte slot
  const std::vector<std::wstring> names = {longName, L"C:\\b", L"D:\\c d\\e.txt"};
  HGLOBAL block = MakeHDropBlock(names);
  ASSERT_NE(block, nullptr);
  const std::vector<BYTE> bytes = BlockBytes(block);
  std::size_t chars = 1;
  for (const auto& n : names) chars += n.size() + 1;
  EXPECT_EQ(bytes.size(), 20 + chars);
  const auto* header = reinterpret_cast<const DROPFILES*>(bytes.data());
  EXPECT_EQ(header->pFiles, 20u);
  EXPECT_FALSE(header->fWide);
  const char* p = reinterpret_cast<const char*>(bytes.data() + 20);
  for (const auto& n : names) {
    // The names are ASCII, so narrowing each wchar_t to a char yields the expected ANSI bytes.
    EXPECT_EQ(std::string(p), std::string(n.begin(), n.end()));
    p += n.size() + 1;
  }
  EXPECT_EQ(*p, '\0');
  EXPECT_EQ(DragQueryFileW(static_cast<HDROP>(block), 0xFFFFFFFF, nullptr, 0), 3u);
  GlobalFree(block);
}

TEST(DataObject, NamesOutsideTheCodePageGiveAWideBlock) {
  const std::wstring odd = L"C:\\\u4E2D\u0416\u05D0";
  std::string ansi(8, '\0');
  BOOL lossy = FALSE;
  // WC_NO_BEST_FIT_CHARS makes the conversion report loss instead of silently substituting
  // lookalike characters, so lossy is set only when the code page cannot hold the name.
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, odd.c_str(), -1, &ansi[0], 8, nullptr, &lossy);
  if (!lossy) GTEST_SKIP() << "the code page " << GetACP() << " holds the test name";
  const std::vector<std::wstring> names = {L"C:\\plain", odd};
  HGLOBAL block = MakeHDropBlock(names);
  const std::vector<BYTE> bytes = BlockBytes(block);
  // Once one name needs wide storage the whole block is wide, the ASCII name included, at two
  // bytes a char: (9 + 7 + 1) * 2 = 34, plus 20 is 54.
  EXPECT_EQ(bytes.size(), 20 + 2 * (names[0].size() + 1 + names[1].size() + 1 + 1));
  EXPECT_TRUE(reinterpret_cast<const DROPFILES*>(bytes.data())->fWide);
  wchar_t got[MAX_PATH] = {};
  DragQueryFileW(static_cast<HDROP>(block), 1, got, MAX_PATH);
  EXPECT_EQ(std::wstring(got), odd);
  DragQueryFileW(static_cast<HDROP>(block), 0, got, MAX_PATH);
  EXPECT_EQ(std::wstring(got), names[0]);
  GlobalFree(block);
}

TEST(DataObject, AFolderNamedOutsideTheCodePageTravelsUnchanged) {
  TempFolder temp("vantrel_dnd_wide");
  const std::wstring leaf = L"\u4E2D\u6587";
  const std::wstring path = std::wstring(temp.path().begin(), temp.path().end()) + L"\\" + leaf;
  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  ComPtr<IShellFolder> folder;
  PidlPtr tempPidl;
  ASSERT_HRESULT_SUCCEEDED(PathToPidl(temp.path(), tempPidl));
  ASSERT_HRESULT_SUCCEEDED(BindToFolder(tempPidl.get(), folder));
  PidlPtr item;
  std::wstring name = leaf;
  ULONG eaten = 0;
  // ParseDisplayName takes a writable buffer, so the leaf is copied into name first.
  ASSERT_HRESULT_SUCCEEDED(folder->ParseDisplayName(nullptr, nullptr, &name[0], &eaten, item.put(), nullptr));
  ComPtr<IDataObject> data(TDataObject_shtv::Create(folder.get(), tempPidl.get(), item.get()));
  FORMATETC f = Format(CF_HDROP);
  STGMEDIUM m{};
  ASSERT_HRESULT_SUCCEEDED(data->GetData(&f, &m));
  wchar_t got[MAX_PATH] = {};
  DragQueryFileW(static_cast<HDROP>(m.hGlobal), 0, got, MAX_PATH);
  // Reading the name back wide and comparing it with the created path shows the non-ANSI leaf
  // reached CF_HDROP without passing through the code page.
  EXPECT_EQ(std::wstring(got), path);
  ReleaseStgMedium(&m);
}

TEST(DataObject, EnumeratesItsFormatsForGetOnly) {
  NestedNode node;
  ComPtr<IEnumFORMATETC> e;
  EXPECT_EQ(node.data->EnumFormatEtc(DATADIR_SET, e.put()), E_NOTIMPL);
  // The refused direction leaves the out pointer null, so nothing has to be released.
  EXPECT_FALSE(e);
  ASSERT_EQ(node.data->EnumFormatEtc(DATADIR_GET, e.put()), S_OK);
  FORMATETC out[3];
  ULONG fetched = 0;
  // Asking for three records when only two exist gives S_FALSE, with the id list format ahead of
  // CF_HDROP.
  EXPECT_EQ(e->Next(3, out, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(out[0].cfFormat, ShellIdListFormat());
  EXPECT_EQ(out[1].cfFormat, CF_HDROP);
  for (const FORMATETC& r : {out[0], out[1]}) {
    EXPECT_EQ(r.dwAspect, static_cast<DWORD>(DVASPECT_CONTENT));
    EXPECT_EQ(r.tymed, static_cast<DWORD>(TYMED_HGLOBAL));
  }
}

TEST(DataObject, OtherMethodsAnswerTheirFixedCodes) {
  NestedNode node;
  FORMATETC f = Format(CF_HDROP);
  STGMEDIUM m{};
  EXPECT_EQ(node.data->GetDataHere(&f, &m), E_NOTIMPL);
  EXPECT_EQ(node.data->SetData(&f, &m, FALSE), E_NOTIMPL);
  FORMATETC out{};
  // The device pointer is set to something non-null beforehand so the test can see
  // GetCanonicalFormatEtc clear it even while answering E_NOTIMPL.
  out.ptd = reinterpret_cast<DVTARGETDEVICE*>(&out);
  EXPECT_EQ(node.data->GetCanonicalFormatEtc(&f, &out), E_NOTIMPL);
  EXPECT_EQ(out.ptd, nullptr);
  DWORD connection = 0;
  EXPECT_EQ(node.data->DAdvise(&f, 0, nullptr, &connection), OLE_E_ADVISENOTSUPPORTED);
  EXPECT_EQ(node.data->DUnadvise(0), OLE_E_ADVISENOTSUPPORTED);
  IEnumSTATDATA* stat = nullptr;
  EXPECT_EQ(node.data->EnumDAdvise(&stat), OLE_E_ADVISENOTSUPPORTED);
}

TEST(ComObjects, ReferenceCountingAndInterfaces) {
  NestedNode node;
  // Detaching leaves the test to count references by hand on a raw pointer.
  IDataObject* data = node.data.detach();
  EXPECT_EQ(RefCount(data), 1u);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(data->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(RefCount(data), 2u);
  unknown->Release();
  // Preset to a non-null value so the test proves a failed QueryInterface writes null to the out
  // pointer.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(data->QueryInterface(IID_IDropSource, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);

  // An enumerator keeps its data object (and so the format list) alive.
  IEnumFORMATETC* e = nullptr;
  ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, &e), S_OK);
  // The enumerator holds its own reference to the data object, raising the count to 2; once the
  // test's reference is released, the enumerator's is the only one left.
  EXPECT_EQ(RefCount(data), 2u);
  EXPECT_EQ(data->Release(), 1u);
  FORMATETC out{};
  EXPECT_EQ(e->Next(1, &out, nullptr), S_OK);
  EXPECT_EQ(out.cfFormat, ShellIdListFormat());
  // Releasing the enumerator drops its last reference, so Release returns 0.
  EXPECT_EQ(e->Release(), 0u);

  IDropSource* source = TDropSource_shlvtv::Create(MK_LBUTTON);
  EXPECT_EQ(RefCount(source), 1u);
  EXPECT_EQ(source->QueryInterface(IID_IDataObject, &other), E_NOINTERFACE);
  EXPECT_EQ(source->Release(), 0u);
}

// The drag continues while the button that started it stays down and drops once it is released;
// modifier keys are ignored. Escape cancels even when the button is already up. Any other mouse
// button being down cancels, and that rule wins over a release.
TEST(DropSource, QueryContinueDragForEachButtonAndKeyState) {
  struct Case {
    DWORD button;
    BOOL escape;
    DWORD keys;
    HRESULT result;
  } cases[] = {
      {MK_LBUTTON, FALSE, MK_LBUTTON, S_OK},
      {MK_LBUTTON, FALSE, MK_LBUTTON | MK_SHIFT | MK_CONTROL, S_OK},
      {MK_LBUTTON, FALSE, 0, DRAGDROP_S_DROP},
      {MK_LBUTTON, FALSE, MK_CONTROL, DRAGDROP_S_DROP},
      {MK_LBUTTON, TRUE, MK_LBUTTON, DRAGDROP_S_CANCEL},
      {MK_LBUTTON, TRUE, 0, DRAGDROP_S_CANCEL},
      {MK_LBUTTON, FALSE, MK_LBUTTON | MK_RBUTTON, DRAGDROP_S_CANCEL},
      {MK_LBUTTON, FALSE, MK_LBUTTON | MK_MBUTTON, DRAGDROP_S_CANCEL},
      {MK_LBUTTON, FALSE, MK_RBUTTON, DRAGDROP_S_CANCEL},
      {MK_RBUTTON, FALSE, MK_RBUTTON, S_OK},
      {MK_RBUTTON, FALSE, 0, DRAGDROP_S_DROP},
      {MK_RBUTTON, FALSE, MK_RBUTTON | MK_LBUTTON, DRAGDROP_S_CANCEL},
      {MK_RBUTTON, TRUE, MK_RBUTTON, DRAGDROP_S_CANCEL},
      {MK_MBUTTON, FALSE, MK_MBUTTON, S_OK},
      {MK_MBUTTON, FALSE, MK_SHIFT, DRAGDROP_S_DROP},
      {MK_MBUTTON, FALSE, MK_MBUTTON | MK_LBUTTON, DRAGDROP_S_CANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.button) + "/" + std::to_string(c.escape) + "/" + std::to_string(c.keys));
    ComPtr<IDropSource> source(TDropSource_shlvtv::Create(c.button));
    EXPECT_EQ(source->QueryContinueDrag(c.escape, c.keys), c.result);
    // Every case answers GiveFeedback with the default cursors.
    EXPECT_EQ(source->GiveFeedback(DROPEFFECT_COPY), DRAGDROP_S_USEDEFAULTCURSORS);
  }
}

TEST(DropEffects, TheDraggedItemsDecide) {
  NestedNode node;
  // The drop effects are bit flags: copy 1, move 2, link 4, so a value of 7 allows all three.
  const DWORD itemEffects = ItemDragEffects(node.parentFolder.get(), node.relative.get());
  EXPECT_NE(itemEffects & DROPEFFECT_COPY, 0u);  // a plain folder can at least be copied
  DWORD effects = 0;
  EXPECT_HRESULT_SUCCEEDED(AllowedDropEffects(node.data.get(), effects));
  EXPECT_EQ(effects, itemEffects);
  EXPECT_EQ(ItemDragEffects(nullptr, nullptr), 7u);  // attributes unreadable: all three
}

TEST(DropEffects, DataWithoutIdListsIsNotRestrictedAndMalformedListsFail) {
  // A data object offering only CF_HDROP has no id lists to inspect, so every effect is allowed.
  ComPtr<IDataObject> files(BlockDataObject::Create(CF_HDROP, MakeHDropBlock({L"C:\\x"})));
  DWORD effects = 0;
  EXPECT_EQ(AllowedDropEffects(files.get(), effects), S_OK);
  EXPECT_EQ(effects, 7u);

  const std::vector<BYTE> item = ListBytes({"ab"});
  // Bad blocks: 3 bytes cannot hold the count; a count of 0 has no items; a count of 0xFFFF needs
  // far more offset bytes than the 16 given; an item offset of 0xF0 lies beyond a 14-byte block;
  // the item at 14 claims 9 bytes where only 3 remain.
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"too short", {1, 0, 0}},
      {"no items", {0, 0, 0, 0, 8, 0, 0, 0, 0, 0}},
      {"count past the block", {0xFF, 0xFF, 0, 0, 12, 0, 0, 0, 14, 0, 0, 0, 0, 0, 0, 0}},
      {"offset past the block", {1, 0, 0, 0, 12, 0, 0, 0, 0xF0, 0, 0, 0, 0, 0}},
      {"unterminated item", {1, 0, 0, 0, 12, 0, 0, 0, 14, 0, 0, 0, 0, 0, 9, 0, 'a'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<IDataObject> bad(BlockDataObject::Create(ShellIdListFormat(), BlockOf(c.bytes)));
    // Starting at 7 lets the check show that a failure resets the effects to 0 rather than leaving
    // them untouched.
    effects = 7;
    EXPECT_TRUE(FAILED(AllowedDropEffects(bad.get(), effects)));
    EXPECT_EQ(effects, 0u);
  }
}
