// The tree view control: a wrapper of the common-controls tree view whose items are node objects
// with text, image indexes, overlay, cut state, has-children flag and one data object.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <exception>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "toolkit/controls.h"

namespace vantrel {

class TTreeView;
class TPopupMenu;

// A silent abort: ends an operation without any message.
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

// Base of objects a node may carry; the tree never frees them itself (its deletion hook does).
class TObject {
 public:
  virtual ~TObject() = default;
};

// Modifier keys of a key event.
enum : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
unsigned CurrentShiftState();

class TTreeNode {
 public:
  TTreeNode(const TTreeNode&) = delete;
  TTreeNode& operator=(const TTreeNode&) = delete;

  TTreeView* TreeView() const { return owner_; }
  HTREEITEM ItemId() const { return item_; }

  const std::string& Text() const { return text_; }
  void SetText(const std::string& text);
  // Image indexes are asked for when the node is drawn (the tree's GetImageIndex operations).
  int ImageIndex() const { return image_; }
  void SetImageIndex(int index);
  int SelectedIndex() const { return selected_; }
  void SetSelectedIndex(int index);
  // Index of the overlay image drawn over the icon (0 draws overlay image 1); -1 for none.
  int OverlayIndex() const { return overlay_; }
  void SetOverlayIndex(int index);
  // Drawn dimmed, as an item marked for cutting.
  bool Cut() const;
  void SetCut(bool cut);
  // Whether an expand button is drawn, children or not.
  bool HasChildren() const;
  void SetHasChildren(bool has);

  TObject* Data = nullptr;

  TTreeNode* Parent() const;
  TTreeNode* GetFirstChild() const;
  TTreeNode* GetNextSibling() const;
  TTreeNode* GetPrevSibling() const;
  bool HasChildNodes() const { return GetFirstChild() != nullptr; }
  int Count() const;  // direct children
  std::vector<TTreeNode*> Children() const;
  int Level() const;  // 0 for a top-level node

  bool Expanded() const;
  // Always asks the tree first (its expansion hook), also for a node that was expanded before.
  void Expand();
  void Collapse();
  bool Selected() const;
  void MakeVisible();
  // In client coordinates; textOnly gives the rectangle of the text alone.
  RECT DisplayRect(bool textOnly) const;
  bool IsVisible() const;  // within the client area and not hidden in a collapsed parent
  void Delete();
  void DeleteChildren();

 private:
  friend class TTreeView;
  explicit TTreeNode(TTreeView* owner) : owner_(owner) {}
  UINT State(UINT mask) const;
  TTreeNode* Related(UINT how) const;
  void SetState(UINT state, UINT mask);

  TTreeView* owner_;
  HTREEITEM item_ = nullptr;
  std::string text_;
  int image_ = 0;
  int selected_ = 0;
  int overlay_ = -1;
  bool deletionDone_ = false;  // the deletion hook has run
};

class TTreeView : public TControl {
 public:
  // Buttons and lines, no lines at the root, editable labels, selection hidden without focus.
  static constexpr DWORD kDefaultStyle = WS_VISIBLE | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_EDITLABELS;

  TTreeView(TWinControl* parent, int left, int top, int width, int height, DWORD style = kDefaultStyle);
  ~TTreeView() override;

  // Nodes.
  TTreeNode* AddChild(TTreeNode* parent, const std::string& text);  // as the last child; null parent: top level
  // As a child of parent right after the sibling `after` (first when null).
  TTreeNode* InsertChildAfter(TTreeNode* parent, TTreeNode* after, const std::string& text);
  TTreeNode* GetFirstNode() const;
  int NodeCount() const;
  std::vector<TTreeNode*> AllNodes() const;  // depth first, parents before children
  void Clear();
  TTreeNode* Selected() const;
  void SetSelected(TTreeNode* node);  // null clears the selection
  TTreeNode* GetNodeAt(int x, int y) const;
  TTreeNode* NodeFromItem(HTREEITEM item) const;
  void BeginUpdate();
  void EndUpdate();
  // Sorts the children of parent (top level when null); compare answers <0, 0 or >0.
  void CustomSort(TTreeNode* parent, const std::function<int(TTreeNode*, TTreeNode*)>& compare);

  // Look.
  int Indent() const { return indent_; }
  void SetIndent(int pixels);
  HIMAGELIST Images() const { return images_; }
  void SetImages(HIMAGELIST images);
  bool HasStyle(DWORD flag) const;
  void SetStyleFlag(DWORD flag, bool on);
  bool ReadOnly() const { return !HasStyle(TVS_EDITLABELS); }
  void SetReadOnly(bool readOnly) { SetStyleFlag(TVS_EDITLABELS, !readOnly); }
  // The background colour: a system colour index (COLOR_WINDOW by default) or a fixed colour.
  COLORREF Color() const;
  bool ColorIsSystem() const { return systemColor_ >= 0; }
  void SetColor(COLORREF color);
  void SetSystemColor(int index);
  bool Focused() const { return hwnd_ && GetFocus() == hwnd_; }
  bool Destroying() const { return destroying_; }

  TPopupMenu* PopupMenu = nullptr;

  // Events.
  std::function<void(TTreeNode*)> OnChange;  // selection changed (null when cleared)
  std::function<void(TTreeNode*, bool& allow)> OnExpanding;
  std::function<void(TTreeNode*)> OnExpanded;
  std::function<void(TTreeNode*)> OnDeletion;
  std::function<void(TTreeNode*)> OnGetImageIndex;
  std::function<void(TTreeNode*)> OnGetSelectedIndex;
  TNotifyEvent OnClick;
  std::function<void(WORD& key, unsigned shift)> OnKeyDown;

  // Destroys the window and makes it anew with the current style, at the same place and keyboard
  // position. The nodes go with the old window (their deletion hook runs).
  void RecreateWnd();

  // Runs the deletion hook of every node once, children before their parent, siblings in order.
  void RunDeletionWalk();

  // The container hands the tree's notifications here.
  LRESULT Notify(NMHDR* header) override;
  LRESULT Perform(UINT msg, WPARAM wp, LPARAM lp);  // through WndProc, as if sent to the window

 protected:
  // Every message of the window passes here; DefaultHandler is the control's own handling.
  virtual LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp);
  LRESULT DefaultHandler(UINT msg, WPARAM wp, LPARAM lp);

  // Overridable operations.
  virtual void Delete(TTreeNode* node);          // the deletion hook; fires OnDeletion
  virtual bool CanExpand(TTreeNode* node);       // fires OnExpanding
  virtual void Expanded(TTreeNode* node);        // fires OnExpanded
  virtual void Change(TTreeNode* node);          // fires OnChange
  virtual void GetImageIndex(TTreeNode* node);   // fires OnGetImageIndex
  virtual void GetSelectedIndex(TTreeNode* node);
  virtual void Click();                          // fires OnClick
  virtual void KeyDown(WORD& key, unsigned shift);  // fires OnKeyDown; key 0 consumes it
  virtual void CreateWnd() {}                    // after the window was made anew
  virtual void DestroyWnd() {}                   // before a window that is re-created goes

 private:
  static LRESULT CALLBACK TreeProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void CreateTreeWindow(HWND insertAfter);
  TTreeNode* Insert(TTreeNode* parent, HTREEITEM after, const std::string& text);
  void ApplySettings();
  void ForgetAllNodes();
  void RunDeletion(TTreeNode* node);
  void FreeNode(TTreeNode* node);
  // The control's own handling of a query, straight, for the many item and navigation requests.
  LRESULT Query(UINT msg, WPARAM wp, LPARAM lp) const;
  friend class TTreeNode;

  WNDPROC defaultProc_ = nullptr;
  DWORD style_;
  int indent_ = 0;  // 0: the control's own
  HIMAGELIST images_ = nullptr;
  int systemColor_ = COLOR_WINDOW;
  COLORREF color_ = 0;
  int updateDepth_ = 0;
  bool destroying_ = false;
  std::unordered_map<HTREEITEM, TTreeNode*> nodes_;
};

}  // namespace vantrel
