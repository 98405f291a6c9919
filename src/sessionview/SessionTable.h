#pragma once

#include <QAbstractScrollArea>

class QHeaderView;
class SessionModel;

// The session's rows, drawn from the model a screenful at a time: only the
// rows in sight are ever asked for, so a table of millions of rows costs what
// one of a hundred does. One contiguous selection; the newest rows are
// followed until the operator scrolls up, and End (or setFollowing) resumes.
class SessionTable : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit SessionTable(SessionModel *model, QWidget *parent = nullptr);

    SessionModel *model() const { return model_; }
    QHeaderView *header() const { return header_; }

    bool following() const { return following_; }
    void setFollowing(bool on);

    int topRow() const;
    int rowsInSight() const;
    int rowHeight() const { return rowHeight_; }
    int currentRow() const { return current_; }
    void setCurrentRow(int row, bool extend = false); // and brings it into sight
    void selectAll();
    // [first, last] selected; first > last when nothing is.
    int selectionFirst() const;
    int selectionLast() const;
    // The selected rows as shown, a line each, cells separated by tabs.
    QString selectedText() const;
    void copy();

    static constexpr int kMostRowsCopied = 100000;

signals:
    void followingChanged(bool on);
    void currentRowChanged(int row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    void rowsChanged();
    void updateScrollBars();
    void layoutHeader();
    int rowAt(int y) const;
    void tellCurrent();

    SessionModel *model_;
    QHeaderView *header_;
    int rowHeight_;
    bool following_ = true;
    bool scrollingToEnd_ = false;
    int anchor_ = -1;
    int current_ = -1;
};
