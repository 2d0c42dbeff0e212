#pragma once

#include <QWidget>

namespace quendel::ui {

class TokenLabel;

// A score from 0 to 100 as a thin bar: a faint track of the given width and a fill (clamped to the track) dark for
// a measured score and faint for an estimate.
class ScoreTrack : public QWidget {
public:
    ScoreTrack(long long value, bool measured, double width, QWidget* parent = nullptr);

    void setScore(long long value, bool measured);
    // The fill's width for a value on a track of this width.
    static double fillWidth(long long value, double width);
    double fillOpacity() const { return measured_ ? 0.7 : 0.3; }
    long long value() const { return value_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    long long value_;
    bool measured_;
    double width_;
};

// A score's number as shown: the value itself, after "~" for an estimate (never clamped).
QString scoreText(long long value, bool measured);

// A model row's two scores, accuracy over speed, each with its label, track and number; the tooltip names where
// the numbers come from.
class Scores : public QWidget {
public:
    Scores(long long accuracy, long long speed, bool measured, QWidget* parent = nullptr);

    void setScores(long long accuracy, long long speed, bool measured);
    TokenLabel* accuracyNumber() const { return numbers_[0]; }
    TokenLabel* speedNumber() const { return numbers_[1]; }
    ScoreTrack* accuracyTrack() const { return tracks_[0]; }
    ScoreTrack* speedTrack() const { return tracks_[1]; }

private:
    ScoreTrack* tracks_[2];
    TokenLabel* numbers_[2];
};

// One titled score of the model card: the heading (marked as an estimate when it is one), then the track and the
// number.
class ScoreBar : public QWidget {
public:
    ScoreBar(const QString& title, long long value, bool measured, QWidget* parent = nullptr);

    void setScore(const QString& title, long long value, bool measured);
    TokenLabel* heading() const { return heading_; }
    TokenLabel* number() const { return number_; }
    ScoreTrack* track() const { return track_; }

private:
    TokenLabel* heading_;
    ScoreTrack* track_;
    TokenLabel* number_;
};

}  // namespace quendel::ui
