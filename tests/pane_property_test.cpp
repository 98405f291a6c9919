// Both panes against a plain string: seeded random sequences of the edits an
// operator makes, and of received chunks, each pane's text compared with the
// string after every step. A mismatch prints the seed and the shortest
// sequence that still fails.

#include "support/FormFixture.h"

#include "../src/platform/CodePage936.h"
#include "../src/platform/TcpClient.h"
#include "../src/terminal/ReceiveHistory.h"

#include <QAccessible>
#include <QApplication>
#include <QInputMethodEvent>
#include <QTextLayout>
#include <QClipboard>
#include <QKeyEvent>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTextBlock>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>

namespace {

// Seeds VELKOR_PROPERTY_FIRST (1) to VELKOR_PROPERTY_SEEDS (200) are run: set
// both to replay one, or the second to run many more.
int firstSeed()
{
    return std::max(1, qEnvironmentVariableIntValue("VELKOR_PROPERTY_FIRST"));
}

int seedCount()
{
    const int fromEnvironment = qEnvironmentVariableIntValue("VELKOR_PROPERTY_SEEDS");
    return fromEnvironment > 0 ? fromEnvironment : 200;
}

enum class Kind {
    Type,      // a few characters typed at a place, over a selection when there is one
    Enter,     // at a place, over a selection
    Backspace, // at a place, or a selection
    Delete,    // at a place, or a selection
    Paste,     // at a place, over a selection
    Cut,       // a selection
    DragMove,  // a selection dropped at another place
    Undo,
    Redo,
    Clear,
    Resize,
    Font,
    Append,    // received text (receive pane)
    EndStream, // the link dropped (receive pane)
    TrimFront, // the first paragraphs removed (receive pane)
    Compose,   // an input method composes at a place, over a selection, then commits (receive pane)
};

const char *nameOf(Kind k)
{
    switch (k) {
    case Kind::Type:
        return "type";
    case Kind::Enter:
        return "enter";
    case Kind::Backspace:
        return "backspace";
    case Kind::Delete:
        return "delete";
    case Kind::Paste:
        return "paste";
    case Kind::Cut:
        return "cut";
    case Kind::DragMove:
        return "drag-move";
    case Kind::Undo:
        return "undo";
    case Kind::Redo:
        return "redo";
    case Kind::Clear:
        return "clear";
    case Kind::Resize:
        return "resize";
    case Kind::Font:
        return "font";
    case Kind::Append:
        return "append";
    case Kind::EndStream:
        return "end-stream";
    case Kind::TrimFront:
        return "trim-front";
    case Kind::Compose:
        return "compose";
    }
    return "?";
}

// Where an edit acts: a raw number turned into a place in the pane as it is
// then; most places are chosen at or next to one of the pane's cuts or line breaks.
struct Place
{
    quint32 raw = 0;
    int near = 0;  // 0: anywhere; 1: a paragraph's start; 2: a cut inside a paragraph
    int shift = 0; // -1, 0, +1 from there
};

struct Edit
{
    Kind kind;
    Place at;
    std::optional<Place> to; // the selection's other end, or where a drag drops
    QString text;            // typed, pasted or received
    int amount = 0;          // width, font size, paragraphs
};

std::string quoted(const QString &text)
{
    std::string out = "\"";
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            out += "\\n";
        else if (c == QLatin1Char('\r'))
            out += "\\r";
        else if (c == QLatin1Char('\t'))
            out += "\\t";
        else if (c.unicode() < 0x20)
            out += "\\x" + QString::number(c.unicode(), 16).rightJustified(2, u'0').toStdString();
        else
            out += QString(c).toStdString();
    }
    return out + "\"";
}

std::string describe(const Edit &e)
{
    std::ostringstream os;
    const auto place = [](const Place &p) {
        std::ostringstream s;
        s << p.raw
          << (p.near == 1   ? "@paragraph"
              : p.near == 2 ? "@cut"
                            : "")
          << std::showpos << p.shift;
        return s.str();
    };
    os << nameOf(e.kind) << " at " << place(e.at);
    if (e.to)
        os << " to " << place(*e.to);
    if (!e.text.isEmpty()) {
        os << " text(" << e.text.size() << ") ";
        os << (e.text.size() <= 60 ? quoted(e.text) : quoted(e.text.left(60)) + "...");
    }
    if (e.amount)
        os << " amount " << e.amount;
    return os.str();
}

// ---- random text ----------------------------------------------------------

QString pick(QRandomGenerator &r, const QString &alphabet, int length)
{
    QString text;
    text.reserve(length);
    for (int i = 0; i < length; ++i)
        text += alphabet[r.bounded(static_cast<int>(alphabet.size()))];
    return text;
}

const QString kAscii = QStringLiteral("abcdefghijklmnopqrstuvwxyz ABCXYZ0123456789 .,;:=+-_");
const QString kChinese = QStringLiteral("中文数据终端测试设备编号应答更新成功失败接收发送");
const QString kHex = QStringLiteral("0123456789ABCDEF");

// Text of the kinds the panes carry: words, Chinese, hex bytes, CR LF, lone
// CR and LF, tabs, and lines far longer than a paragraph.
QString randomText(QRandomGenerator &r, bool typed)
{
    if (typed) {
        const QString alphabet = kAscii + kChinese;
        return pick(r, alphabet, r.bounded(1, 6));
    }
    switch (r.bounded(8)) {
    case 0: // a long line of words
        return pick(r, kAscii, r.bounded(1000, 6000));
    case 1: { // hex bytes, as the receive pane shows them
        QString hex;
        const int bytes = r.bounded(1, 2000);
        for (int i = 0; i < bytes; ++i)
            hex += pick(r, kHex, 2) + QLatin1Char(' ');
        return hex;
    }
    case 2: // hex digits without blanks, as an operator pastes them
        return pick(r, kHex, r.bounded(1, 5000));
    case 3: { // a few lines with CR LF
        QString lines;
        const int count = r.bounded(1, 6);
        for (int i = 0; i < count; ++i)
            lines += pick(r, kAscii + kChinese, r.bounded(0, 80)) + QStringLiteral("\r\n");
        return lines;
    }
    case 4: // breaks of every kind, lone CR and LF at the ends too
        return pick(r, QStringLiteral("ab中\r\n\t"), r.bounded(1, 40));
    case 5: // a long Chinese line
        return pick(r, kChinese + QLatin1Char(' '), r.bounded(500, 3000));
    case 6: // a long line with CR LF in it
        return pick(r, kAscii, r.bounded(2000, 5000)) + QStringLiteral("\r\n") +
               pick(r, kAscii, r.bounded(0, 3000));
    default:
        return pick(r, kAscii + kChinese + QStringLiteral("\t\x01"), r.bounded(1, 300));
    }
}

// Line breaks as the panes take them: CR LF, CR and LF each one break.
QString breaksAsLf(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

Place randomPlace(QRandomGenerator &r)
{
    return Place{r.generate(), r.bounded(3), r.bounded(-1, 2)};
}

// ---- the pane under test ----------------------------------------------------

// Drives a pane with real key events and its own slots, and follows a
// plain string along; answers a description of the first difference.
class PaneRun
{
public:
    PaneRun(CuttingTextEdit *send, ReceivePane *receive, std::function<void()> clearPane,
            std::function<void(int)> resize)
        : pane_(send ? static_cast<QWidget &>(*send) : *receive), send_(send), receive_(receive),
          clearPane_(std::move(clearPane)), resize_(std::move(resize))
    {
    }

    // Runs the edits from an empty pane; answers the index of the first edit
    // after which the pane differs from the model, with why, or nothing.
    std::optional<std::pair<size_t, std::string>> run(const std::vector<Edit> &edits)
    {
        reset();
        for (size_t i = 0; i < edits.size(); ++i) {
            const std::string why = apply(edits[i]);
            if (!why.empty())
                return std::pair{i, why};
        }
        return std::nullopt;
    }

    const QString &model() const { return model_; }

    // Appends go through a history holding the pane to a display limit,
    // which is checked against the model after every edit: each received
    // character shows one byte, a character put in by an edit none.
    void countWith(ReceiveHistory *history, qint64 limit, qint64 stepDivisor)
    {
        history_ = history;
        limit_ = limit;
        stepDivisor_ = stepDivisor;
    }

private:
    QTextDocument &doc() { return *send_->document(); }
    QString paneText() const { return send_ ? send_->text() : receive_->text(); }
    qint64 paneChars() { return send_ ? doc().characterCount() - 1 : receive_->characterCount(); }
    void copy() { send_ ? send_->copy() : receive_->copy(); }

    void reset()
    {
        pane_.setFont(QFont());
        resize_(0);
        clearPane_();
        if (receive_)
            receive_->endStream();
        model_.clear();
        pendingCr_ = false;
        undoHistory_ = {QString()};
        index_ = 0;
        received_.clear();
        hidden_ = 0;
        slack_ = kSlack;
        if (history_) {
            history_->setDisplayLimit(limit_);
            history_->setTrimStep(stepDivisor_);
        }
    }

    void key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString &text = {})
    {
        QKeyEvent press(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(&pane_, &press);
    }

    void key(QKeySequence::StandardKey standard)
    {
        const QKeyCombination combination = QKeySequence(standard)[0];
        key(combination.key(), combination.keyboardModifiers());
    }

    // A place in the pane as it is now.
    int positionOf(const Place &p)
    {
        const int end = static_cast<int>(paneChars());
        std::vector<int> candidates;
        if (send_ && p.near == 1) {
            for (QTextBlock b = doc().begin().next(); b.isValid(); b = b.next())
                candidates.push_back(b.position());
        } else if (send_ && p.near == 2) {
            const QString all = doc().toRawText();
            for (qsizetype i = all.indexOf(QChar::LineSeparator); i >= 0;
                 i = all.indexOf(QChar::LineSeparator, i + 1))
                candidates.push_back(static_cast<int>(i) + 1);
        } else if (p.near == 1) { // a paragraph's start
            const QString all = receive_->text();
            for (qsizetype i = all.indexOf(QLatin1Char('\n')); i >= 0;
                 i = all.indexOf(QLatin1Char('\n'), i + 1))
                candidates.push_back(static_cast<int>(i) + 1);
        } else if (p.near == 2) { // where the pane wrapped a line
            for (int i = 1; i < receive_->lineCount(); ++i) {
                const int start = receive_->lineStart(i);
                if (receive_->characterAt(start - 1) != QLatin1Char('\n'))
                    candidates.push_back(start);
            }
        }
        const int base = candidates.empty()
                             ? static_cast<int>(p.raw % static_cast<quint32>(end + 1))
                             : candidates[p.raw % candidates.size()];
        return std::clamp(base + p.shift, 0, end);
    }

    // Where in the text a place in the pane is: what a copy of everything
    // before it holds.
    int offsetOf(int position)
    {
        if (position == 0 || receive_)
            return position;
        select(0, position);
        copy();
        return static_cast<int>(QApplication::clipboard()->text().size());
    }

    void select(int anchor, int position)
    {
        if (receive_) {
            receive_->setSelection(anchor, position);
            return;
        }
        QTextCursor cursor(&doc());
        cursor.setPosition(anchor);
        cursor.setPosition(position, QTextCursor::KeepAnchor);
        send_->setTextCursor(cursor);
    }

    // The edit's place (and selection) set in the pane; answers the model's
    // range [from, to) of the selection, and whether the pane has one (a
    // selection of nothing but cuts is empty in the model).
    std::tuple<int, int, bool> placeCursor(const Edit &e)
    {
        const int a = positionOf(e.at);
        const int b = e.to ? positionOf(*e.to) : a;
        const int from = offsetOf(std::min(a, b));
        const int to = offsetOf(std::max(a, b));
        select(a, b);
        return {from, to, a != b};
    }

    void replace(int from, int to, const QString &with)
    {
        model_.replace(from, to - from, with);
        received_.erase(received_.begin() + from, received_.begin() + to);
        received_.insert(received_.begin() + from, with.size(), false);
        loosen(to - from);
    }

    // The limit counts bytes in proportion to characters where an edit or a
    // trim cuts into what one append showed, and the pane's cuts are
    // characters to it: each such cut may count a little off.
    static constexpr double kSlack = 8;
    void loosen(qsizetype charsRemoved) { slack_ += 2 + 0.03 * double(charsRemoved); }

    qint64 receivedHeld() const { return std::count(received_.begin(), received_.end(), true); }

    // An append through the history: the model's front goes where the pane's did.
    std::string appendCounted(const QString &shown, const QString &text)
    {
        model_ += shown;
        received_.insert(received_.end(), shown.size(), true);
        const qint64 heldBefore = receivedHeld();
        receive_->appendText(text);
        history_->chunksShown(shown.size());
        const QString now = receive_->text();
        const qsizetype gone = model_.size() - now.size();
        if (gone < 0 || model_.mid(gone) != now)
            return "the pane is not the end of the model after an append";
        if (gone == 0)
            return {};
        const qint64 step = history_->displayCount().trimStep();
        if (limit_ == DisplayLimit::kUnlimited || double(heldBefore) < limit_ + step - slack_)
            return "trimmed " + std::to_string(gone) + " characters holding " +
                   std::to_string(heldBefore) + " received bytes, limit " + std::to_string(limit_) +
                   " and step " + std::to_string(step);
        hidden_ += std::count(received_.begin(), received_.begin() + gone, true);
        model_.remove(0, gone);
        received_.erase(received_.begin(), received_.begin() + gone);
        loosen(gone);
        if (double(receivedHeld()) > limit_ + slack_)
            return "a trim left " + std::to_string(receivedHeld()) + " received bytes, limit " +
                   std::to_string(limit_);
        return {};
    }

    std::string checkCount()
    {
        const DisplayLimit &count = history_->displayCount();
        const qint64 chars = paneChars();
        if (count.shownChars() != chars)
            return "the limit counts " + std::to_string(count.shownChars()) +
                   " characters, the pane holds " + std::to_string(chars);
        const qint64 held = receivedHeld();
        if (std::abs(double(count.shownBytes() - held)) > slack_)
            return "the limit counts " + std::to_string(count.shownBytes()) +
                   " bytes shown, the pane holds " + std::to_string(held) + " (slack " +
                   std::to_string(slack_) + ")";
        if (std::abs(double(history_->hiddenBytes() - hidden_)) > slack_)
            return "the limit counts " + std::to_string(history_->hiddenBytes()) +
                   " bytes no longer shown, the model " + std::to_string(hidden_);
        if (limit_ != DisplayLimit::kUnlimited && double(held) > limit_ + count.trimStep() + slack_)
            return "the pane holds " + std::to_string(held) + " received bytes, limit " +
                   std::to_string(limit_);
        return {};
    }

    std::string apply(const Edit &e)
    {
        // Steps of undo the edit added (a step that merely grows the last one adds none).
        int added = 0;
        QObject counting; // ends the count whichever way the edit returns
        if (send_)
            QObject::connect(&doc(), &QTextDocument::undoCommandAdded, &counting,
                             [&added] { ++added; });
        bool undoable = true;
        switch (e.kind) {
        case Kind::Type: {
            const auto [from, to, selected] = placeCursor(e);
            Q_UNUSED(selected);
            for (const QChar c : e.text)
                key(Qt::Key_A, Qt::NoModifier, QString(c));
            replace(from, to, e.text);
            break;
        }
        case Kind::Compose: {
            // Composing shows over the text and changes none of it; the commit goes in as typed.
            const auto [from, to, selected] = placeCursor(e);
            Q_UNUSED(selected);
            for (int i = 1; i <= e.text.size(); ++i) {
                QInputMethodEvent composing(e.text.left(i), {});
                QApplication::sendEvent(&pane_, &composing);
                if (paneText() != model_)
                    return "composing changed the text";
            }
            QInputMethodEvent commit;
            commit.setCommitString(e.text);
            QApplication::sendEvent(&pane_, &commit);
            replace(from, to, e.text);
            break;
        }
        case Kind::Enter: {
            const auto [from, to, selected] = placeCursor(e);
            Q_UNUSED(selected);
            key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
            replace(from, to, QStringLiteral("\n"));
            break;
        }
        case Kind::Backspace:
        case Kind::Delete: {
            const auto [from, to, selected] = placeCursor(e);
            key(e.kind == Kind::Backspace ? Qt::Key_Backspace : Qt::Key_Delete);
            if (selected)
                replace(from, to, {});
            else if (e.kind == Kind::Backspace && from > 0)
                replace(from - 1, from, {});
            else if (e.kind == Kind::Delete && from < model_.size())
                replace(from, from + 1, {});
            break;
        }
        case Kind::Paste: {
            const auto [from, to, selected] = placeCursor(e);
            Q_UNUSED(selected);
            QApplication::clipboard()->setText(e.text);
            key(QKeySequence::Paste);
            replace(from, to, breaksAsLf(e.text));
            break;
        }
        case Kind::Cut: {
            const auto [from, to, selected] = placeCursor(e);
            Q_UNUSED(selected);
            if (from == to)
                return {};
            key(QKeySequence::Cut);
            const QString cut = QApplication::clipboard()->text();
            if (cut != model_.mid(from, to - from))
                return "the cut text is not the selected text: " + quoted(cut);
            replace(from, to, {});
            break;
        }
        case Kind::DragMove: {
            // What a drop of the pane's own selection does: in one edit, the
            // selection taken away and its text inserted where it is dropped.
            const int a = positionOf(e.at);
            const int b = positionOf(*e.to);
            const int from = offsetOf(std::min(a, b));
            const int to = offsetOf(std::max(a, b));
            const int target = positionOf(Place{e.at.raw ^ e.to->raw, 0, 0});
            const int targetOffset = offsetOf(target);
            if (from == to || (targetOffset >= from && targetOffset <= to))
                return {};
            const QString moved = model_.mid(from, to - from);
            select(a, b);
            if (receive_) {
                // The pane's drop of its own selection: taken away, put in there.
                receive_->dropText(target, moved, true);
                model_.remove(from, to - from);
                received_.erase(received_.begin() + from, received_.begin() + to);
                const int at = targetOffset > to ? targetOffset - (to - from) : targetOffset;
                model_.insert(at, moved);
                received_.insert(received_.begin() + at, moved.size(), false);
                loosen(to - from);
                break;
            }
            send_->copy();
            QTextCursor source = send_->textCursor();
            select(target, target); // the drop moves the pane's cursor there
            QTextCursor edit(&doc());
            edit.beginEditBlock();
            source.removeSelectedText();
            send_->paste(); // the pane inserts dropped text as it inserts pasted text
            edit.endEditBlock();
            model_.remove(from, to - from);
            model_.insert(targetOffset > to ? targetOffset - (to - from) : targetOffset, moved);
            // The document tells of a drop as one change from its first place to
            // its last: all of that counts as put in by the operator.
            const int first = std::min(from, targetOffset);
            const int last = std::max(to, targetOffset);
            std::fill(received_.begin() + first, received_.begin() + last, false);
            loosen(last - first);
            break;
        }
        case Kind::Undo:
        case Kind::Redo: {
            const bool undo = e.kind == Kind::Undo;
            if (!send_)
                break; // the receive pane keeps no history
            const bool available = undo ? doc().isUndoAvailable() : doc().isRedoAvailable();
            key(undo ? QKeySequence::Undo : QKeySequence::Redo);
            if (available) {
                index_ += undo ? -1 : 1;
                model_ = undoHistory_.at(index_);
                received_.assign(model_.size(), false); // the send pane counts nothing
            }
            undoable = false;
            break;
        }
        case Kind::Clear:
            clearPane_();
            model_.clear();
            received_.clear();
            hidden_ = 0;
            break;
        case Kind::Resize:
            resize_(e.amount);
            loosen(0);
            break;
        case Kind::Font: {
            QFont font = pane_.font();
            font.setPointSize(e.amount);
            pane_.setFont(font);
            QCoreApplication::processEvents();
            break;
        }
        case Kind::Append: {
            QString text = e.text;
            if (pendingCr_ && text.startsWith(QLatin1Char('\n')))
                text.remove(0, 1);
            pendingCr_ = e.text.endsWith(QLatin1Char('\r'));
            if (history_) {
                const std::string why = appendCounted(breaksAsLf(text), e.text);
                if (!why.empty())
                    return why;
                break;
            }
            const bool caretAtEnd = receive_->cursorPosition() == receive_->characterCount();
            const bool viewAtEnd =
                receive_->verticalScrollBar()->value() == receive_->verticalScrollBar()->maximum();
            receive_->appendText(e.text);
            if (caretAtEnd && receive_->cursorPosition() != receive_->characterCount())
                return "the caret was at the end and stayed behind";
            if (viewAtEnd &&
                receive_->verticalScrollBar()->value() != receive_->verticalScrollBar()->maximum())
                return "the view showed the end and stopped following";
            model_ += breaksAsLf(text);
            received_.insert(received_.end(), breaksAsLf(text).size(), true);
            break;
        }
        case Kind::EndStream:
            receive_->endStream();
            pendingCr_ = false;
            break;
        case Kind::TrimFront: {
            // Whole paragraphs from the front: the way a display limit drops
            // them, or, counted by a history, as the operator deletes them.
            const QString all = receive_->text();
            int offset = 0;
            for (int i = 0; i < e.amount; ++i) {
                const qsizetype lf = all.indexOf(QLatin1Char('\n'), offset);
                if (lf < 0)
                    break;
                offset = static_cast<int>(lf) + 1;
            }
            if (history_) {
                receive_->replaceText(0, offset, {});
            } else {
                const bool viewAtEnd =
                    receive_->verticalScrollBar()->value() == receive_->verticalScrollBar()->maximum();
                const int removed = receive_->trimFront(offset);
                if (viewAtEnd &&
                    receive_->verticalScrollBar()->value() != receive_->verticalScrollBar()->maximum())
                    return "the view showed the end and stopped following after a trim";
                if (removed != offset)
                    return "a trim to the paragraph at " + std::to_string(offset) + " removed " +
                           std::to_string(removed);
            }
            model_.remove(0, offset);
            received_.erase(received_.begin(), received_.begin() + offset);
            loosen(offset);
            break;
        }
        }
        if (undoable && send_ && doc().isUndoRedoEnabled()) {
            if (added > 1)
                return "one edit left " + std::to_string(added) + " undo steps";
            if (added == 1) {
                undoHistory_.resize(index_ + 1);
                undoHistory_.push_back(model_);
                ++index_;
            } else if (!doc().isUndoAvailable() && !doc().isRedoAvailable()) {
                undoHistory_ = {model_}; // cleared
                index_ = 0;
            } else {
                undoHistory_[index_] = model_; // joined the last step, or changed nothing
                if (!doc().isRedoAvailable())
                    undoHistory_.resize(index_ + 1);
            }
        }
        return check();
    }

    std::string check()
    {
        const QString text = paneText();
        if (text != model_) {
            qsizetype at = 0;
            while (at < text.size() && at < model_.size() && text[at] == model_[at])
                ++at;
            return "text differs at " + std::to_string(at) + " of " +
                   std::to_string(model_.size()) + ": pane " + quoted(text.mid(at - 10, 30)) +
                   ", model " + quoted(model_.mid(at - 10, 30));
        }
        if (QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&pane_)) {
            QAccessibleTextInterface *t = a->textInterface();
            if (!t)
                return "no accessible text";
            if (t->characterCount() != model_.size() || t->text(0, t->characterCount()) != model_)
                return "the accessible text differs: " + std::to_string(t->characterCount()) +
                       " characters";
        }
        if (receive_) {
            const std::string why = checkLinesInViewFit();
            if (!why.empty())
                return why;
        }
        if (history_)
            return checkCount();
        return {};
    }

    // Every line the receive pane draws fits its width, whatever waits to be wrapped.
    std::string checkLinesInViewFit()
    {
        QFont font = receive_->font();
        font.setStyleStrategy(QFont::PreferNoShaping);
        const qreal room = receive_->viewport()->width() - 8;
        const int step = std::max(1, QFontMetrics(font).height());
        for (int y = 5; y < receive_->viewport()->height(); y += step) {
            QString line = receive_->lineTextAt(QPoint(10, y));
            // Blanks at the end of a wrapped line hang past the edge, as in a text box.
            while (!line.isEmpty() &&
                   (line.back() == QLatin1Char(' ') || line.back() == QLatin1Char('\t')))
                line.chop(1);
            QTextLayout layout(line, font);
            QTextOption option;
            option.setTabStopDistance(80);
            layout.setTextOption(option);
            layout.beginLayout();
            QTextLine l = layout.createLine();
            l.setLineWidth(1e9);
            layout.endLayout();
            if (l.naturalTextWidth() > room + 1)
                return "a line drawn wider (" + std::to_string(l.naturalTextWidth()) + ") than the pane (" +
                       std::to_string(room) + "): " + quoted(line);
        }
        return {};
    }

    QWidget &pane_;
    CuttingTextEdit *send_;
    ReceivePane *receive_;
    std::function<void()> clearPane_;
    std::function<void(int)> resize_;
    QString model_;
    bool pendingCr_ = false;
    std::vector<QString> undoHistory_; // the model after each undo step
    int index_ = 0;
    ReceiveHistory *history_ = nullptr;
    qint64 limit_ = DisplayLimit::kUnlimited;
    qint64 stepDivisor_ = 4;
    std::vector<bool> received_; // per character of the model: received, or put in by an edit
    qint64 hidden_ = 0;          // received characters the history trimmed
    double slack_ = kSlack;
};

std::vector<Edit> randomEdits(quint32 seed, int count, bool receive)
{
    QRandomGenerator r(seed);
    std::vector<Edit> edits;
    // Weights: the receive pane mostly receives; the send pane mostly edits.
    const std::vector<std::pair<Kind, int>> send = {
        {Kind::Type, 10},  {Kind::Enter, 8}, {Kind::Backspace, 10}, {Kind::Delete, 10},
        {Kind::Paste, 12}, {Kind::Cut, 5},   {Kind::DragMove, 5},   {Kind::Undo, 8},
        {Kind::Redo, 4},   {Kind::Clear, 1}, {Kind::Resize, 2},     {Kind::Font, 2}};
    const std::vector<std::pair<Kind, int>> received = {
        {Kind::Append, 30}, {Kind::EndStream, 2}, {Kind::TrimFront, 4}, {Kind::Type, 5},
        {Kind::Enter, 4},   {Kind::Backspace, 5}, {Kind::Delete, 5},    {Kind::Paste, 4},
        {Kind::Cut, 3},     {Kind::DragMove, 2},  {Kind::Clear, 1},     {Kind::Resize, 5},
        {Kind::Font, 2},    {Kind::Compose, 4}};
    const auto &weights = receive ? received : send;
    int total = 0;
    for (const auto &w : weights)
        total += w.second;
    for (int i = 0; i < count; ++i) {
        int roll = r.bounded(total);
        Kind kind = weights.front().first;
        for (const auto &w : weights) {
            if (roll < w.second) {
                kind = w.first;
                break;
            }
            roll -= w.second;
        }
        Edit e{kind, randomPlace(r), std::nullopt, {}, 0};
        const bool selects = r.bounded(3) == 0;
        switch (kind) {
        case Kind::Type:
        case Kind::Compose:
            e.text = randomText(r, true);
            break;
        case Kind::Paste:
            e.text = randomText(r, false);
            break;
        case Kind::Append:
            e.text = randomText(r, false);
            break;
        case Kind::Cut:
        case Kind::DragMove:
            e.to = randomPlace(r);
            break;
        case Kind::Resize:
            e.amount = r.bounded(-250, 250);
            break;
        case Kind::Font:
            e.amount = r.bounded(7, 16);
            break;
        case Kind::TrimFront:
            e.amount = r.bounded(1, 6);
            break;
        default:
            break;
        }
        if (selects && (kind == Kind::Type || kind == Kind::Enter || kind == Kind::Backspace ||
                        kind == Kind::Delete || kind == Kind::Paste))
            e.to = randomPlace(r);
        edits.push_back(e);
    }
    return edits;
}

// The shortest sequence found that still fails: first cut at the failing
// edit, then edits left out one at a time while it still fails.
std::vector<Edit> shrink(PaneRun &run, std::vector<Edit> edits)
{
    if (const auto failure = run.run(edits))
        edits.resize(failure->first + 1);
    bool smaller = true;
    while (smaller) {
        smaller = false;
        for (size_t i = edits.size(); i-- > 0;) {
            std::vector<Edit> fewer = edits;
            fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
            if (const auto failure = run.run(fewer)) {
                fewer.resize(failure->first + 1);
                edits = fewer;
                smaller = true;
            }
        }
    }
    return edits;
}

std::string report(quint32 seed, PaneRun &run, const std::vector<Edit> &edits)
{
    const std::vector<Edit> shortest = shrink(run, edits);
    const auto failure = run.run(shortest);
    std::ostringstream os;
    os << "seed " << seed << ": " << (failure ? failure->second : "(no longer fails)")
       << "\nshortest failing sequence (" << shortest.size() << " edits):\n";
    for (const Edit &e : shortest)
        os << "  " << describe(e) << "\n";
    return os.str();
}

constexpr int kEditsPerSeed = 30;

// ---- the send pane, in the window: what it sends is the model --------------

class SendPaneProperty : public LoggedInFixture
{
};

TEST_F(SendPaneProperty, TextAndWhatIsSentFollowEveryEdit)
{
    CuttingTextEdit &pane = *form->RichEdit2;
    const QSize size = form->size();
    PaneRun run(
        &pane, nullptr, [&] { form->Button6->click(); },
        [&](int change) {
            form->resize(size.width() + change, size.height());
            QCoreApplication::processEvents();
        });
    pane.setFocus();
    for (int seed = firstSeed(); seed <= seedCount(); ++seed) {
        const std::vector<Edit> edits =
            randomEdits(static_cast<quint32>(seed), kEditsPerSeed, false);
        if (run.run(edits)) {
            ADD_FAILURE() << report(static_cast<quint32>(seed), run, edits);
            return;
        }
        if (run.model().isEmpty())
            continue;
        QString sent = run.model();
        const QByteArray bytes = CodePage936::fromText(sent.replace(QLatin1Char('\n'), "\r\n"));
        const qsizetype before = center.received(link).size();
        form->Button2->click();
        ASSERT_TRUE(waitUntil([&] {
            return center.received(link).size() >= before + bytes.size();
        })) << "seed "
            << seed;
        if (center.received(link).mid(before) != bytes) {
            ADD_FAILURE() << "seed " << seed << ": sent other bytes than the text";
            return;
        }
    }
}

// ---- the receive pane --------------------------------------------------------

TEST(ReceivePaneProperty, TextFollowsEveryChunkAndEdit)
{
    ReceivePane pane;
    pane.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn); // as in the window
    const QSize size(562, 165);
    pane.resize(size);
    pane.show();
    PaneRun run(
        nullptr, &pane, [&] { pane.clear(); },
        [&](int change) {
            pane.resize(size.width() + change, size.height());
            // The pane wraps its text again, in slices, once the resize has been handled.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
        });
    for (int seed = firstSeed(); seed <= seedCount(); ++seed) {
        const std::vector<Edit> edits =
            randomEdits(static_cast<quint32>(seed), kEditsPerSeed, true);
        if (run.run(edits)) {
            ADD_FAILURE() << report(static_cast<quint32>(seed), run, edits);
            return;
        }
    }
}

// The display limit follows what the pane holds through every edit: text
// the operator takes out no longer counts, text put in shows nothing
// received, and trims come only when what was received and is still shown
// passes the limit and its step.
TEST(ReceivePaneProperty, DisplayLimitCountsWhatThePaneHoldsThroughEveryEdit)
{
    ReceivePane pane;
    pane.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn); // as in the window
    const QSize size(562, 165);
    pane.resize(size);
    pane.show();
    TcpClient client; // never connects: the history only listens to it
    ReceiveHistory history(&pane, &client);
    PaneRun run(
        nullptr, &pane,
        [&] {
            pane.clear(); // as "清除接收" does
            history.paneCleared();
        },
        [&](int change) {
            pane.resize(size.width() + change, size.height());
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
        });
    for (int seed = firstSeed(); seed <= seedCount(); ++seed) {
        QRandomGenerator r(static_cast<quint32>(seed) ^ 0x5eedu);
        // Small limits, so that the edits of one sequence pass them.
        const qint64 limit = r.bounded(1024, 20000);
        run.countWith(&history, limit, r.bounded(1, 9));
        const std::vector<Edit> edits =
            randomEdits(static_cast<quint32>(seed), kEditsPerSeed, true);
        if (run.run(edits)) {
            ADD_FAILURE() << "display limit " << limit << "\n"
                          << report(static_cast<quint32>(seed), run, edits);
            return;
        }
    }
}

} // namespace
