// TListView's platform-free half: the items and their check marks, the
// drop-target mark, scaling and the stored layout's entries. The widget's
// half is listview_qt.cpp / listview_win.cpp.
#include "classlib/comctrls.h"
#include "classlib_p.h"

namespace classlib {

TListView::~TListView() = default;

void TListView::SetCheckboxes(bool on) {
  if (on == FCheckboxes && !FRowsStale) return;
  // The rows' check marks live in the items, not in the widget, so hiding
  // the boxes loses none of them. Should a row fail to follow, the next
  // request brings every row in line again, even with the same value.
  FCheckboxes = on;
  FRowsStale = true;
  for (auto& item : FItems) item->Sync();
  FRowsStale = false;
}

void TListView::AddColumn(const TListColumn& column) {
  FColumns.push_back(column);
  SyncColumns();
}

TListItem* TListView::AddItem() {
  FItems.push_back(std::unique_ptr<TListItem>(new TListItem(this, static_cast<int>(FItems.size()))));
  InsertRow(static_cast<int>(FItems.size()) - 1);
  FItems.back()->Sync();
  return FItems.back().get();
}

TListItem* TListView::DropTarget() const {
  for (const auto& item : FItems)
    if (item->FDropTarget) return item.get();
  return nullptr;
}

TListItem* TListView::Selected() const {
  for (const auto& item : FItems)
    if (item->Selected()) return item.get();
  return nullptr;
}

void TListView::SetDropTarget(TListItem* target) {
  for (auto& item : FItems) {
    bool mark = item.get() == target;
    if (item->FDropTarget != mark) {
      item->FDropTarget = mark;
      item->Sync();
    }
  }
}

void TListView::DragOver(TObject* source, int x, int y, TDragState state, bool& accept) {
  TControl::DragOver(source, x, y, state, accept);
  // The mark follows an accepted drag from row to row and goes with it.
  SetDropTarget(state != TDragState::dsDragLeave && accept ? ItemAt(x, y) : nullptr);
}

void TListView::ChangeScale(int multiplier, int divisor) {
  TControl::ChangeScale(multiplier, divisor);
  for (TListColumn& c : FColumns) c.Width = MulDiv(c.Width, multiplier, divisor);
  SyncColumns();
}

bool TListView::SetLayoutProperty(const std::string& name, const TLayoutValue& v, TLayoutLoader& loader) {
  if (name == "ViewStyle") {
    if (loader.Enum<TViewStyle>(v, {{"vsIcon", TViewStyle::vsIcon},
                                    {"vsSmallIcon", TViewStyle::vsSmallIcon},
                                    {"vsList", TViewStyle::vsList},
                                    {"vsReport", TViewStyle::vsReport}}) != TViewStyle::vsReport)
      loader.Fail("only report view is supported");
  } else if (name == "Checkboxes") {
    SetCheckboxes(loader.Bool(v));
  } else if (name == "RowSelect") {
    SetRowSelect(loader.Bool(v));
  } else if (name == "HideSelection") {
    SetHideSelection(loader.Bool(v));
  } else {
    return TControl::SetLayoutProperty(name, v, loader);
  }
  return true;
}

bool TListView::AddLayoutEntry(const TLayoutObject& entry, TLayoutLoader& loader) {
  if (entry.Keyword == "column") {
    TListColumn column;
    for (const TLayoutProperty& p : entry.Properties) {
      loader.At(p);
      if (p.Name == "Caption")
        column.Caption = loader.String(p.Value);
      else if (p.Name == "Width")
        column.Width = loader.Int(p.Value);
      else
        loader.Fail("no such property of a column");
    }
    AddColumn(column);
    return true;
  }
  if (entry.Keyword != "item") return false;
  TListItem* item = AddItem();
  for (const TLayoutProperty& p : entry.Properties) {
    loader.At(p);
    if (p.Name == "Caption")
      item->SetCaption(loader.String(p.Value));
    else if (p.Name == "SubItems")
      item->SetSubItems(loader.Strings(p.Value));
    else if (p.Name == "ImageIndex")
      item->ImageIndex = loader.Int(p.Value);
    else if (p.Name == "StateIndex")
      item->StateIndex = loader.Int(p.Value);
    else if (p.Name == "OverlayIndex")
      item->OverlayIndex = loader.Int(p.Value);
    else if (p.Name == "Checked")
      item->SetChecked(loader.Bool(p.Value));
    else
      loader.Fail("no such property of a list item");
  }
  return true;
}

void TListItem::SetCaption(const std::string& caption) {
  FCaption = caption;
  Sync();
}

void TListItem::SetSubItems(std::vector<std::string> subItems) {
  FSubItems = std::move(subItems);
  Sync();
}

void TListItem::SetChecked(bool checked) {
  FChecked = checked;
  Sync();
}

}  // namespace classlib
