// The published shell folder tree: the folder tree with the shell's commands on its nodes (keys,
// the shell's context menu, renaming in place, Send To) and OLE drag and drop in both directions.
#pragma once
#include <windows.h>
#include <oleidl.h>

#include <functional>
#include <string>

#include "shell/droptarget.h"
#include "shell/shelltree.h"

namespace vantrel {

class TPTShellTree;
using TPTShEditingEvent = std::function<void(TPTShellTree& sender, TTreeNode* node, bool& allowEdit)>;
using TPTShEditedEvent = std::function<void(TPTShellTree& sender, TTreeNode* node, std::string& text)>;

class TPTShellTree : public TPTCustomShellTree, private TPTDropTargetOwner {
 public:
  TPTShellTree(TWinControl* parent, int left, int top, int width, int height);
  ~TPTShellTree() override;

  void SetBaseFolder(TPTShellLocator* locator) { BaseFolder().Assign(locator); }

  // May the label of a node be edited (fired before the shell is asked), and the text a finished
  // edit gives (may be changed before the shell renames the item).
  TPTShEditingEvent OnEditing;
  TPTShEditedEvent OnEdited;

  // Runs a shell verb ("delete", "paste"..., or a command offset as MAKEINTRESOURCE) on the item of
  // node through its context menu, with OwnerWindow as the owner of the shell's questions, then
  // refreshes (not after "copy" and "cut", which change nothing on disk). Nothing for the root or
  // a node without shell data, and nothing when no command of the menu offers the verb; true when
  // a command ran. Raises ShellError when the item's menu cannot be had.
  bool InvokeVerb(TTreeNode* node, const char* verb);
  // Starts editing the label of node (nothing when the tree is read-only).
  void EditLabel(TTreeNode* node);

  // Drag state, for the owner and for tests.
  TTreeNode* DragNode() const { return dragNode_; }
  bool DropTargetRegistered() const { return dropRegistration_.Registered(); }

  // The operations of the registered drop target (screen coordinates), overridable.
  virtual HRESULT DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect);
  virtual HRESULT DragOver(DWORD keys, POINTL point, DWORD* effect);
  virtual HRESULT DragLeave();
  virtual HRESULT Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect);

  LRESULT Notify(NMHDR* header) override;

 protected:
  void BeginOleDrag(TTreeNode* node, bool rightButton) override;
  void RegisterDropTarget() override;
  void RevokeDropTarget() override;
  void KeyDown(WORD& key, unsigned shift) override;
  void NodeContextMenuHook(TTreeNode* node, POINT& pos, TPopupMenu*& menu) override;
  LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void Delete(TTreeNode* node) override;

 private:
  HRESULT DoDragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override {
    return DragEnter(data, keys, point, effect);
  }
  HRESULT DoDragOver(DWORD keys, POINTL point, DWORD* effect) override { return DragOver(keys, point, effect); }
  HRESULT DoDragLeave() override { return DragLeave(); }
  HRESULT DoDrop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override {
    return Drop(data, keys, point, effect);
  }

  // Drops and drags.
  TTreeNode* NodeAtScreen(POINTL point) const;
  void SetDropHighlight(TTreeNode* node);
  TTreeNode* DropHighlight() const;
  void AutoScrollAndHover(POINT client);
  void HoverExpand(POINT client);
  // Commands.
  bool BeginLabelEdit(NMTVDISPINFOA* info);
  void EndLabelEdit(NMTVDISPINFOA* info);
  void ShowShellMenu(TTreeNode* node, POINT client);
  void SendTo(TTreeNode* node, int index);

  TTreeNode* editedNode_ = nullptr;  // the node whose label is being edited
  TTreeNode* dragNode_ = nullptr;
  IDataObject* draggedOver_ = nullptr;  // one reference from DragEnter to DragLeave or Drop
  DWORD enterKeys_ = 0;
  TPTDragScroller scroller_;
  TPTDropRegistration dropRegistration_;
};

}  // namespace vantrel
