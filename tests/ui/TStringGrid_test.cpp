/*
 * Tests for ui::TStringGrid, a six-column track list whose row 0 appears only in the horizontal
 * header strip. TStringGridTest builds the grid on screen with seven data rows, then drives it two
 * ways: through its setters, and through real mouse and key events from QTest aimed at cell
 * centres. Pixels are checked by grabbing the viewport. The bar is found by counting columns that
 * contain pure lime, and the marks by counting pixels close to a given colour. Handlers are
 * installed as lambdas that record the column, row or event order they are called with.
 */
#include "ui/TStringGrid.h"

#include "runtime/Exception.h"
#include "tests/ui/RecordedErrors.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Pixel widths of the six columns, which total 509 in a 526-pixel-wide grid, so every column is
// visible without scrolling.
const int Widths[] = {18, 35, 81, 65, 65, 245};
const char* const Headers[] = {"", "Num", "Title", "Length", "Output", "Track Status"};

// The track grid as the main window sets it up, with a few data rows, on screen.
class TStringGridTest : public testing::Test {
protected:
  TStringGridTest() {
    Grid.resize(526, 353);
    Grid.SetColCount(6);
    for (int Col = 0; Col < 6; ++Col) {
      Grid.SetColWidths(Col, Widths[Col]);
      Grid.SetCells(Col, 0, Headers[Col]);
    }
    FillRows(7);
    Grid.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&Grid));
  }

  // Sets the row count to Count + 1 because row 0 is the header. Columns 3 and 4 are left empty,
  // and every data row gets a ticked box.
  void FillRows(int Count) {
    Grid.SetRowCount(Count + 1);
    for (int Row = 1; Row <= Count; ++Row) {
      Grid.AddCheckBox(0, Row, true);
      Grid.SetCells(1, Row, std::to_string(Row));
      Grid.SetCells(2, Row, "Track" + std::to_string(Row));
      Grid.SetCells(5, Row, "Prepared");
    }
  }

  // Where a click on the cell lands, and on which widget: row 0 is the header strip.
  std::pair<QWidget*, QPoint> CellCentre(int Col, int Row) {
    // Row 0 is aimed at the header viewport; sectionViewportPosition allows for horizontal
    // scrolling.
    if (Row == 0) {
      QHeaderView* Header = Grid.horizontalHeader();
      return {Header->viewport(),
              QPoint(Header->sectionViewportPosition(Col) + Header->sectionSize(Col) / 2,
                     Header->height() / 2)};
    }
    return {Grid.viewport(), Grid.visualRect(Grid.model()->index(Row, Col)).center()};
  }

  void Click(int Col, int Row) {
    auto [Target, Point] = CellCentre(Col, Row);
    QTest::mouseClick(Target, Qt::LeftButton, {}, Point);
  }

  // What a user's double-click delivers: a click, then a press that is also a double-click.
  void DoubleClick(int Col, int Row) {
    auto [Target, Point] = CellCentre(Col, Row);
    QTest::mouseClick(Target, Qt::LeftButton, {}, Point);
    QTest::mouseDClick(Target, Qt::LeftButton, {}, Point);
  }

  // The share of the cell's pixel columns that show the bar's lime green.
  double LimeShare(int Col, int Row) {
    // The whole viewport is grabbed once, and the cell rectangle is taken in the same viewport
    // coordinates.
    QImage Image = Grid.viewport()->grab().toImage();
    QRect Cell = Grid.visualRect(Grid.model()->index(Row, Col));
    int Lime = 0;
    // Each pixel column counts at most once, because the break stops at the first lime pixel. A
    // bar 120 columns wide in the 245-pixel status cell gives 120 / 245, about 0.49.
    for (int X = Cell.left(); X <= Cell.right(); ++X)
      for (int Y = Cell.top(); Y <= Cell.bottom(); ++Y)
        if (Image.pixel(X, Y) == qRgb(0x00, 0xFF, 0x00)) {
          ++Lime;
          break;
        }
    return double(Lime) / Cell.width();
  }

  ui::TStringGrid Grid;
};

TEST_F(TStringGridTest, CellsReadBackWhatWasWritten) {
  Grid.SetCells(2, 3, "Überlänge – Intro");
  EXPECT_EQ(Grid.Cells(2, 3), "Überlänge – Intro");
  EXPECT_EQ(Grid.Cells(2, 0), "Title");
  EXPECT_EQ(Grid.Cells(1, 7), "7");
  EXPECT_EQ(Grid.Cells(3, 1), "");
}

TEST_F(TStringGridTest, CellsOutsideTheGridReadEmptyAndIgnoreWrites) {
  // The cases are: row 8, past the last data row 7; column 6, past the last column 5; negative
  // indices; and row 100.
  for (auto [Col, Row] : {std::pair{5, 8}, {6, 1}, {-1, 1}, {0, -1}, {5, 100}}) {
    Grid.SetCells(Col, Row, "completed");
    Grid.AddProgress(Col, Row);
    Grid.AddCheckBox(Col, Row, true);
    EXPECT_EQ(Grid.Cells(Col, Row), "") << Col << "," << Row;
    bool State = false;
    EXPECT_FALSE(Grid.GetCheckBoxState(Col, Row, State));
  }
  // Eight rows is still the header plus seven, so the writes did not grow the grid.
  EXPECT_EQ(Grid.RowCount(), 8);
}

TEST_F(TStringGridTest, TheRowCountKeepsTheHeaderRow) {
  Grid.SetRowCount(13);
  EXPECT_EQ(Grid.RowCount(), 13);
  Grid.SetRowCount(2);
  EXPECT_EQ(Grid.RowCount(), 2);
  // Asking for zero rows still leaves the header row, and its texts survive.
  Grid.SetRowCount(0);
  EXPECT_EQ(Grid.RowCount(), 1);
  for (int Col = 0; Col < 6; ++Col)
    EXPECT_EQ(Grid.Cells(Col, 0), Headers[Col]);
  EXPECT_EQ(Grid.horizontalHeader()->model()->headerData(2, Qt::Horizontal).toString(), "Title");
}

TEST_F(TStringGridTest, RowsAddedAfterShrinkingAreEmpty) {
  Grid.SetRowCount(2);
  Grid.SetRowCount(5);
  // Shrinking keeps the surviving row's contents, while rows 2 to 4 come back without text or a
  // box.
  EXPECT_EQ(Grid.Cells(2, 1), "Track1");
  EXPECT_EQ(Grid.Cells(2, 3), "");
  bool State = false;
  EXPECT_FALSE(Grid.GetCheckBoxState(0, 3, State));
}

TEST_F(TStringGridTest, EveryRowIs21PixelsHighAndTheHeaderRowToo) {
  Grid.SetRowCount(30);
  for (int Row : {1, 2, 29})
    EXPECT_EQ(Grid.rowHeight(Row), 21) << Row;
  EXPECT_EQ(Grid.horizontalHeader()->height(), 21);
  // Viewport y = 1 already falls in row 1, because the header row is not drawn in the body.
  EXPECT_EQ(Grid.rowAt(1), 1) << "row 0 shows in the header strip only";
  EXPECT_FALSE(Grid.verticalHeader()->isVisible());
  EXPECT_EQ(Grid.ColWidths(5), 245);
}

TEST_F(TStringGridTest, TheUserResizesAColumnByDraggingItsHeaderEdge) {
  QWidget* Header = Grid.horizontalHeader()->viewport();
  // The last pixel of column 2 in the header, 18 + 35 + 81 - 1 = 133. Dragging 40 pixels right
  // should make column 2 121 wide and leave column 1 alone.
  QPoint Edge(Widths[0] + Widths[1] + Widths[2] - 1, 10);
  QTest::mousePress(Header, Qt::LeftButton, {}, Edge);
  QTest::mouseMove(Header, Edge + QPoint(40, 0));
  QTest::mouseRelease(Header, Qt::LeftButton, {}, Edge + QPoint(40, 0));
  EXPECT_EQ(Grid.ColWidths(2), Widths[2] + 40);
  EXPECT_EQ(Grid.ColWidths(1), Widths[1]);
}

TEST_F(TStringGridTest, ClearRowEmptiesEveryCellOfTheRow) {
  Grid.SetCells(5, 2, "40");
  Grid.AddProgress(5, 2);
  Grid.SetCellHint(5, 2, "Device is not ready.");
  // Row 2 had a ticked box, texts, a bar and a hint; all of these must go. Row 3 must stay as it
  // was.
  Grid.ClearRow(2);
  bool State = false;
  EXPECT_FALSE(Grid.GetCheckBoxState(0, 2, State));
  for (int Col = 0; Col < 6; ++Col)
    EXPECT_EQ(Grid.Cells(Col, 2), "") << Col;
  EXPECT_EQ(LimeShare(5, 2), 0);
  EXPECT_FALSE(Grid.model()->index(2, 5).data(Qt::ToolTipRole).isValid());
  EXPECT_EQ(Grid.Cells(2, 3), "Track3");
}

TEST_F(TStringGridTest, ATickBoxKeepsTheStateItWasGiven) {
  Grid.AddCheckBox(0, 2, false);
  bool State = true;
  ASSERT_TRUE(Grid.GetCheckBoxState(0, 2, State));
  EXPECT_FALSE(State);
  // Row 3 still has the ticked box from FillRows; column 2 never got a box, so the query fails
  // there.
  ASSERT_TRUE(Grid.GetCheckBoxState(0, 3, State));
  EXPECT_TRUE(State);
  EXPECT_FALSE(Grid.GetCheckBoxState(2, 2, State));
}

TEST_F(TStringGridTest, AClickOnATickBoxLeavesItsStateToTheHandler) {
  // The box stays ticked: the grid does not toggle it on a click.
  Click(0, 2);
  bool State = false;
  ASSERT_TRUE(Grid.GetCheckBoxState(0, 2, State));
  EXPECT_TRUE(State);
}

TEST_F(TStringGridTest, ATickedAndAnUntickedBoxLookDifferent) {
  // Moves the current row away from row 2, so all three grabs show it unselected.
  Grid.SetRow(7);
  QRect Box = Grid.visualRect(Grid.model()->index(2, 0));
  QImage Ticked = Grid.viewport()->grab(Box).toImage();
  Grid.AddCheckBox(0, 2, false);
  QImage Unticked = Grid.viewport()->grab(Box).toImage();
  EXPECT_NE(Ticked, Unticked);
  Grid.AddCheckBox(0, 2, true);
  // Ticking again gives exactly the first image.
  EXPECT_EQ(Grid.viewport()->grab(Box).toImage(), Ticked);
}

TEST_F(TStringGridTest, TheCurrentRowIsADataRowAndIsSelectedWhole) {
  EXPECT_EQ(Grid.Row(), 1);
  Grid.SetRow(4);
  EXPECT_EQ(Grid.Row(), 4);
  // Header row 0 and row 8, past the end, are both ignored, so row 4 stays current.
  Grid.SetRow(0);
  Grid.SetRow(8);
  EXPECT_EQ(Grid.Row(), 4);
  Click(2, 6);
  EXPECT_EQ(Grid.Row(), 6);
  QModelIndexList Selected = Grid.selectionModel()->selectedIndexes();
  // One selected index per column: the whole row 6 is selected.
  EXPECT_EQ(Selected.size(), 6);
  for (const QModelIndex& Index : Selected)
    EXPECT_EQ(Index.row(), 6);
}

TEST_F(TStringGridTest, AClickOnTheHeaderRowSelectsNothing) {
  Grid.SetRow(3);
  Click(2, 0);
  EXPECT_EQ(Grid.Row(), 3);
}

TEST_F(TStringGridTest, EmptyingTheListLeavesRowOneCurrent) {
  Grid.SetRow(5);
  // Only one data row remains, so the current row falls back to 1; with no data rows it becomes 0.
  Grid.SetRowCount(2);
  EXPECT_EQ(Grid.Row(), 1);
  Grid.SetRowCount(1);
  EXPECT_EQ(Grid.Row(), 0);
  Grid.SetRowCount(13);
  EXPECT_EQ(Grid.Row(), 1);
}

TEST_F(TStringGridTest, NothingIsEditedInPlace) {
  DoubleClick(2, 3);
  // Typing and Return after a double-click must not open an editor or change the text.
  QTest::keyClicks(Grid.viewport(), "Intro");
  QTest::keyClick(Grid.viewport(), Qt::Key_Return);
  EXPECT_EQ(Grid.Cells(2, 3), "Track3");
}

// A desktop palette that greys the selection of inactive windows, for one test.
class TGreyingDesktop {
public:
  // Saves the application palette, then greys the inactive highlight. The destructor restores the
  // saved palette, and copying is deleted so it is restored only once.
  TGreyingDesktop() : FDesktop(QApplication::palette()) {
    QPalette Greying = FDesktop;
    Greying.setColor(QPalette::Inactive, QPalette::Highlight, Qt::gray);
    QApplication::setPalette(Greying);
  }
  ~TGreyingDesktop() { QApplication::setPalette(FDesktop); }
  TGreyingDesktop(const TGreyingDesktop&) = delete;
  TGreyingDesktop& operator=(const TGreyingDesktop&) = delete;

private:
  QPalette FDesktop;
};

// Such a desktop would hide the row being ripped while the user works in another window.
TEST(TStringGridHighlightTest, TheCurrentRowKeepsItsHighlightWhileAnotherWindowIsActive) {
  TGreyingDesktop Desktop;
  ui::TStringGrid Grid;
  Grid.SetColCount(2);
  Grid.SetRowCount(3);
  Grid.show();
  QWidget Other;
  Other.show();
  Other.activateWindow();
  // Makes the grid an inactive window before grabbing it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Other));
  QImage Image = Grid.viewport()->grab().toImage();
  // Row 1 is the current row by default, as the fixture test shows; its cell must still use the
  // active highlight colour rather than grey.
  QPoint Cell = Grid.visualRect(Grid.model()->index(1, 1)).center();
  EXPECT_EQ(Image.pixelColor(Cell),
            QApplication::palette().color(QPalette::Active, QPalette::Highlight));
}

struct TProgressCase {
  const char* Text;
  double Share;
};

class TProgressTest : public TStringGridTest, public testing::WithParamInterface<TProgressCase> {};

TEST_P(TProgressTest, TheBarFillsTheShareOfTheCellThatItsTextSays) {
  Grid.SetCells(5, 2, "");
  // The cell is emptied before it becomes a bar, so each case starts from a 0 bar and only the
  // parameter text sets its length.
  Grid.AddProgress(5, 2);
  Grid.SetCells(5, 2, GetParam().Text);
  // A tolerance of 0.04 is about 10 pixel columns of the 245-pixel status cell.
  EXPECT_NEAR(LimeShare(5, 2), GetParam().Share, 0.04);
}

// The bar is inset in its cell by a few pixels on each side, so a full bar covers ~97 %.
INSTANTIATE_TEST_SUITE_P(Values, TProgressTest,
                         testing::Values(TProgressCase{"", 0}, TProgressCase{"0", 0},
                                         TProgressCase{"50", 0.49}, TProgressCase{"100", 0.97},
                                         TProgressCase{"250", 0.97}, TProgressCase{"-5", 0},
                                         TProgressCase{"abc", 0}));

TEST_F(TStringGridTest, ASelectedRowShowsItsBarToo) {
  Grid.SetCells(5, 2, "50");
  Grid.AddProgress(5, 2);
  Grid.SetRow(2);
  // The selection highlight must not cover the lime part of the bar.
  EXPECT_NEAR(LimeShare(5, 2), 0.49, 0.04);
}

TEST_F(TStringGridTest, RemoveProgressMakesThePlainCellAgain) {
  Grid.SetCells(5, 2, "100");
  Grid.AddProgress(5, 2);
  Grid.RemoveProgress(5, 2);
  Grid.SetCells(5, 2, "completed");
  EXPECT_EQ(LimeShare(5, 2), 0);
  EXPECT_EQ(Grid.Cells(5, 2), "completed");
  QImage Plain = Grid.viewport()->grab(Grid.visualRect(Grid.model()->index(2, 5))).toImage();
  QImage Other = Grid.viewport()->grab(Grid.visualRect(Grid.model()->index(3, 5))).toImage();
  // The Prepared cell in row 3 differs from the completed cell, so both texts are really drawn
  // rather than left blank.
  EXPECT_NE(Plain, Other) << "completed and Prepared are drawn as text";
}

TEST_F(TStringGridTest, AProgressChangeRepaintsOneCellOnly) {
  Grid.AddProgress(5, 2);
  QSignalSpy Changed(Grid.model(), &QAbstractItemModel::dataChanged);
  Grid.SetCells(5, 2, "41");
  // Writing the same value again must not emit a second dataChanged.
  Grid.SetCells(5, 2, "41");
  ASSERT_EQ(Changed.size(), 1);
  QModelIndex Index = Grid.model()->index(2, 5);
  // The signal's top-left and bottom-right are both the single cell.
  EXPECT_EQ(Changed[0][0].toModelIndex(), Index);
  EXPECT_EQ(Changed[0][1].toModelIndex(), Index);
}

TEST_F(TStringGridTest, ChangingCellsKeepsTheScrollPosition) {
  // 61 rows, far more than the 353-pixel grid shows, so the grid can scroll.
  FillRows(60);
  // The scroll range follows the rows once the view has laid them out.
  QCoreApplication::processEvents();
  Grid.verticalScrollBar()->setValue(20);
  ASSERT_EQ(Grid.verticalScrollBar()->value(), 20);
  Grid.SetCells(5, 1, "completed");
  Grid.SetCells(5, 40, "12");
  Grid.AddProgress(5, 40);
  Grid.AddCheckBox(0, 2, false);
  // Even rewriting a header cell must not reset the vertical scroll position.
  Grid.SetCells(2, 0, "Title");
  EXPECT_EQ(Grid.verticalScrollBar()->value(), 20);
}

// The pixels of the cell near one colour, where the mark is drawn: its right end.
int PixelsNear(const QImage& Image, QColor Colour) {
  int Count = 0;
  // Only the right quarter of the image is searched.
  for (int X = Image.width() * 3 / 4; X < Image.width(); ++X)
    for (int Y = 0; Y < Image.height(); ++Y) {
      const QColor Pixel = Image.pixelColor(X, Y);
      // The comparison adds 1 for each pixel whose summed RGB distance is under 60. For example,
      // (0x20,0x8C,0x40) against Green is 2 + 2 + 2 = 6, so it counts.
      Count += std::abs(Pixel.red() - Colour.red()) + std::abs(Pixel.green() - Colour.green()) +
                   std::abs(Pixel.blue() - Colour.blue()) <
               60;
    }
  return Count;
}

TEST_F(TStringGridTest, AMarkIsSeenBesideTheTextUntilTheCellBecomesABar) {
  Grid.SetCells(5, 2, "completed");
  Grid.SetCells(5, 3, "completed");
  Grid.SetCells(5, 4, "completed");
  Grid.SetCellMark(5, 2, ui::TCellMark::Good);
  Grid.SetCellMark(5, 3, ui::TCellMark::Bad);
  EXPECT_EQ(Grid.CellMark(5, 2), ui::TCellMark::Good);
  const auto Cell = [&](int Row) {
    return Grid.viewport()->grab(Grid.visualRect(Grid.model()->index(Row, 5))).toImage();
  };
  const QColor Green(0x1E, 0x8E, 0x3E), Red(0xD9, 0x30, 0x25);
  EXPECT_GT(PixelsNear(Cell(2), Green), 60);
  EXPECT_EQ(PixelsNear(Cell(2), Red), 0);
  EXPECT_GT(PixelsNear(Cell(3), Red), 60);
  EXPECT_EQ(PixelsNear(Cell(4), Green) + PixelsNear(Cell(4), Red), 0);
  // The text is drawn as in a cell without a mark.
  const QImage Text = Cell(4).copy(0, 0, 100, Grid.RowHeight() - 1);
  EXPECT_EQ(Cell(2).copy(0, 0, 100, Grid.RowHeight() - 1), Text);
  // Turning the cell into a bar drops its mark, and so does ClearRow.
  Grid.AddProgress(5, 2);
  EXPECT_EQ(Grid.CellMark(5, 2), ui::TCellMark::None);
  Grid.ClearRow(3);
  EXPECT_EQ(Grid.CellMark(5, 3), ui::TCellMark::None);
}

TEST_F(TStringGridTest, ACellHintIsItsToolTip) {
  Grid.SetCellHint(5, 2, "Device is not ready.");
  EXPECT_EQ(Grid.model()->index(2, 5).data(Qt::ToolTipRole).toString(), "Device is not ready.");
  EXPECT_FALSE(Grid.model()->index(3, 5).data(Qt::ToolTipRole).isValid());
  // An empty hint removes the tooltip instead of leaving an empty string.
  Grid.SetCellHint(5, 2, "");
  EXPECT_FALSE(Grid.model()->index(2, 5).data(Qt::ToolTipRole).isValid());
}

TEST_F(TStringGridTest, AClickReportsItsColumnAndRow) {
  std::vector<std::pair<int, int>> Clicks;
  Grid.SetOnClickCell([&](int Col, int Row) { Clicks.emplace_back(Col, Row); });
  // Clicks on the header row are reported too, with row 0.
  const std::vector<std::pair<int, int>> Cells = {{0, 1}, {2, 3}, {5, 7}, {0, 0}, {2, 0}};
  for (auto [Col, Row] : Cells)
    Click(Col, Row);
  EXPECT_EQ(Clicks, Cells);
}

TEST_F(TStringGridTest, AClickBelowTheLastRowReportsNothing) {
  int Clicks = 0;
  Grid.SetOnClickCell([&](int, int) { ++Clicks; });
  // Data rows start at viewport y 0 and are 21 pixels high, so row 7 ends at y 146; y = 330 is
  // empty space.
  QTest::mouseClick(Grid.viewport(), Qt::LeftButton, {}, QPoint(100, 330));
  EXPECT_EQ(Clicks, 0);
}

TEST_F(TStringGridTest, TheDoubleClickReactionCanBeSwitchedOffAndOn) {
  int DoubleClicks = 0;
  Grid.SetOnDblClick([&] { ++DoubleClicks; });
  DoubleClick(2, 3);
  EXPECT_EQ(DoubleClicks, 1);
  // The double-click also made row 3 current.
  EXPECT_EQ(Grid.Row(), 3);
  Grid.SetDblClickEnabled(false);
  EXPECT_FALSE(Grid.DblClickEnabled());
  // While double-clicks are disabled, the handler is not called.
  DoubleClick(2, 4);
  EXPECT_EQ(DoubleClicks, 1);
  Grid.SetDblClickEnabled(true);
  DoubleClick(2, 5);
  EXPECT_EQ(DoubleClicks, 2);
  EXPECT_EQ(Grid.Row(), 5);
}

TEST_F(TStringGridTest, ADoubleClickIsOneClickAndOneDoubleClick) {
  std::vector<std::string> Events;
  Grid.SetOnClickCell([&](int Col, int Row) {
    Events.push_back("click " + std::to_string(Col) + "," + std::to_string(Row));
  });
  Grid.SetOnDblClick([&] { Events.push_back("double-click row " + std::to_string(Grid.Row())); });
  DoubleClick(0, 4);
  // The click part of the double-click is reported once. By the time the double-click handler
  // runs, row 4 is already current.
  EXPECT_EQ(Events, (std::vector<std::string>{"click 0,4", "double-click row 4"}));
}

TEST_F(TStringGridTest, AnErrorInAHandlerIsShownAndTheGridGoesOn) {
  TRecordedErrors Errors;
  Grid.SetOnClickCell([](int, int) { throw Exception("Track out of range."); });
  Grid.SetOnDblClick([] { throw Exception("Device is not ready"); });
  Click(2, 3);
  DoubleClick(2, 4);
  // Click(2,3) gives one error, and the click part of DoubleClick(2,4) gives another. The
  // double-click message is expected with a closing full stop that the thrown text lacks.
  EXPECT_EQ(Errors.Texts(), (std::vector<std::string>{"Track out of range.", "Track out of range.",
                                                      "Device is not ready."}));
  // The thrown handlers did not stop row 4 from becoming current.
  EXPECT_EQ(Grid.Row(), 4);
}

TEST_F(TStringGridTest, AHandlerMayReplaceItself) {
  int Second = 0;
  // The first click replaces the running handler from inside itself. Only the second click reaches
  // the new one, so Second ends at 1.
  Grid.SetOnClickCell([&](int, int) { Grid.SetOnClickCell([&](int, int) { ++Second; }); });
  Click(2, 3);
  Click(2, 3);
  EXPECT_EQ(Second, 1);
}

} // namespace
