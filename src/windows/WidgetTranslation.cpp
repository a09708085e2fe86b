/*
 * Replaces the text shown by widgets and menus with the language table's entry for it, so the text
 * on show is itself the lookup key. TranslateDialog changes the title, then passes each descendant
 * that is not a window to TranslateChildProc, which holds back editable fields before
 * TranslateWindowText reads and sets the text. Menus go through LookupTranslation instead. The
 * text replaced is not kept, so a second run looks up what the first one left.
 */
#include "windows/WidgetTranslation.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>

#include "foundation/LanguagePack.h"

namespace {

constexpr qsizetype kMaxText = 2047;

// The replacement text when the table has an entry for the text; nothing otherwise.
bool translated(const QString& text, QString& out)
{
    if (text.isEmpty()) {
        return false;
    }
    // A longer text is looked up by its first 2047 characters, and a match replaces all of it, the
    // rest included.
    const TranslationEntry* entry = FindTranslation(text.left(kMaxText));
    if (!entry) {
        return false;
    }
    out = entry->wideText;
    return true;
}

} // namespace

void TranslateWindowText(QWidget* window)
{
    if (!window) {
        return;
    }
    QString text;
    // This test comes first, so a label shown as a window of its own gets its title translated,
    // not its text.
    if (window->isWindow()) {
        if (translated(window->windowTitle(), text)) {
            window->setWindowTitle(text);
        }
    } else if (auto* label = qobject_cast<QLabel*>(window)) {
        if (translated(label->text(), text)) {
            label->setText(text);
        }
    } else if (auto* button = qobject_cast<QAbstractButton*>(window)) {
        if (translated(button->text(), text)) {
            button->setText(text);
        }
    } else if (auto* group = qobject_cast<QGroupBox*>(window)) {
        if (translated(group->title(), text)) {
            group->setTitle(text);
        }
    } else if (auto* edit = qobject_cast<QLineEdit*>(window)) {
        if (translated(edit->text(), text)) {
            edit->setText(text);
        }
    } else if (auto* multi = qobject_cast<QPlainTextEdit*>(window)) {
        if (translated(multi->toPlainText(), text)) {
            multi->setPlainText(text);
        }
    }
}

bool TranslateChildProc(QWidget* child)
{
    if (qobject_cast<QLabel*>(child) || qobject_cast<QAbstractButton*>(child) || qobject_cast<QGroupBox*>(child)) {
        TranslateWindowText(child);
    } else if (auto* edit = qobject_cast<QLineEdit*>(child); edit && edit->isReadOnly()) {
        TranslateWindowText(child);
    } else if (auto* multi = qobject_cast<QPlainTextEdit*>(child); multi && multi->isReadOnly()) {
        TranslateWindowText(child);
    }
    return true;
}

void TranslateDialog(QWidget* dialog)
{
    if (!dialog) {
        return;
    }
    TranslateWindowText(dialog);
    // The search is recursive, so controls inside group boxes and pages are reached too.
    const QList<QWidget*> children = dialog->findChildren<QWidget*>();
    for (QWidget* child : children) {
        // Windows of their own (other dialogs parented here) translate themselves when they open.
        if (!child->isWindow()) {
            TranslateChildProc(child);
        }
    }
}

void TranslateMenu(QMenu* menu)
{
    if (!menu) {
        return;
    }
    // These are the menu's own items; the entries of a submenu need a call of their own.
    const QList<QAction*> actions = menu->actions();
    for (QAction* action : actions) {
        if (action->isSeparator() || action->text().isEmpty()) {
            continue;
        }
        const QString text = action->text().left(kMaxText);
        const qsizetype tab = text.indexOf(u'\t');
        // "Copy\tCtrl+C" has its tab at 4: "Copy" is looked up and "\tCtrl+C" is put back behind
        // the result.
        const QString english = tab < 0 ? text : text.left(tab);
        QString result = LookupTranslation(english);
        if (tab >= 0) {
            result += text.mid(tab);
        }
        action->setText(result.left(kMaxText));
    }
}

void ApplyLanguageLayout()
{
    // The flag is read at the call, so after a change of language this has to run again.
    QApplication::setLayoutDirection(langRtl ? Qt::RightToLeft : Qt::LeftToRight);
}
