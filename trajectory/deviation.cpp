#include "deviation.hpp"

#include <algorithm>
#include <cmath>

namespace veltrane::trajectory {
namespace {

// Pieces a search keeps at once: every split takes one and gives two, so a search of at most
// this many less the window's segments samples has room for all of them.
constexpr std::size_t piece_capacity = 256;

}  // namespace

core::Expected<DeviationGauge> DeviationGauge::of(const Motion& motion) noexcept {
    const std::size_t dof = motion.dof();
    auto bounds = core::HeapArray<JointBounds>::create(motion.segment_count() * dof);
    if (!bounds) {
        return bounds.error();
    }
    auto joints = core::HeapArray<double>::create(2 * dof);
    if (!joints) {
        return joints.error();
    }
    for (std::size_t i = 0; i < motion.segment_count(); ++i) {
        for (std::size_t j = 0; j < dof; ++j) {
            const SegmentPeaks peaks = motion.peaks(i, j);
            bounds.value()[i * dof + j] = JointBounds{peaks.velocity, peaks.acceleration};
        }
    }
    return DeviationGauge(motion, std::move(bounds.value()), std::move(joints.value()));
}

Witness DeviationGauge::sample(std::span<const double> waypoint, std::span<const double> tolerance,
                               double time, std::ptrdiff_t segment) noexcept {
    const std::size_t dof = waypoint.size();
    motion_->sample<SampleOutputs::positions_written | SampleOutputs::velocities_written>(
        time, segment, 0, SampleOutputs{joints_.data(), joints_.data() + dof, nullptr, nullptr});
    Witness witness{time, 0.0, 0.0};
    for (std::size_t j = 0; j < dof; ++j) {
        const double distance = std::fabs(joints_[j] - waypoint[j]);
        witness.distance = std::max(witness.distance, distance);
        witness.ratio = std::max(witness.ratio, distance / tolerance[j]);
    }
    return witness;
}

DeviationGauge::Piece DeviationGauge::piece(std::span<const double> waypoint,
                                            std::span<const double> tolerance, double lo, double hi,
                                            std::ptrdiff_t segment, Witness& best) noexcept {
    const double middle = lo + ((hi - lo) / 2.0);
    const Witness here = sample(waypoint, tolerance, middle, segment);
    if (here.ratio < best.ratio) {
        best = here;
    }
    // Within r of the middle a joint moves by at most its largest speed times r, and by at most
    // its speed at the middle times r plus half its largest acceleration times r². Rounding in
    // this bound can only keep a piece that could have been dropped or drop one with no better
    // time than the bound says: a witness is always a sample, never a bound.
    const double reach = std::max(middle - lo, hi - middle);
    const std::size_t dof = waypoint.size();
    const JointBounds* const bounds = bounds_.data() + (static_cast<std::size_t>(segment) * dof);
    double lower_bound = 0.0;
    for (std::size_t j = 0; j < dof; ++j) {
        const double by_speed = bounds[j].velocity * reach;
        const double by_acceleration = (std::fabs(joints_[dof + j]) * reach) +
                                       ((bounds[j].acceleration * reach) * reach / 2.0);
        const double gap = std::fabs(joints_[j] - waypoint[j]);
        lower_bound =
            std::max(lower_bound, (gap - std::min(by_speed, by_acceleration)) / tolerance[j]);
    }
    return Piece{lo, hi, segment, lower_bound};
}

Witness DeviationGauge::search(std::span<const double> waypoint, std::span<const double> tolerance,
                               double from, double to, double guess,
                               const SearchBudget& budget) noexcept {
    Witness best = sample(waypoint, tolerance, guess, motion_->locate(guess, 0));
    if (best.ratio <= budget.good_enough || !(from < to)) {
        return best;
    }
    Piece pieces[piece_capacity];
    std::size_t count = 0;
    int evaluations = 1;
    const auto knots = motion_->knots();
    const std::ptrdiff_t first = std::max<std::ptrdiff_t>(motion_->locate(from, 0), 0);
    const std::ptrdiff_t last = std::min(motion_->locate(to, first),
                                         static_cast<std::ptrdiff_t>(motion_->segment_count()) - 1);
    for (std::ptrdiff_t segment = first; segment <= last && count < piece_capacity; ++segment) {
        const auto at = static_cast<std::size_t>(segment);
        const double lo = std::max(from, knots[at]);
        const double hi = std::min(to, knots[at + 1]);
        if (lo < hi) {
            pieces[count] = piece(waypoint, tolerance, lo, hi, segment, best);
            ++count;
            ++evaluations;
        }
    }
    while (count > 0 && best.ratio > budget.good_enough && evaluations < budget.evaluations) {
        // The piece that may hold the best time is split first.
        std::size_t pick = 0;
        for (std::size_t k = 1; k < count; ++k) {
            if (pieces[k].lower_bound < pieces[pick].lower_bound) {
                pick = k;
            }
        }
        const Piece split = pieces[pick];
        if (split.lower_bound >= best.ratio - budget.refine || count + 1 > piece_capacity) {
            break;
        }
        const double middle = split.lo + ((split.hi - split.lo) / 2.0);
        if (!(split.lo < middle && middle < split.hi)) {
            // The piece is one or two doubles wide: its middle was its only time.
            pieces[pick] = pieces[count - 1];
            --count;
            continue;
        }
        pieces[pick] = piece(waypoint, tolerance, split.lo, middle, split.segment, best);
        pieces[count] = piece(waypoint, tolerance, middle, split.hi, split.segment, best);
        ++count;
        evaluations += 2;
    }
    return best;
}

}  // namespace veltrane::trajectory
