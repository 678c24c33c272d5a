/*
 * Checks a layout that puts items in rows and wraps them at a given width. The first part feeds
 * plain sizes to arrangeFlow and compares positions and total size. The second puts real widgets
 * into a FlowLayout and checks that the same rule holds with margins added and a hidden widget
 * left out.
 */
#include "Views/FlowLayout.h"

#include <QLabel>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

struct FlowCase {
    const char *name;
    QList<QSizeF> sizes;
    // No value means unlimited width, so everything stays in one row.
    std::optional<qreal> width;
    QList<QPointF> positions;
    QSizeF size;
};

class FlowArrangementTest : public testing::TestWithParam<FlowCase> {};

TEST_P(FlowArrangementTest, PlacesItemsAndReportsSize)
{
    const FlowCase &c = GetParam();
    // The spacing is 5 in all cases, between items as well as between rows.
    const FlowArrangement arrangement = arrangeFlow(c.sizes, c.width, 5);
    EXPECT_EQ(arrangement.positions, c.positions);
    EXPECT_EQ(arrangement.size, c.size);
}

// The case names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Rule, FlowArrangementTest,
    testing::Values(
        FlowCase{"Empty", {}, 100, {}, {0, 0}},
        // 45 + 40 = 85 fits; 90 + 40 = 130 wraps; the width carries the trailing spacing.
        FlowCase{"ThirdWraps", {{40, 20}, {40, 20}, {40, 20}}, 100, {{0, 0}, {45, 0}, {0, 25}}, {90, 45}},
        // Reaching exactly to the edge is not over it.
        FlowCase{"ExactFitStays", {{40, 20}, {55, 20}}, 100, {{0, 0}, {45, 0}}, {105, 20}},
        FlowCase{"OverByOneWraps", {{40, 20}, {56, 20}}, 100, {{0, 0}, {0, 25}}, {61, 45}},
        // Too wide on its own: its own row, unshrunk; the next item starts a new row after it.
        FlowCase{"WideItemAlone", {{150, 20}}, 100, {{0, 0}}, {155, 20}},
        FlowCase{"WideItemFirstNeverWraps", {{150, 20}, {10, 10}}, 100, {{0, 0}, {0, 25}}, {155, 35}},
        FlowCase{"WideItemAfterOthers", {{10, 10}, {150, 20}}, 100, {{0, 0}, {0, 15}}, {155, 35}},
        FlowCase{"NoWidthOneRow", {{400, 20}, {400, 20}, {400, 20}}, std::nullopt,
                 {{0, 0}, {405, 0}, {810, 0}}, {1215, 20}},
        // The next row starts below the tallest item of the row before.
        FlowCase{"RowHeightIsTallest", {{30, 10}, {30, 40}, {30, 20}, {30, 5}}, 70,
                 {{0, 0}, {35, 0}, {0, 45}, {35, 45}}, {70, 65}},
        FlowCase{"ZeroWidthStillPlacesEachAlone", {{10, 10}, {10, 10}}, 0, {{0, 0}, {0, 15}}, {15, 25}}),
    [](const testing::TestParamInfo<FlowCase> &info) { return std::string(info.param.name); });

TEST(FlowLayoutTest, PlacesWidgetsAtTheirSizeHintsAndWantsTheRowsHeight)
{
    QWidget window;
    auto *flow = new FlowLayout(5, &window);
    // At a width of 106 the side margins leave 100, the width of the ThirdWraps case.
    flow->setContentsMargins(3, 4, 3, 4);
    QList<QWidget *> chips;
    for (int i = 0; i < 3; ++i) {
        auto *chip = new QWidget;
        chip->setFixedSize(40, 20);
        flow->addWidget(chip);
        chips.append(chip);
    }
    auto *hidden = new QLabel(QStringLiteral("versteckt"));
    flow->addWidget(hidden);
    // Hidden explicitly, so showing the window later does not bring it back.
    hidden->hide();

    // Two rows of 20 with 5 between them, plus 4 above and 4 below.
    EXPECT_EQ(flow->heightForWidth(106), 45 + 8);
    // The preferred width is one row with its trailing spacing, 3 x 45 = 135, but the minimum is a
    // single chip without it.
    EXPECT_EQ(flow->sizeHint(), QSize(135 + 6, 20 + 8));
    EXPECT_EQ(flow->minimumSize(), QSize(40 + 6, 20 + 8));

    window.resize(106, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(chips[0]->geometry(), QRect(3, 4, 40, 20));
    // The margins shift each place: 45 + 3 = 48 across, and 25 + 4 = 29 down for the second row.
    EXPECT_EQ(chips[1]->geometry(), QRect(48, 4, 40, 20));
    EXPECT_EQ(chips[2]->geometry(), QRect(3, 29, 40, 20));
}

} // namespace
