/*
 * Computes where an animated number or row of bars stands at a given time. Nothing here runs a
 * timer: callers pass the time to `moveTo()` and `at()`, and both must come from the same clock. A
 * move is kept as a start value, a target and a start time, and positions are worked out on
 * request.
 */
#include "OverlayMotion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace voxtell::ui {

double MotionCurves::easeOut(double t) {
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    // x(u) = 3(1−u)²u·0 + 3(1−u)u²·0.58 + u³, y(u) = 3(1−u)²u + 3(1−u)u² + u³ (control points
    // (0, 0) and (0.58, 1)); x is increasing, so u is found by halving.
    const auto x = [](double u) { return 3 * (1 - u) * u * u * 0.58 + u * u * u; };
    // Forty halvings narrow u to about 1e-12.
    double lo = 0, hi = 1;
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2;
        (x(mid) < t ? lo : hi) = mid;
    }
    const double u = (lo + hi) / 2;
    return 3 * (1 - u) * (1 - u) * u + 3 * (1 - u) * u * u + u * u * u;
}

double MotionCurves::spring(double elapsed_s, double response_s) {
    if (elapsed_s <= 0) return 0;
    if (elapsed_s >= kSpringSettles * response_s) return 1;
    const double wt = 2 * std::numbers::pi / response_s * elapsed_s;
    return 1 - (1 + wt) * std::exp(-wt);
}

double Tween::duration() const {
    // A spring of response 0.3 counts as moving for 0.441 s.
    return movingCurve_ == Curve::spring ? MotionCurves::kSpringSettles * movingSeconds_ : movingSeconds_;
}

double Tween::progress(double now_s) const {
    const double elapsed = now_s - start_;
    if (elapsed >= duration()) return 1;
    if (movingCurve_ == Curve::spring) return MotionCurves::spring(elapsed, movingSeconds_);
    return MotionCurves::easeOut(elapsed / movingSeconds_);
}

double Tween::at(double now_s) const { return from_ + (to_ - from_) * progress(now_s); }

void Tween::moveTo(double target, double now_s) {
    if (target == to_) return;
    // Must come first: `at()` still needs the old target, start and curve. A move from 0 to 10
    // that shows 5 when redirected starts its new move at 5.
    from_ = at(now_s);
    to_ = target;
    start_ = now_s;
    movingCurve_ = curve_;
    movingSeconds_ = seconds_;
}

void Tween::setCurve(Curve curve, double seconds) {
    curve_ = curve;
    seconds_ = seconds;
}

void Tween::jump(double target) {
    from_ = to_ = target;
    // A start far in the past makes any move count as finished, so `at()` gives the target.
    start_ = -1e9;
}

void MovingLevels::moveTo(const QList<float>& levels, double now_s) {
    if (levels == to_) return;
    // `at()` reads both rows by the same index, so they must keep equal lengths.
    if (levels.size() != to_.size()) return jump(levels);
    from_ = at(now_s);
    to_ = levels;
    start_ = now_s;
}

void MovingLevels::jump(const QList<float>& levels) {
    from_ = to_ = levels;
    start_ = -1e9;
}

QList<float> MovingLevels::at(double now_s) const {
    const double elapsed = now_s - start_;
    if (elapsed >= seconds_) return to_;
    const double p = MotionCurves::easeOut(elapsed / seconds_);
    QList<float> shown(to_.size());
    for (qsizetype i = 0; i < to_.size(); ++i) shown[i] = float(from_[i] + (to_[i] - from_[i]) * p);
    return shown;
}

}  // namespace voxtell::ui
