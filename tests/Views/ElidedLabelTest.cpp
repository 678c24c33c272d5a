#include "Views/ElidedLabel.h"

#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// A shortened name shows whole in its tool tip, as the characters it has: a name with markup (a
// profile imported from an SSH config, a session title the server set) is not drawn as markup.
TEST(ElidedLabelTest, TheToolTipShowsTheWholeTextAsItStands)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *label = new ElidedLabel;
    layout->addWidget(label);
    window.resize(120, 60);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const QString &full : {QStringLiteral("prod-datenbank-im-rechenzentrum-frankfurt"),
                                QStringLiteral("<img src=\"x\"><b>prod</b> &amp; datenbank im rechenzentrum")}) {
        SCOPED_TRACE(full.toStdString());
        label->setFullText(full);
        ASSERT_TRUE(label->isElided());
        // How QToolTip reads it: as rich text where it might be, else as it stands.
        const QString tip = label->toolTip();
        QTextDocument shown;
        if (Qt::mightBeRichText(tip))
            shown.setHtml(tip);
        else
            shown.setPlainText(tip);
        EXPECT_EQ(shown.toPlainText(), full);
    }
}
