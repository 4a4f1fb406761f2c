/*
 * Shows a table of text cells addressed by column and row, in which row 0 is the column header and
 * rows 1 and up are data. TGridModel keeps every cell as a TCell in rows of equal length and
 * serves the same storage both to the view's data and to its horizontal header. When a cell
 * changes, it signals a repaint of just that range. TGridDelegate reads cells straight from the
 * model to paint tick boxes, progress bars and good or bad marks over the normal item background.
 * TStringGrid hides row 0 in the body, keeps at least that row, ignores writes outside the grid
 * and passes cell and header clicks and double-clicks to optional handlers through Guarded.
 */
#include "ui/TStringGrid.h"

#include "ui/ErrorDisplay.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>
#include <vector>

namespace ui {

namespace {

// Text cells are painted by the default delegate, CheckBox cells as a style tick box with their
// text beside it, and Progress cells as a bar whose percentage is read from their text.
enum class TCellKind { Text, CheckBox, Progress };

// Kind, Checked and Mark are kept apart from Text, so a progress cell's text is its percentage and
// a check box cell's text is drawn beside the box.
struct TCell {
  QString Text;
  QString Hint;
  TCellKind Kind = TCellKind::Text;
  bool Checked = false;
  TCellMark Mark = TCellMark::None;
};

// Fill of the progress bar; the next two fill the disc behind a Good or a Bad mark.
const QColor ProgressColor(0x00, 0xFF, 0x00);
const QColor GoodColor(0x1E, 0x8E, 0x3E);
const QColor BadColor(0xD9, 0x30, 0x25);

// " 42 " gives 42, "150" gives 100 and "-5" gives 0; text that is not an integer gives 0, as toInt
// returns 0 when it fails.
int ProgressValue(const TCell& Cell) {
  return std::clamp(Cell.Text.trimmed().toInt(), 0, 100);
}

} // namespace

// The cells, row by row. Row 0 is also the header strip's model, through headerData.
class TGridModel : public QAbstractTableModel {
public:
  using QAbstractTableModel::QAbstractTableModel;

  // A flat table: any valid parent has no children, and the count includes header row 0.
  int rowCount(const QModelIndex& Parent = {}) const override {
    return Parent.isValid() ? 0 : static_cast<int>(FRows.size());
  }
  int columnCount(const QModelIndex& Parent = {}) const override {
    return Parent.isValid() ? 0 : FColCount;
  }

  // An index outside the cells reads the shared empty cell, so the view gets empty text and no
  // tooltip.
  QVariant data(const QModelIndex& Index, int Role) const override {
    return CellData(At(Index.column(), Index.row()), Role);
  }

  // Only horizontal sections map to row 0's cells; the vertical header and sections past the last
  // column get an empty variant.
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override {
    if (Orientation != Qt::Horizontal || !Contains(Section, 0))
      return {};
    return CellData(At(Section, 0), Role);
  }

  // Row 0 gets no flags, so it cannot be selected, and no cell gets ItemIsEditable.
  Qt::ItemFlags flags(const QModelIndex& Index) const override {
    if (!Index.isValid() || Index.row() == 0)
      return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  }

  bool Contains(int Col, int Row) const {
    return Col >= 0 && Col < FColCount && Row >= 0 && Row < rowCount();
  }

  // Out-of-range positions get one static empty cell that lives for the whole program. A reference
  // to a real cell stays valid only until rows or columns are resized.
  const TCell& At(int Col, int Row) const {
    static const TCell Empty;
    return Contains(Col, Row) ? FRows[Row][Col] : Empty;
  }

  // Changes one cell and repaints only that cell (or its header section).
  template <class TChange> void Change(int Col, int Row, TChange&& Apply) {
    // Outside the grid the change is dropped and nothing is signalled.
    if (!Contains(Col, Row))
      return;
    Apply(FRows[Row][Col]);
    CellChanged(Col, Col, Row);
  }

  // Resets every field of the row, including kind, hint and mark, not just its text; on row 0 this
  // blanks the header texts.
  void ClearRow(int Row) {
    if (!Contains(0, Row))
      return;
    std::fill(FRows[Row].begin(), FRows[Row].end(), TCell{});
    CellChanged(0, FColCount - 1, Row);
  }

  // The begin/end calls around the resize let attached views track the change. Going from 3 to 5
  // rows inserts rows 3 and 4, each with FColCount default cells; going from 3 to 1 removes rows 1
  // and 2.
  void SetRowCount(int Count) {
    int Old = rowCount();
    if (Count > Old) {
      beginInsertRows({}, Old, Count - 1);
      FRows.resize(Count, std::vector<TCell>(FColCount));
      endInsertRows();
    } else if (Count < Old) {
      beginRemoveRows({}, Count, Old - 1);
      FRows.resize(Count);
      endRemoveRows();
    }
  }

  // Every row is resized, header row 0 included, so all rows keep the same length.
  void SetColCount(int Count) {
    int Old = FColCount;
    if (Count > Old) {
      beginInsertColumns({}, Old, Count - 1);
      Resize(Count);
      endInsertColumns();
    } else if (Count < Old) {
      beginRemoveColumns({}, Count, Old - 1);
      Resize(Count);
      endRemoveColumns();
    }
  }

private:
  // Every other role, such as alignment, colour or check state, gets an empty variant and keeps
  // the view's default.
  static QVariant CellData(const TCell& Cell, int Role) {
    if (Role == Qt::DisplayRole)
      return Cell.Text;
    if (Role == Qt::ToolTipRole && !Cell.Hint.isEmpty())
      return Cell.Hint;
    return {};
  }

  // Row 0 is shown only through headerData, so its changes must be signalled as header changes;
  // data rows signal the column range of that one row.
  void CellChanged(int FirstCol, int LastCol, int Row) {
    if (Row == 0) {
      emit headerDataChanged(Qt::Horizontal, FirstCol, LastCol);
      return;
    }
    emit dataChanged(index(Row, FirstCol), index(Row, LastCol));
  }

  void Resize(int Count) {
    FColCount = Count;
    for (std::vector<TCell>& Cells : FRows)
      Cells.resize(Count);
  }

  // One row from the start, so header row 0 exists before any SetRowCount; with FColCount at 0 it
  // holds no cells until SetColCount.
  std::vector<std::vector<TCell>> FRows = std::vector<std::vector<TCell>>(1);
  int FColCount = 0;
};

namespace {

// Paints tick-box and progress cells over the ordinary cell background.
class TGridDelegate : public QStyledItemDelegate {
public:
  // Keeps a reference to the model, which must outlive the delegate; the grid makes both as its
  // children.
  TGridDelegate(const TGridModel& Model, QObject* Parent)
      : QStyledItemDelegate(Parent), FModel(Model) {}

  void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
             const QModelIndex& Index) const override {
    // Drawn as in an active window, so that the row being ripped stays highlighted while the
    // user works in another one, on desktops that grey inactive selections too.
    QStyleOptionViewItem Active = Option;
    Active.state |= QStyle::State_Active;
    const TCell& Cell = FModel.At(Index.column(), Index.row());
    if (Cell.Kind == TCellKind::Text) {
      QStyledItemDelegate::paint(Painter, Active, Index);
      if (Cell.Mark != TCellMark::None)
        PaintMark(Painter, Active.rect, Cell.Mark);
      return;
    }
    // The standard background (selection, hover) is drawn with its text removed, so the cell's
    // text is not painted twice: PaintCheckBox draws it beside the box, and a progress cell shows
    // its percentage instead.
    QStyleOptionViewItem Background = Active;
    initStyleOption(&Background, Index);
    Background.text.clear();
    const QWidget* View = Option.widget;
    View->style()->drawControl(QStyle::CE_ItemViewItem, &Background, Painter, View);
    if (Cell.Kind == TCellKind::CheckBox)
      PaintCheckBox(Painter, Active, Cell);
    else
      PaintProgress(Painter, Active, Cell);
  }

private:
  static void PaintCheckBox(QPainter* Painter, const QStyleOptionViewItem& Option,
                            const TCell& Cell) {
    const QWidget* View = Option.widget;
    QStyleOptionButton Box;
    int Side = View->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, View);
    QRect Area = Option.rect;
    // Alone in its cell the box is centred; beside a text it leads.
    int Left = Cell.Text.isEmpty() ? Area.left() + (Area.width() - Side) / 2 : Area.left() + 3;
    Box.rect = QRect(Left, Area.top() + (Area.height() - Side) / 2, Side, Side);
    Box.state = QStyle::State_Enabled | (Cell.Checked ? QStyle::State_On : QStyle::State_Off);
    View->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &Box, Painter, View);
    if (Cell.Text.isEmpty())
      return;
    // The box starts 3 px in, so the text begins 4 px after it.
    QRect TextArea = Area.adjusted(Side + 7, 0, 0, 0);
    // The Active colour group matches the state forced in paint; selected rows use the highlighted
    // text colour.
    Painter->setPen(Option.palette.color(QPalette::Active, Option.state & QStyle::State_Selected
                                                               ? QPalette::HighlightedText
                                                               : QPalette::Text));
    Painter->drawText(TextArea, Qt::AlignLeft | Qt::AlignVCenter, Cell.Text);
  }

  // A filled disc with a white tick or cross, at the cell's right end.
  static void PaintMark(QPainter* Painter, const QRect& Area, TCellMark Mark) {
    // The disc is inset 3 px from the top, bottom and right: a 22 px row gives a 16 px disc.
    const int Side = Area.height() - 6;
    const QRectF Disc(Area.right() - Side - 3, Area.top() + 3, Side, Side);
    // Saving and restoring keeps antialiasing, pen and brush from carrying over to later cells.
    Painter->save();
    Painter->setRenderHint(QPainter::Antialiasing);
    Painter->setPen(Qt::NoPen);
    Painter->setBrush(Mark == TCellMark::Good ? GoodColor : BadColor);
    Painter->drawEllipse(Disc);
    // The stroke scales with the disc: a 16 px disc gives lines about 2.3 px wide.
    Painter->setPen(QPen(Qt::white, Side / 7.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Maps fractions 0 to 1 of the disc's square to points, so the tick and the cross scale with
    // the row height.
    const auto At = [&](double X, double Y) {
      return QPointF(Disc.left() + X * Disc.width(), Disc.top() + Y * Disc.height());
    };
    if (Mark == TCellMark::Good) {
      const QPointF Tick[] = {At(0.27, 0.52), At(0.44, 0.69), At(0.74, 0.33)};
      Painter->drawPolyline(Tick, 3);
    } else {
      Painter->drawLine(At(0.32, 0.32), At(0.68, 0.68));
      Painter->drawLine(At(0.68, 0.32), At(0.32, 0.68));
    }
    Painter->restore();
  }

  static void PaintProgress(QPainter* Painter, const QStyleOptionViewItem& Option,
                            const TCell& Cell) {
    int Value = ProgressValue(Cell);
    QRect Trough = Option.rect.adjusted(2, 2, -2, -2);
    Painter->fillRect(Trough, Qt::white);
    Painter->setPen(QColor(0x90, 0x9c, 0xaa));
    // The border is drawn one pixel smaller, because a 1 px pen covers one extra pixel on the
    // right and bottom edges.
    Painter->drawRect(Trough.adjusted(0, 0, -1, -1));
    QRect Bar = Trough.adjusted(1, 1, -1, -1);
    // Integer arithmetic: an inner width of 96 at 42% gives a 40 px bar.
    Bar.setWidth(Bar.width() * Value / 100);
    Painter->fillRect(Bar, ProgressColor);
    Painter->setPen(Qt::black);
    Painter->drawText(Trough, Qt::AlignCenter, QStringLiteral("%1%").arg(Value));
  }

  const TGridModel& FModel;
};

} // namespace

// The model and the delegate are children of the grid and are deleted with it.
TStringGrid::TStringGrid(QWidget* Parent) : QTableView(Parent), FModel(new TGridModel(this)) {
  setModel(FModel);
  setItemDelegate(new TGridDelegate(*FModel, this));
  // Whole-row, single and never-editing selection makes the current row the one data row in focus.
  setSelectionBehavior(SelectRows);
  setSelectionMode(SingleSelection);
  setEditTriggers(NoEditTriggers);
  setShowGrid(true);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setTabKeyNavigation(false);

  verticalHeader()->hide();
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setDefaultSectionSize(RowHeight());
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);

  QHeaderView* Header = horizontalHeader();
  Header->setFixedHeight(RowHeight());
  Header->setMinimumSectionSize(1);
  Header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  Header->setSectionResizeMode(QHeaderView::Interactive);
  Header->setSectionsClickable(true);
  Header->setHighlightSections(false);
  Header->setStretchLastSection(false);

  // Row 0 stays in the model as header data; hiding it keeps it out of the body.
  setRowHidden(0, true);
  // Body clicks give rows 1 and up, header clicks row 0, so one handler serves both.
  connect(this, &QAbstractItemView::clicked, this,
          [this](const QModelIndex& Index) { ClickCell(Index.column(), Index.row()); });
  connect(Header, &QHeaderView::sectionClicked, this, [this](int Col) { ClickCell(Col, 0); });
}

std::string TStringGrid::Cells(int Col, int Row) const {
  return FModel->At(Col, Row).Text.toStdString();
}

// Unchanged text is skipped, so repeating a value emits no repaint signal.
void TStringGrid::SetCells(int Col, int Row, const std::string& Text) {
  QString Value = QString::fromStdString(Text);
  if (FModel->At(Col, Row).Text == Value)
    return;
  FModel->Change(Col, Row, [&](TCell& Cell) { Cell.Text = Value; });
}

int TStringGrid::RowCount() const {
  return FModel->rowCount();
}

void TStringGrid::SetRowCount(int Value) {
  // At least one row is kept so header row 0 is never removed; afterwards the current row is moved
  // off the header if needed.
  FModel->SetRowCount(std::max(Value, 1));
  KeepDataRowCurrent();
}

int TStringGrid::ColCount() const {
  return FModel->columnCount();
}

void TStringGrid::SetColCount(int Value) {
  FModel->SetColCount(std::max(Value, 0));
}

int TStringGrid::ColWidths(int Col) const {
  return columnWidth(Col);
}

void TStringGrid::SetColWidths(int Col, int Width) {
  setColumnWidth(Col, Width);
}

void TStringGrid::ClearRow(int Row) {
  FModel->ClearRow(Row);
}

void TStringGrid::AddCheckBox(int Col, int Row, bool State) {
  FModel->Change(Col, Row, [&](TCell& Cell) {
    Cell.Kind = TCellKind::CheckBox;
    Cell.Checked = State;
  });
}

// Returns false and leaves State untouched unless the cell is a check box, which also covers cells
// outside the grid.
bool TStringGrid::GetCheckBoxState(int Col, int Row, bool& State) const {
  const TCell& Cell = FModel->At(Col, Row);
  if (Cell.Kind != TCellKind::CheckBox)
    return false;
  State = Cell.Checked;
  return true;
}

// The mark is cleared because progress cells never paint one.
void TStringGrid::AddProgress(int Col, int Row) {
  FModel->Change(Col, Row, [](TCell& Cell) {
    Cell.Kind = TCellKind::Progress;
    Cell.Mark = TCellMark::None;
  });
}

// The cell reverts to Text and keeps its text, so the last percentage stays shown as plain text.
void TStringGrid::RemoveProgress(int Col, int Row) {
  if (FModel->At(Col, Row).Kind != TCellKind::Progress)
    return;
  FModel->Change(Col, Row, [](TCell& Cell) { Cell.Kind = TCellKind::Text; });
}

TCellMark TStringGrid::CellMark(int Col, int Row) const {
  return FModel->At(Col, Row).Mark;
}

void TStringGrid::SetCellMark(int Col, int Row, TCellMark Mark) {
  FModel->Change(Col, Row, [&](TCell& Cell) { Cell.Mark = Mark; });
}

std::string TStringGrid::CellHint(int Col, int Row) const {
  return FModel->At(Col, Row).Hint.toStdString();
}

void TStringGrid::SetCellHint(int Col, int Row, const std::string& Text) {
  FModel->Change(Col, Row, [&](TCell& Cell) { Cell.Hint = QString::fromStdString(Text); });
}

int TStringGrid::Row() const {
  QModelIndex Current = currentIndex();
  // No current index reads as 0, the header row, which KeepDataRowCurrent takes as no data row
  // being current.
  return Current.isValid() ? Current.row() : 0;
}

void TStringGrid::SetRow(int Value) {
  // Header row 0 and rows past the end are ignored, so the current row never becomes the hidden
  // row.
  if (Value < 1 || Value >= RowCount())
    return;
  // Keeps the current column; with no current index the column is -1, which becomes 0.
  int Col = std::max(currentIndex().column(), 0);
  selectionModel()->setCurrentIndex(FModel->index(Value, Col), QItemSelectionModel::ClearAndSelect |
                                                                   QItemSelectionModel::Rows);
}

void TStringGrid::SetOnClickCell(std::function<void(int Col, int Row)> Handler) {
  FOnClickCell = std::move(Handler);
}

void TStringGrid::SetOnDblClick(std::function<void()> Handler) {
  FOnDblClick = std::move(Handler);
}

void TStringGrid::mouseDoubleClickEvent(QMouseEvent* Event) {
  // The base handler runs first, so the selection follows the click before the handler is called.
  QTableView::mouseDoubleClickEvent(Event);
  if (!FDblClickEnabled)
    return;
  // Copies, since a handler may replace itself.
  if (std::function<void()> Handler = FOnDblClick)
    Guarded(Handler);
}

void TStringGrid::ClickCell(int Col, int Row) {
  // The handler is copied for the same reason as in mouseDoubleClickEvent and is called through
  // Guarded.
  if (std::function<void(int, int)> Handler = FOnClickCell)
    Guarded([&] { Handler(Col, Row); });
}

void TStringGrid::KeepDataRowCurrent() {
  // With only the header row left, SetRow does nothing and no row is current.
  if (Row() < 1)
    SetRow(1);
}

} // namespace ui
