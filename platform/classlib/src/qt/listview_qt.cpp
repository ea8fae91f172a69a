// TListView's Qt half: a flat QTreeWidget in report view.
#include <QHeaderView>
#include <QTreeWidget>

#include "classlib/comctrls.h"
#include "classlib_p.h"

namespace classlib {

// The list's widget: a flat tree in report view.
class TListView::TTree : public QTreeWidget {
 public:
  // A flat list: no root decoration and no expanding. There are no columns until SyncColumns sets
  // them.
  TTree() {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setDragEnabled(false);  // dragging is the class library's own
    setSelectionMode(QAbstractItemView::SingleSelection);
    header()->setStretchLastSection(false);  // columns keep their stored widths
    setColumnCount(0);
  }
};

// Mouse events of an item view arrive at its viewport, which is why that is watched too. Clicking
// a checkbox copies the check state into the matching FItems entry.
TListView::TListView(TComponent* owner) : TControl(owner, new TTree) {
  TTree* tree = Tree();
  WatchMouse(tree->viewport());
  SetTabStop(true);
  SetRowSelect(false);
  SetHideSelection(true);
  QObject::connect(tree, &QTreeWidget::itemChanged, tree, [this](QTreeWidgetItem* item, int column) {
    // Skipped while Sync writes the row, when checkboxes are off, and for columns other than the
    // first.
    if (FSyncing || !FCheckboxes || column != 0) return;
    int index = Tree()->indexOfTopLevelItem(item);
    if (index >= 0) FItems[static_cast<std::size_t>(index)]->FChecked = item->checkState(0) == Qt::Checked;
  });
}

// The index is ignored; the new row is always appended.
void TListView::InsertRow(int) { Tree()->addTopLevelItem(new QTreeWidgetItem); }

TListView::TTree* TListView::Tree() const { return static_cast<TTree*>(Widget()); }

void TListView::SetRowSelect(bool on) {
  FRowSelect = on;
  Tree()->setSelectionBehavior(on ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
  Tree()->setAllColumnsShowFocus(on);
}

// When on, the inactive highlight colours come from the style's standard palette. When off, they
// copy the active ones, so the selection looks the same after the list loses focus.
void TListView::SetHideSelection(bool on) {
  FHideSelection = on;
  QPalette palette = Tree()->palette();
  const QPalette base = Tree()->style() ? Tree()->style()->standardPalette() : palette;
  for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
    palette.setColor(QPalette::Inactive, role,
                     on ? base.color(QPalette::Inactive, role) : palette.color(QPalette::Active, role));
  Tree()->setPalette(palette);
}

// Column count, header labels and widths are all rebuilt from FColumns.
void TListView::SyncColumns() {
  QStringList labels;
  for (const TListColumn& c : FColumns) labels << QString::fromStdString(c.Caption);
  Tree()->setColumnCount(static_cast<int>(FColumns.size()));
  Tree()->setHeaderLabels(labels);
  for (std::size_t i = 0; i < FColumns.size(); ++i)
    Tree()->setColumnWidth(static_cast<int>(i), FColumns[i].Width);
}

// x and y are in the tree widget's coordinates. Points over the header or a scroll bar fall
// outside the viewport and give null.
TListItem* TListView::ItemAt(int x, int y) const {
  QPoint p = Tree()->viewport()->mapFrom(Tree(), QPoint(x, y));
  if (!Tree()->viewport()->rect().contains(p)) return nullptr;
  QTreeWidgetItem* item = Tree()->itemAt(p);
  int index = item ? Tree()->indexOfTopLevelItem(item) : -1;
  return index >= 0 ? FItems[static_cast<std::size_t>(index)].get() : nullptr;
}

// Grabs the whole row under the point as the drag picture, widened to the full header. For
// example, a row ending at x 149 under a header 300 wide is grabbed up to x 299. Points not on a
// row fall back to TControl's image.
bool TListView::DragImage(int x, int y, TDragImage& image) const {
  TListItem* item = ItemAt(x, y);
  if (!item) return TControl::DragImage(x, y, image);
  QTreeWidgetItem* row = Tree()->topLevelItem(item->Index());
  QRect rect = Tree()->visualItemRect(row);
  rect.setLeft(0);
  rect.setRight(std::max(rect.right(), Tree()->header()->length() - 1));
  image.Pixmap = Tree()->viewport()->grab(rect);
  // The hot spot is the press point relative to the grabbed rectangle, both taken in viewport
  // coordinates.
  image.HotSpot = Tree()->viewport()->mapFrom(Tree(), QPoint(x, y)) - rect.topLeft();
  return !image.Pixmap.isNull();
}

bool TListItem::Selected() const {
  QTreeWidgetItem* row = FOwner->Tree()->topLevelItem(Index());
  return row && row->isSelected();
}

// Does nothing when no row exists at the item's index.
void TListItem::SetSelected(bool selected) {
  if (QTreeWidgetItem* row = FOwner->Tree()->topLevelItem(Index())) row->setSelected(selected);
}

// Writes the item's caption, subitems, check state and drop-target marking into its row.
void TListItem::Sync() {
  QTreeWidgetItem* row = FOwner->Tree()->topLevelItem(Index());
  if (!row) return;
  // While the widget is told what the item holds, its change signals are
  // not the user's; the flag drops however this ends.
  struct TSyncing {
    bool& Flag;
    explicit TSyncing(bool& flag) : Flag(flag) { Flag = true; }
    ~TSyncing() { Flag = false; }
  } syncing(FOwner->FSyncing);
  row->setText(0, QString::fromStdString(FCaption));
  for (std::size_t i = 0; i < FSubItems.size(); ++i)
    row->setText(static_cast<int>(i) + 1, QString::fromStdString(FSubItems[i]));
  Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  if (FOwner->FCheckboxes) {
    row->setFlags(flags | Qt::ItemIsUserCheckable);
    row->setCheckState(0, FChecked ? Qt::Checked : Qt::Unchecked);
  } else {
    row->setFlags(flags);
    // Clearing the check-state role removes the checkbox from the row.
    row->setData(0, Qt::CheckStateRole, QVariant());
  }
  const QBrush mark =
      FDropTarget ? FOwner->Tree()->palette().brush(QPalette::Active, QPalette::Highlight) : QBrush();
  const QBrush markText =
      FDropTarget ? FOwner->Tree()->palette().brush(QPalette::Active, QPalette::HighlightedText) : QBrush();
  // Marks at least column 0, so a list without columns still marks the caption. An empty brush
  // restores the default colours.
  for (int c = 0; c < std::max(1, FOwner->ColumnCount()); ++c) {
    row->setBackground(c, mark);
    row->setForeground(c, markText);
  }
}

}  // namespace classlib
