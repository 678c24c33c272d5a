#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QTreeView>

class QAbstractItemModel;

// Lines of code or diff in the fixed-width font, each with its own text colour, weight and row
// background, unwrapped (long lines scroll sideways). Every row is drawn as VisibleText shows
// outside code: in its stored order, with invisible characters as signs. Only the rows on screen
// are drawn, so tens of thousands of lines cost no widget each. Rows can be selected and copied
// (Ctrl+C), the text of every selected row, as it is, a line of its own.
class CodeLinesView : public QTreeView {
    Q_OBJECT

public:
    struct Row {
        QString text;
        QColor foreground; // none: the palette's text colour (its secondary strength with `secondary`)
        QColor background; // none: clear
        bool semibold = false;
        bool caption = false; // the small proportional font of a heading
        bool divider = false; // a thin line across instead of text
        bool secondary = false;
    };

    // A row shows at most this many characters and then "…"; its copy keeps the whole text.
    static constexpr qsizetype maxShownCharacters = 2000;

    explicit CodeLinesView(QWidget *parent = nullptr);
    ~CodeLinesView() override;

    void setRows(QList<Row> rows);
    // Empty space above the first and below the last row.
    void setVerticalPadding(int pixels);
    const QList<Row> &rows() const;
    // The text of the selected rows, top to bottom, one line each.
    QString selectedText() const;
    // The height that shows every row, for a view that should grow with its content up to a limit.
    int contentHeight() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitColumn();

    class Model;
    class Delegate;
    Model *m_model;
    int m_contentWidth = 0;
    int m_verticalPadding = 0;
};
