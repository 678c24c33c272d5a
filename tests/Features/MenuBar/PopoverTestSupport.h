#pragma once

#include "Platform/WindowAppearance.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

// A page of the popover in a window of the popover's width, padded as the main page pads it.
class PopoverFrame : public QWidget {
public:
    explicit PopoverFrame(QWidget *page, int padding = 0)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(padding, 12, padding, 6);
        layout->addWidget(page);
        layout->addStretch(1);
        setFixedWidth(360);
    }

    void showAndWait()
    {
        resize(360, 480);
        show();
        activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(this));
    }

    // Saves what the window draws, in the light or the dark look, for a person to look at.
    void screenshot(const QString &name, bool dark)
    {
        setPalette(WindowAppearance::palette(dark));
        setAutoFillBackground(true);
        adjustSize();
        QApplication::processEvents();
        const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
        grab().save(QDir(QStringLiteral(QV_SCREENSHOT_DIR))
                        .filePath(QStringLiteral("%1-%2-x%3.png").arg(name, dark ? "dark" : "light", scale)));
    }
};

// The visible widgets of a type below `root` with that object name.
template <typename T>
QList<T *> visibleNamed(QWidget *root, const QString &name)
{
    QList<T *> found;
    for (T *widget : root->findChildren<T *>(name)) {
        if (widget->isVisibleTo(root->window()) && widget->isVisible())
            found.append(widget);
    }
    return found;
}

// The first visible widget of a type with that name below `root`; none when there is none.
template <typename T = QWidget>
T *shownIn(QWidget *root, const QString &name)
{
    const QList<T *> found = visibleNamed<T>(root, name);
    return found.isEmpty() ? nullptr : found.first();
}

// The text of the visible label with that name, or "(none)".
inline QString shownTextIn(QWidget *root, const QString &name)
{
    QLabel *label = shownIn<QLabel>(root, name);
    return label ? label->text() : QStringLiteral("(none)");
}

// Brings the widget's window to the front and gives the widget the keyboard focus.
inline void giveFocus(QWidget *widget)
{
    QWidget *window = widget->window();
    window->raise();
    window->activateWindow();
    if (!QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }, 3000))
        QApplication::setActiveWindow(window);
    widget->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == widget; }, 3000));
}

// Gives the widget the keyboard focus and presses Space on whatever has it then.
inline void pressWithKeyboard(QWidget *widget)
{
    giveFocus(widget);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
}
