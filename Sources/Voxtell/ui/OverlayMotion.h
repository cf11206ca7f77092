#pragma once

#include <QList>

namespace voxtell::ui {

// The curves the overlays move along: progress from 0 to 1 over time.
namespace MotionCurves {
// The ease-out of the overlays: the cubic Bézier through (0, 0), (0.58, 1) and (1, 1), at the
// fraction `t` (0 to 1) of its duration.
double easeOut(double t);
// A critically damped spring (damping fraction 1) of the given response, `elapsed_s` after it
// was let go: 1 − (1 + ωt)·e^(−ωt) with ω = 2π / response. It comes within a thousandth of
// its target after 1.47 responses, and counts as there from then on.
double spring(double elapsed_s, double response_s);
constexpr double kSpringSettles = 1.47;  // responses
}  // namespace MotionCurves

// One number that moves to each new target along its curve, from wherever it is at that
// moment. Times are seconds on the overlay's clock.
class Tween {
public:
    enum class Curve { easeOut, spring };
    // `seconds`: the ease-out's duration, or the spring's response.
    Tween(Curve curve, double seconds, double value = 0) : curve_(curve), seconds_(seconds), from_(value), to_(value) {}

    // Starts towards `target` at `now_s`; the target it already has changes nothing.
    void moveTo(double target, double now_s);
    // Another curve for the next move (a move under way keeps its own).
    void setCurve(Curve curve, double seconds);
    // There at once.
    void jump(double target);

    double at(double now_s) const;
    bool moving(double now_s) const { return now_s < start_ + duration(); }
    double target() const { return to_; }

private:
    double duration() const;
    double progress(double now_s) const;

    Curve curve_;
    double seconds_;
    Curve movingCurve_ = curve_;
    double movingSeconds_ = seconds_;
    double from_;
    double to_;
    double start_ = -1e9;
};

// The level meter's bars: each bar eases from the height it shows to its new level, all of
// them over one duration from the moment the levels changed.
class MovingLevels {
public:
    explicit MovingLevels(double seconds) : seconds_(seconds) {}
    // A row of another length is taken as it is.
    void moveTo(const QList<float>& levels, double now_s);
    void jump(const QList<float>& levels);
    QList<float> at(double now_s) const;
    bool moving(double now_s) const { return now_s < start_ + seconds_; }
    const QList<float>& target() const { return to_; }

private:
    double seconds_;
    QList<float> from_;
    QList<float> to_;
    double start_ = -1e9;
};

}  // namespace voxtell::ui
