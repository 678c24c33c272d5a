#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

// The keyboard-first body shared by the floating palettes: a search row, a divider and a list of
// two-line rows with one highlighted. It keeps the query and the highlight; what the rows are and
// what choosing one does belongs to the palette that owns it.
class PalettePanel : public QWidget {
    Q_OBJECT

public:
    struct Row {
        QString symbol;
        QString title;
        QString subtitle;
        bool monospacedTitle = false; // commands: fixed-width, shortened in the middle
    };

    static constexpr int width = 560;
    static constexpr int maxListHeight = 320;

    PalettePanel(const QString &searchSymbol, const QString &placeholder, QWidget *parent = nullptr);

    QLineEdit *searchField() const { return m_search; }
    QString query() const;
    // Room for controls after the search field.
    QHBoxLayout *searchRow() const { return m_searchRow; }

    int rowCount() const { return int(m_rows.size()); }
    const QList<Row> &rows() const { return m_rows; }
    void setRows(const QList<Row> &rows);
    // Shown instead of the list while it is not empty.
    void setMessage(const QString &message);
    QString message() const;

    int selection() const { return m_selection; }
    void setSelection(int selection);

    // Blanks are Unicode space separators and the tab; the rest is lower-cased.
    static QString normalizedQuery(const QString &text);

    std::function<void()> onQueryChanged; // after the highlight went back to the first row
    std::function<void()> onRun;          // Return, or a click after it moved the highlight
    std::function<void()> onClose;        // Escape

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void restyle();
    void scrollToSelection();

    QLineEdit *m_search = nullptr;
    QHBoxLayout *m_searchRow = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_list = nullptr;
    QLabel *m_message = nullptr;
    QList<Row> m_rows;
    QList<QWidget *> m_rowWidgets;
    int m_selection = 0;
};
