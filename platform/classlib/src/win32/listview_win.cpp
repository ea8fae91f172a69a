// TListView's Win32 half: the common controls' list view in report view,
// with check boxes as state images (LVS_EX_CHECKBOXES) and the drop-target
// mark as the item state LVIS_DROPHILITED.
#include "classlib/comctrls.h"
#include "classlib_p.h"

namespace classlib {
namespace {

// The state image of a check box: 1 unchecked, 2 checked (commctrl.h).
constexpr UINT CheckImage(bool checked) { return INDEXTOSTATEIMAGEMASK(checked ? 2 : 1); }

void SetStyleBit(HWND window, LONG_PTR bit, bool on) {
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  const LONG_PTR wanted = on ? style | bit : style & ~bit;
  if (wanted != style) SetWindowLongPtrW(window, GWL_STYLE, wanted);
}

}  // namespace

TListView::TListView(TComponent* owner)
    : TControl(owner, CreateChildWindow(WC_LISTVIEWW, LVS_REPORT | LVS_SINGLESEL | LVS_SHAREIMAGELISTS,
                                        WS_EX_CLIENTEDGE, owner)) {
  SetTabStop(true);
  SetRowSelect(false);
  SetHideSelection(true);
  SetNotifyHandler(Widget(), [this](UINT message, WPARAM, LPARAM lParam, LRESULT& result) {
    if (message != WM_NOTIFY) return false;
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header->code == LVN_BEGINDRAG) {
      DragStartFromSystem(this, Widget());
      result = 0;
      return true;
    }
    if (header->code != LVN_ITEMCHANGED) return false;
    // A check box the user clicked: the item keeps the mark. Changes made
    // while the items are synced to the window are not the user's.
    const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
    if (FSyncing || !FCheckboxes || !(change->uChanged & LVIF_STATE)) return false;
    if (((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK) == 0) return false;
    const UINT image = change->uNewState & LVIS_STATEIMAGEMASK;
    if (change->iItem >= 0 && change->iItem < ItemCount() && image != 0)
      FItems[static_cast<std::size_t>(change->iItem)]->FChecked = image == CheckImage(true);
    return false;
  });
}

void TListView::InsertRow(int index) {
  LVITEMW row{};
  row.mask = LVIF_TEXT;
  row.iItem = index;
  row.pszText = const_cast<wchar_t*>(L"");
  SendMessageW(Widget(), LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&row));
}

void TListView::SetRowSelect(bool on) {
  FRowSelect = on;
  ListView_SetExtendedListViewStyleEx(Widget(), LVS_EX_FULLROWSELECT, on ? LVS_EX_FULLROWSELECT : 0);
}

void TListView::SetHideSelection(bool on) {
  FHideSelection = on;
  SetStyleBit(Widget(), LVS_SHOWSELALWAYS, !on);
  InvalidateRect(Widget(), nullptr, TRUE);
}

void TListView::SyncColumns() {
  while (ListView_DeleteColumn(Widget(), 0)) {
  }
  for (std::size_t i = 0; i < FColumns.size(); ++i) {
    std::wstring caption = Wide(FColumns[i].Caption);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.cx = FColumns[i].Width;
    column.pszText = caption.data();
    column.iSubItem = static_cast<int>(i);
    SendMessageW(Widget(), LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
  }
}

TListItem* TListView::ItemAt(int x, int y) const {
  LVHITTESTINFO hit{};
  hit.pt = {x, y};
  const int index = ListView_HitTest(Widget(), &hit);
  return index >= 0 && index < ItemCount() && (hit.flags & LVHT_ONITEM) ? Item(index) : nullptr;
}

bool TListView::DragImage(int x, int y, TDragImage& image) const {
  TListItem* item = ItemAt(x, y);
  if (!item) return TControl::DragImage(x, y, image);
  // The whole row across every column, as it looks now.
  RECT row{};
  ListView_GetItemRect(Widget(), item->Index(), &row, LVIR_BOUNDS);
  RECT client{};
  GetClientRect(Widget(), &client);
  row.left = std::max(row.left, client.left);
  row.right = std::min(row.right, client.right);
  image.List = GrabWindow(Widget(), row);
  image.HotSpot = {x - row.left, y - row.top};
  image.Size = {row.right - row.left, row.bottom - row.top};
  return image.List != nullptr;
}

bool TListItem::Selected() const {
  return (ListView_GetItemState(FOwner->Widget(), Index(), LVIS_SELECTED) & LVIS_SELECTED) != 0;
}

void TListItem::SetSelected(bool selected) {
  ListView_SetItemState(FOwner->Widget(), Index(), selected ? LVIS_SELECTED : 0, LVIS_SELECTED);
}

void TListItem::Sync() {
  HWND list = FOwner->Widget();
  if (Index() >= ListView_GetItemCount(list)) return;
  // While the window is told what the item holds, its change notifications
  // are not the user's; the flag drops however this ends.
  struct TSyncing {
    bool& Flag;
    explicit TSyncing(bool& flag) : Flag(flag) { Flag = true; }
    ~TSyncing() { Flag = false; }
  } syncing(FOwner->FSyncing);
  auto setText = [&](int column, const std::string& text) {
    std::wstring wide = Wide(text);
    LVITEMW cell{};
    cell.iSubItem = column;
    cell.pszText = wide.data();
    SendMessageW(list, LVM_SETITEMTEXTW, Index(), reinterpret_cast<LPARAM>(&cell));
  };
  setText(0, FCaption);
  for (std::size_t i = 0; i < FSubItems.size(); ++i) setText(static_cast<int>(i) + 1, FSubItems[i]);
  // Turning the check boxes on or off gives every row a fresh state image,
  // so the style follows the list before the row's own mark is set.
  const bool boxes = (ListView_GetExtendedListViewStyle(list) & LVS_EX_CHECKBOXES) != 0;
  if (boxes != FOwner->FCheckboxes)
    ListView_SetExtendedListViewStyleEx(list, LVS_EX_CHECKBOXES, FOwner->FCheckboxes ? LVS_EX_CHECKBOXES : 0);
  const UINT image = FOwner->FCheckboxes ? CheckImage(FChecked) : 0;
  ListView_SetItemState(list, Index(), image | (FDropTarget ? LVIS_DROPHILITED : 0),
                        LVIS_STATEIMAGEMASK | LVIS_DROPHILITED);
}

}  // namespace classlib
