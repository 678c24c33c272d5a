/*
 * Edits the themes of a CustomThemeStore in a dialog with a list on the left and a form with a
 * live preview on the right. Edits go through changeSelected(), which hands the store a changed
 * copy of its list; when the store or the shell signals a change, rebuildList() and
 * refreshEditor() fill the widgets anew from the store. The selection is kept as a theme id and
 * looked up again by selectedIndex() on each use, so it doesn't depend on a row number staying
 * put. m_updating is set while code fills the widgets, so that their signals aren't taken for the
 * user's input.
 */
#include "Terminal/View/ThemeEditorView.h"

#include "App/QuorvaneShell.h"
#include "Platform/SymbolIcons.h"
#include "Terminal/CustomThemeStore.h"
#include "Terminal/TerminalTheme.h"
#include "Views/ViewStyle.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Goes through the theme's own parser, so that hex texts are read by the same rules as elsewhere.
// QColor::fromRgb() ignores the alpha byte of its argument, so the result is opaque.
QColor screenColor(const QString &hex)
{
    return QColor::fromRgb(TerminalTheme::color(hex).resolved().argb());
}

// The way back from a picked colour to the stored text. toRgb() comes first because a colour may
// be held as HSV; its channels then lie in 0 to 255, so the casts to quint8 lose nothing. Alpha is
// dropped.
QString hexText(const QColor &colour)
{
    const QColor rgb = colour.toRgb();
    return TerminalTheme::hex(ThemeColor::rgb(quint8(rgb.red()), quint8(rgb.green()), quint8(rgb.blue())));
}

// The placeholder is for the list row only: the stored name stays empty, and the form's name field
// shows it empty.
QString rowName(const CustomThemeDef &theme)
{
    return theme.name.isEmpty() ? QStringLiteral("(ohne Name)") : theme.name;
}

// Leaves antialiasing switched on in the painter, so what the caller draws next gets it too. The
// corners outside the shape are not touched and show what lies behind the widget.
void fillRounded(QPainter &painter, const QRect &rect, qreal radius, const QColor &colour)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect), radius, radius);
    painter.fillPath(shape, colour);
}

// The theme in miniature: "Aa" in its text colour on its background.
class ThemeSwatch final : public QWidget {
public:
    ThemeSwatch(const QColor &foreground, const QColor &background)
        : m_foreground(foreground)
        , m_background(background)
    {
        setObjectName(QStringLiteral("swatch"));
        setFixedSize(26, 18);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        fillRounded(painter, rect(), 4, m_background);
        QFont f = font();
        f.setPixelSize(9);
        painter.setFont(f);
        painter.setPen(m_foreground);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Aa"));
    }

private:
    QColor m_foreground;
    QColor m_background;
};

// A prompt and a caret as the terminal would draw them in the theme.
class ThemePreview final : public QWidget {
public:
    ThemePreview()
    {
        setObjectName(QStringLiteral("preview"));
        m_font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        m_font.setPixelSize(12);
        const int line = QFontMetrics(m_font).height();
        // Must add up the same rows that paintEvent() lays out. With a line height of 15 this is 8
        // + 15 + 2 + max(15, 14) + 8 = 48. The font is set once, before this measurement, so the
        // height stays right.
        setFixedHeight(kPadding + line + kLineSpacing + std::max(line, kCaret.height()) + kPadding);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // Converts the colours here once, so that painting needs no parsing; update() then asks for
    // the repaint.
    void setTheme(const CustomThemeDef &theme)
    {
        m_foreground = screenColor(theme.fg);
        m_background = screenColor(theme.bg);
        m_caret = screenColor(theme.caret);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Text and caret keep inside the padding, so the rounded fill is all the clipping needed.
        fillRounded(painter, rect(), 6, m_background);
        painter.setFont(m_font);
        painter.setPen(m_foreground);
        const QFontMetrics metrics(m_font);
        const int line = metrics.height();
        painter.drawText(QRect(kPadding, kPadding, width() - 2 * kPadding, line), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("qen@server:~$ claude"));
        // The second row is as high as the taller of text and caret, and both are centred in it.
        // With a line height of 18 it starts at 8 + 18 + 2 = 28, and the caret at 28 + (18 - 14) /
        // 2 = 30.
        const int second = kPadding + line + kLineSpacing;
        const int secondHeight = std::max(line, kCaret.height());
        const QString prompt = QStringLiteral("> ");
        painter.drawText(QRect(kPadding, second, width() - 2 * kPadding, secondHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         prompt);
        // horizontalAdvance() counts the trailing space of the prompt, so the caret stands one
        // space after the ">". At 7 pixels per character it lands at 8 + 14 = 22.
        const int caretX = kPadding + metrics.horizontalAdvance(prompt);
        painter.fillRect(QRect(QPoint(caretX, second + (secondHeight - kCaret.height()) / 2), kCaret), m_caret);
    }

private:
    static constexpr int kPadding = 8;
    static constexpr int kLineSpacing = 2;
    static constexpr QSize kCaret{7, 14};

    QFont m_font;
    QColor m_foreground;
    QColor m_background;
    QColor m_caret;
};

QPixmap colorChip(const QColor &colour, qreal devicePixelRatio)
{
    // Allocated in device pixels: at a ratio of 2 the chip has 72 x 32 of them. Setting the ratio
    // on the pixmap lets the painter below keep using 36 x 16 coordinates.
    QPixmap chip(QSize(36, 16) * devicePixelRatio);
    chip.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap starts with undefined content, and the rounded corners are never painted, so it
    // has to be cleared first.
    chip.fill(Qt::transparent);
    QPainter painter(&chip);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-transparent grey outline keeps a chip visible when its colour is the same as the
    // button behind it.
    painter.setPen(QColor(128, 128, 128, 110));
    painter.setBrush(colour);
    // The half-pixel inset centres the one-pixel pen on pixel centres: the left edge at 0.5 covers
    // pixel 0 and the right edge at 35.5 covers pixel 35, so the outline is neither blurred nor
    // cut off.
    painter.drawRoundedRect(QRectF(0.5, 0.5, 35, 15), 3, 3);
    return chip;
}

// A cancelled dialog gives an empty path, which becomes an empty list; handleImport() then imports
// nothing.
QStringList chooseSchemeFile(QWidget *parent)
{
    const QString path = QFileDialog::getOpenFileName(
        parent, QStringLiteral("Farbschema importieren"), QString(),
        QStringLiteral("iTerm2-Farbschemata (*.itermcolors);;XML-Dateien (*.xml);;Property-Listen (*.plist);;"
                       "Alle Dateien (*)"));
    return path.isEmpty() ? QStringList() : QStringList{path};
}

} // namespace

// Both store and shell may be null; the signals are then not connected and the actions that need
// them do nothing. All widgets must exist before the two calls at the end, since these write to
// the list, the buttons and the preview.
ThemeEditorView::ThemeEditorView(CustomThemeStore *store, QuorvaneShell *shell, QWidget *parent)
    : QDialog(parent)
    , chooseImportFiles(chooseSchemeFile)
    , m_store(store)
    , m_shell(shell)
{
    setObjectName(QStringLiteral("ThemeEditorView"));
    setWindowTitle(QStringLiteral("Eigene Themes"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(560, 400);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    QHBoxLayout *header = ViewStyle::windowHeader(root, QStringLiteral("Eigene Themes")).layout;
    auto *import = new QPushButton(QStringLiteral("Importieren…"));
    import->setObjectName(QStringLiteral("import"));
    import->setAutoDefault(false);
    // An unset chooseImportFiles is treated like a cancelled choice, because calling an empty
    // function would throw.
    connect(import, &QPushButton::clicked, this,
            [this] { handleImport(chooseImportFiles ? chooseImportFiles(this) : QStringList()); });
    header->addWidget(import);
    auto *done = new QPushButton(QStringLiteral("Fertig"));
    done->setObjectName(QStringLiteral("done"));
    // Push buttons in a dialog are auto-default unless told otherwise and would take the Enter key
    // when focused. The import and activate buttons give that up, so Enter goes to this one.
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(done);

    // List column.
    const ViewStyle::SplitView columns = ViewStyle::splitView(root, 180);
    QSplitter *split = columns.splitter;
    QVBoxLayout *leftLayout = columns.leftLayout;
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("list"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    // Row numbers equal indexes into themes(), because rebuildList() adds one row per theme in
    // order. The guard drops the changes that code makes itself, and the -1 that the list reports
    // when no row is current.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (m_updating || !m_store || row < 0 || row >= m_store->themes().size())
            return;
        setSelection(m_store->themes()[row].id);
    });
    leftLayout->addWidget(m_list, 1);
    leftLayout->addWidget(ViewStyle::divider());
    const ViewStyle::ListFooter footer = ViewStyle::listFooter();
    connect(footer.add, &QToolButton::clicked, this, &ThemeEditorView::addTheme);
    m_remove = footer.remove;
    connect(m_remove, &QToolButton::clicked, this, &ThemeEditorView::removeSelected);
    leftLayout->addLayout(footer.layout);

    // Editor column.
    m_editor = new QStackedWidget;
    m_editor->setMinimumWidth(300);
    // The order of the pages matters: 0 is the empty state and 1 the form, and showsEditor() and
    // refreshEditor() use these numbers.
    m_editor->addWidget(
        ViewStyle::emptyState(QStringLiteral("paintpalette"), QStringLiteral("Theme wählen oder anlegen")));
    {
        auto *scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        auto *form = new QWidget;
        auto *layout = new QVBoxLayout(form);
        layout->setContentsMargins(16, 12, 16, 12);
        auto *fields = new QFormLayout;
        m_name = new QLineEdit;
        m_name->setObjectName(QStringLiteral("name"));
        // textEdited fires for the user's typing but not for setText(), so filling the field in
        // refreshEditor() doesn't write back to the store.
        connect(m_name, &QLineEdit::textEdited, this,
                [this](const QString &text) { changeSelected([&](CustomThemeDef &theme) { theme.name = text; }); });
        fields->addRow(QStringLiteral("Name"), m_name);
        // This order fixes the positions in m_colorButtons. pickColor() indexes them with
        // int(field) and refreshEditor() fills them as fg, bg, caret, so a change here must be
        // made in both places and in the enum.
        const std::pair<ColorField, QString> pickers[] = {{ColorField::foreground, QStringLiteral("Vordergrund")},
                                                          {ColorField::background, QStringLiteral("Hintergrund")},
                                                          {ColorField::caret, QStringLiteral("Cursor")}};
        for (const auto &[field, label] : pickers) {
            auto *button = new QToolButton;
            button->setObjectName(field == ColorField::foreground   ? QStringLiteral("fg")
                                  : field == ColorField::background ? QStringLiteral("bg")
                                                                    : QStringLiteral("caret"));
            button->setIconSize(QSize(36, 16));
            // Also read by pickColor(), which uses it as the title of the colour dialog.
            button->setAccessibleName(label);
            // The init-capture makes a plain copy, since C++17 doesn't let a lambda capture a
            // structured binding by its name alone.
            connect(button, &QToolButton::clicked, this, [this, field = field] { pickColor(field); });
            fields->addRow(label, button);
            m_colorButtons.append(button);
        }
        layout->addLayout(fields);
        auto *previewBox = new QGroupBox(QStringLiteral("Vorschau"));
        auto *previewLayout = new QVBoxLayout(previewBox);
        auto *preview = new ThemePreview;
        m_preview = preview;
        previewLayout->addWidget(preview);
        layout->addWidget(previewBox);
        m_activate = new QPushButton(QStringLiteral("Dieses Theme verwenden"));
        m_activate->setObjectName(QStringLiteral("activate"));
        m_activate->setAutoDefault(false);
        ViewStyle::makeProminent(m_activate);
        connect(m_activate, &QPushButton::clicked, this, &ThemeEditorView::activateSelected);
        layout->addWidget(m_activate, 0, Qt::AlignLeft);
        layout->addStretch(1);
        scroll->setWidget(form);
        m_editor->addWidget(scroll);
    }
    split->addWidget(m_editor);
    split->setSizes({200, 360});

    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("importError"));
    // An error text can contain characters such as "<"; as plain text they are shown and not read
    // as markup.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setContentsMargins(8, 8, 8, 8);
    QFont captionFont = m_error->font();
    captionFont.setPixelSize(12);
    m_error->setFont(captionFont);
    QPalette errorPalette = m_error->palette();
    errorPalette.setColor(QPalette::WindowText, QColor(Qt::red));
    m_error->setPalette(errorPalette);
    m_error->hide();
    root->addWidget(m_error);

    if (store) {
        // Also runs after edits made in this dialog, so the row and the preview follow each
        // keystroke and each movement in the colour picker through the store.
        connect(store, &CustomThemeStore::themesChanged, this, [this] {
            rebuildList();
            refreshEditor();
        });
    }
    if (shell) {
        // The check mark in the list and the state of the activate button both depend on the
        // shell's selected theme.
        connect(shell, &QuorvaneShell::selectedThemeIDChanged, this, [this] {
            rebuildList();
            refreshEditor();
        });
    }
    rebuildList();
    refreshEditor();
}

// Returns at once, as open() doesn't wait for the dialog to finish. The dialog deletes itself when
// closed, so the caller must not use the returned pointer after that.
ThemeEditorView *ThemeEditorView::present(CustomThemeStore *store, QuorvaneShell *shell, QWidget *parent)
{
    auto *sheet = new ThemeEditorView(store, shell, parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

// Finds the selected id in the store's current list. Gives nullopt without a selection, without a
// store, or when the id is no longer there. A result therefore also proves that m_store is set,
// which the callers rely on.
std::optional<qsizetype> ThemeEditorView::selectedIndex() const
{
    if (!m_selection || !m_store)
        return std::nullopt;
    const QList<CustomThemeDef> &themes = m_store->themes();
    for (qsizetype i = 0; i < themes.size(); ++i) {
        if (themes[i].id == *m_selection)
            return i;
    }
    return std::nullopt;
}

bool ThemeEditorView::showsEditor() const
{
    return m_editor->currentIndex() == 1;
}

// An unknown id is accepted: no row is highlighted and the empty page shows. The early return for
// an unchanged id spares the refresh.
void ThemeEditorView::setSelection(const std::optional<QString> &id)
{
    if (m_selection == id)
        return;
    m_selection = id;
    // Only the highlight moves: the rows stay, since this runs inside the list's own click handling.
    const std::optional<qsizetype> index = selectedIndex();
    // setCurrentRow() emits currentRowChanged, which would lead back here. The flag is a plain
    // bool and refreshEditor() ends by clearing it, so the guarded parts must follow one another
    // and not nest.
    m_updating = true;
    m_list->setCurrentRow(index ? int(*index) : -1);
    m_updating = false;
    refreshEditor();
}

// Applies the change to a copy of the list and hands the whole list back, so that the store learns
// of each edit through setThemes(). The callback runs before this returns, so callers may capture
// locals by reference. It must leave the id alone, or the selection would no longer find its
// theme.
void ThemeEditorView::changeSelected(const std::function<void(CustomThemeDef &)> &change)
{
    const std::optional<qsizetype> index = selectedIndex();
    if (m_updating || !index)
        return;
    QList<CustomThemeDef> themes = m_store->themes();
    change(themes[*index]);
    m_store->setThemes(themes);
}

void ThemeEditorView::addTheme()
{
    if (!m_store)
        return;
    // The theme is created first and selected by its id afterwards, so that selectedIndex() can
    // find it.
    setSelection(m_store->addNew().id);
}

void ThemeEditorView::removeSelected()
{
    const std::optional<qsizetype> index = selectedIndex();
    if (!index)
        return;
    // A copy: the store's list changes under the reference while it removes.
    const CustomThemeDef theme = m_store->themes()[*index];
    m_store->remove(theme);
    // Between the removal and this line m_selection still holds the old id. A refresh in that time
    // finds no such theme and shows the empty page.
    setSelection(std::nullopt);
}

// Only tells the shell; the check mark and the button change when selectedThemeIDChanged comes
// back.
void ThemeEditorView::activateSelected()
{
    const std::optional<qsizetype> index = selectedIndex();
    if (!index || !m_shell)
        return;
    m_shell->setSelectedThemeID(m_store->themes()[*index].id);
}

// Writes to whichever theme is selected at the time of the call, and does nothing when there is
// none.
void ThemeEditorView::setColor(ColorField field, const QColor &colour)
{
    const QString text = hexText(colour);
    changeSelected([&](CustomThemeDef &theme) {
        switch (field) {
        case ColorField::foreground:
            theme.fg = text;
            break;
        case ColorField::background:
            theme.bg = text;
            break;
        case ColorField::caret:
            theme.caret = text;
            break;
        }
    });
}

void ThemeEditorView::pickColor(ColorField field)
{
    const std::optional<qsizetype> index = selectedIndex();
    if (!index)
        return;
    // These references point into the store's list and are used only until the dialog is set up.
    // The handler below captures the field alone, since each colour it writes replaces the list.
    const CustomThemeDef &theme = m_store->themes()[*index];
    const QString &current = field == ColorField::foreground   ? theme.fg
                             : field == ColorField::background ? theme.bg
                                                               : theme.caret;
    auto *dialog = new QColorDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The desktop's own colour dialogs report a colour only when they close; ours reports every
    // movement, so the preview and the terminals follow the picker live. Without buttons it is a
    // colour panel: there is no "cancel" to undo the live writes.
    dialog->setOptions(QColorDialog::DontUseNativeDialog | QColorDialog::NoButtons);
    dialog->setWindowTitle(m_colorButtons[int(field)]->accessibleName());
    // Set before the signal is connected, so that opening the picker doesn't write the starting
    // colour back as an edit.
    dialog->setCurrentColor(screenColor(current));
    connect(dialog, &QColorDialog::currentColorChanged, this,
            [this, field](const QColor &colour) { setColor(field, colour); });
    // open() makes the picker window-modal, so the user can't select another theme in the list
    // while its colours go to the selected one.
    dialog->open();
}

// Takes only the first path. When importITerm() throws, nothing has been added and the selection
// stays as it was; the two error types caught end up as text in the label, while others pass
// through to the caller.
void ThemeEditorView::handleImport(const QStringList &paths)
{
    m_importError.reset();
    if (!paths.isEmpty() && m_store) {
        try {
            const CustomThemeDef theme = CustomThemeStore::importITerm(paths.first());
            m_store->add(theme);
            setSelection(theme.id);
        } catch (const CustomThemeStore::ImportError &error) {
            m_importError = error.description();
        } catch (const CustomThemeStore::FileError &error) {
            m_importError = error.description();
        }
    }
    // Reached after success, failure and an empty list alike, so an old message disappears with
    // the next attempt.
    m_error->setText(m_importError.value_or(QString()));
    m_error->setVisible(m_importError.has_value());
}

void ThemeEditorView::rebuildList()
{
    // Both clear() and setCurrentRow() change the current row. Without the flag, those changes
    // would be taken for the user's clicks and alter m_selection.
    m_updating = true;
    m_list->clear();
    const std::optional<qsizetype> selected = selectedIndex();
    const QString active = m_shell ? m_shell->selectedThemeID() : QString();
    const QColor checkColour(52, 199, 89);
    if (m_store) {
        for (const CustomThemeDef &theme : m_store->themes()) {
            auto *row = new QWidget;
            auto *layout = new QHBoxLayout(row);
            layout->setContentsMargins(6, 4, 6, 4);
            layout->setSpacing(8);
            layout->addWidget(new ThemeSwatch(screenColor(theme.fg), screenColor(theme.bg)));
            auto *name = new QLabel(rowName(theme));
            name->setObjectName(QStringLiteral("name"));
            name->setTextFormat(Qt::PlainText);
            layout->addWidget(name, 1);
            if (theme.id == active) {
                auto *check = new QLabel;
                check->setObjectName(QStringLiteral("check"));
                const QPixmap symbol =
                    SymbolIcons::pixmap(QStringLiteral("checkmark"), checkColour, 12, devicePixelRatioF());
                // Without a pixmap for the symbol, the check mark is drawn as a character in the
                // same colour.
                if (symbol.isNull()) {
                    check->setText(QStringLiteral("✓"));
                    QPalette checkPalette = check->palette();
                    checkPalette.setColor(QPalette::WindowText, checkColour);
                    check->setPalette(checkPalette);
                } else {
                    check->setPixmap(symbol);
                }
                layout->addWidget(check);
            }
            // Giving the list as parent appends the item at once; setItemWidget() needs it to be
            // there already and hands the row widget over to the list.
            auto *item = new QListWidgetItem(m_list);
            item->setData(Qt::UserRole, theme.id);
            // The list doesn't size an item by the widget placed on it, so the row's height has to
            // be passed on.
            item->setSizeHint(row->sizeHint());
            m_list->setItemWidget(item, row);
        }
    }
    // Restores the highlight that clear() removed; -1 leaves no row current when the selected
    // theme is gone.
    m_list->setCurrentRow(selected ? int(*selected) : -1);
    m_updating = false;
}

// Shows the selected theme in the form, or the empty page. Without a selection the form keeps its
// old contents, which are hidden then and overwritten before it shows again.
void ThemeEditorView::refreshEditor()
{
    const std::optional<qsizetype> index = selectedIndex();
    m_remove->setEnabled(index.has_value());
    m_editor->setCurrentIndex(index ? 1 : 0);
    if (!index)
        return;
    const CustomThemeDef &theme = m_store->themes()[*index];
    m_updating = true;
    // setText() would move the text cursor to the end. While the user types, the store's change
    // comes back here with the same text, and skipping it leaves the cursor in place.
    if (m_name->text() != theme.name)
        m_name->setText(theme.name);
    const QString texts[] = {theme.fg, theme.bg, theme.caret};
    for (int i = 0; i < 3; ++i) {
        m_colorButtons[i]->setIcon(QIcon(colorChip(screenColor(texts[i]), devicePixelRatioF())));
        m_colorButtons[i]->setToolTip(texts[i]);
    }
    // The cast holds because the constructor puts a ThemePreview into m_preview.
    static_cast<ThemePreview *>(m_preview)->setTheme(theme);
    // Disabled for the theme already in use, and when there is no shell to tell.
    m_activate->setEnabled(m_shell && theme.id != m_shell->selectedThemeID());
    m_updating = false;
}
